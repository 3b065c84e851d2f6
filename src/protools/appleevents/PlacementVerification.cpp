// Whether Apple Event spots landed where they were sent, judged from the session text.
#include "protools/appleevents/PTSLAppleEvents.h"

#include "protools/PTSLService.h"
#include "transfer/PTSLError.h"

#include <QSet>

#include <cmath>
#include <limits>
#include <thread>

namespace lumeret {

namespace {

using Result = LegacySpotPlacementResult;

QStringList suffixTable(const QString& header, const QString& trackName, int channels) {
    // A header without a width says nothing about the layout, so it counts as stereo only when the
    // spot itself has two channels.
    if ((header == trackName || header == trackName + QStringLiteral(" (Stereo)")) && channels == 2)
        return {QStringLiteral("L"), QStringLiteral("R")};
    if (header == trackName + QStringLiteral(" (5.1)"))
        return {QStringLiteral("L"), QStringLiteral("C"), QStringLiteral("R"), QStringLiteral("Ls"), QStringLiteral("Rs"),
                QStringLiteral("LFE")};
    if (header == trackName + QStringLiteral(" (7.1.4)"))
        return {QStringLiteral("L"),   QStringLiteral("C"),   QStringLiteral("R"),   QStringLiteral("Lss"),
                QStringLiteral("Rss"), QStringLiteral("Lsr"), QStringLiteral("Rsr"), QStringLiteral("LFE"),
                QStringLiteral("Ltf"), QStringLiteral("Rtf"), QStringLiteral("Ltr"), QStringLiteral("Rtr")};
    return {};
}

// Makes different spellings of one folder compare equal: links are resolved as far as the path
// exists, dot segments are folded and trailing slashes dropped, so "/a/b/" and "/a/b" agree.
QString resolvedFolder(const std::filesystem::path& folder) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(folder, error);
    // If the file system cannot resolve the path, it is compared as given, after the same lexical
    // cleanup.
    if (error) resolved = folder;
    QString text = QString::fromStdString(resolved.lexically_normal().string());
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

}  // namespace

// Narrows the marker's rows step by step: inputs, track header, optional baseline, row count,
// position, then clip names. Contradictory or unreadable evidence gives ambiguous. The verdict
// absent needs a readable export that holds exactly one matching header and no clip with the
// marker.
LegacySpotPlacementResult PTSLAppleEvents::legacyAppleEventPlacement(
    const std::optional<QString>& before, const QString& after, const QString& trackName, const QString& marker,
    int64_t expectedStart, int64_t expectedDuration, int channels, bool requiresBaseline,
    const QStringList& excludingMarkers) {
    // The limit is tested by subtraction because computing start + duration could itself overflow.
    if (channels <= 0 || expectedDuration <= 0 || expectedStart < 0 ||
        expectedStart > std::numeric_limits<int64_t>::max() - expectedDuration || marker.isEmpty())
        return Result::ambiguous;

    const auto afterReport = legacyAppleEventRows(after, marker, excludingMarkers);
    const QStringList headers = afterReport.targetHeaders(trackName);
    // With two matching headers, or a marked row that could not be parsed, neither presence nor
    // absence can be concluded.
    if (headers.size() != 1 || afterReport.hasUnreadableRow) return Result::ambiguous;
    if (requiresBaseline) {
        if (!before) return Result::ambiguous;
        const auto beforeReport = legacyAppleEventRows(*before, marker, excludingMarkers);
        // The baseline has to show the same header and no clip with this marker; otherwise rows
        // found afterwards might predate the spot.
        if (beforeReport.targetHeaders(trackName) != headers || beforeReport.hasUnreadableRow ||
            !beforeReport.rows.empty())
            return Result::ambiguous;
    }
    const auto& rows = afterReport.rows;
    // Rows come from every track in the text, so a clip that landed on another track is not
    // reported as absent; it fails the header test below.
    if (rows.empty()) return Result::absent;
    if (int(rows.size()) != channels) return Result::ambiguous;
    const QString& header = headers.front();
    for (const auto& row : rows) {
        // The start must be exact, while the length may differ by one sample: for 48000 expected,
        // 47999 to 48001 pass.
        if (row.track != header || row.start != expectedStart ||
            std::fabs(double(row.end - row.start) - double(expectedDuration)) > 1.0)
            return Result::ambiguous;
    }
    if (channels == 1) {
        const QString& clip = rows.front().clip;
        // For a marker M the accepted mono names are M, M.1, M.A1 and M.1.A1.
        const bool named = clip == marker || clip == marker + QStringLiteral(".1") || clip == marker + QStringLiteral(".A1") ||
                           clip == marker + QStringLiteral(".1.A1");
        return rows.front().channel == 1 && named ? Result::verified : Result::ambiguous;
    }

    std::vector<const LegacySpotEDLRow*> byChannel(size_t(channels) + 1, nullptr);
    for (const auto& row : rows) {
        // The row count equals the channel count, so distinct channels within range fill every
        // slot from 1 up. The suffix loop below relies on that when it dereferences the pointers.
        if (row.channel < 1 || row.channel > channels || byChannel[size_t(row.channel)] != nullptr) return Result::ambiguous;
        byChannel[size_t(row.channel)] = &row;
    }
    const QString nested = marker + QStringLiteral(".1.");
    int nestedCount = 0;
    for (const auto& row : rows) nestedCount += row.clip.startsWith(nested) ? 1 : 0;
    // Clips are named either M.L and M.R or M.1.L and M.1.R. A mixture suggests rows from
    // different placements, so it is refused.
    if (nestedCount != 0 && nestedCount != channels) return Result::ambiguous;
    const QString prefix = nestedCount == channels ? nested : marker + QLatin1Char('.');
    QSet<QString> names;
    for (const auto& row : rows) {
        // Each clip needs a suffix of its own; a bare prefix or a repeated name cannot be tied to
        // one channel.
        if (!row.clip.startsWith(prefix) || row.clip == prefix || names.contains(row.clip)) return Result::ambiguous;
        names.insert(row.clip);
    }
    const QStringList table = suffixTable(header, trackName, channels);
    if (!table.isEmpty() && table.size() == channels) {
        for (int k = 1; k <= channels; ++k) {
            if (byChannel[size_t(k)]->clip.mid(prefix.size()) != table[k - 1]) return Result::ambiguous;
        }
    }
    return Result::verified;
}

// Checks the session and tracks once, then exports the text up to three times and judges each
// receipt against the same export. Returning normally means the whole group is confirmed;
// otherwise it throws. It blocks the calling thread while children run and between attempts.
void PTSLAppleEvents::verifyLegacySpotGroupSync(const std::vector<LegacySpotReceipt>& receipts,
                                                const PTSLSpotContext& context, const GroupObserver& observer,
                                                const Executable& executable, std::chrono::milliseconds retryPause,
                                                const VolumeNameReader& volumeName) {
    if (receipts.empty() || !context.sessionAudioFilesDirectory || !context.sessionName || !context.sessionSampleRate)
        throw PTSLError::appleEventPlacementUnverified(
            QStringLiteral("The Pro Tools session could not be identified for final verification."));
    verifyLegacySession(context, *context.sessionAudioFilesDirectory, *context.sessionName, *context.sessionSampleRate,
                        executable);
    const auto tracks = PTSLService::allTrackIdentities(context.sessionID, executable);

    const QString sessionFolder = resolvedFolder(*context.sessionAudioFilesDirectory);
    std::vector<const LegacySpotReceipt*> customFolder;
    for (const auto& receipt : receipts) {
        // Media outside the session's audio folder must also appear in the exported file list. The
        // pointers refer into receipts, which outlives them.
        if (resolvedFolder(receipt.mediaURL.parent_path()) != sessionFolder) customFolder.push_back(&receipt);
    }
    for (const auto& receipt : receipts) {
        const auto found = std::find_if(tracks.begin(), tracks.end(),
                                        [&](const PTSLTrackIdentity& track) { return track.id == receipt.trackID; });
        // The track is found by ID but the export names tracks by text, so a renamed track could
        // no longer be matched to its section.
        if (found == tracks.end() || found->name != receipt.trackName)
            throw PTSLError::appleEventPlacementUnverified(
                QStringLiteral("A destination track changed before the group could be verified."));
    }
    for (const auto& receipt : receipts) {
        const auto sameName = std::count_if(tracks.begin(), tracks.end(), [&](const PTSLTrackIdentity& track) {
            return track.name.compare(receipt.trackName, Qt::CaseInsensitive) == 0;
        });
        // The count includes the destination itself, so 1 means no other track shares its name,
        // ignoring case.
        if (sameName != 1)
            throw PTSLError::appleEventPlacementUnverified(
                QStringLiteral("A destination track name is not unique, so its placement cannot be confirmed."));
    }

    QString message;
    // Only unconfirmed placement or media is retried; an exception from the export leaves the loop
    // at once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) std::this_thread::sleep_for(retryPause);
        const QString text = legacyAppleEventEDL(context.sessionID, executable, !customFolder.empty(), false, true,
                                                 int(tracks.size()));
        QStringList states;
        bool allVerified = true;
        for (const auto& receipt : receipts) {
            QStringList others;
            for (const auto& other : receipts) {
                // The other markers are passed along so that a clip of "M.2" is not counted for a
                // receipt whose marker is "M".
                if (other.marker != receipt.marker) others.append(other.marker);
            }
            // No baseline exists this late, so the verdict rests on the current text alone.
            const auto verdict = legacyAppleEventPlacement(std::nullopt, text, receipt.trackName, receipt.marker,
                                                           receipt.start, receipt.duration, receipt.channels, false, others);
            allVerified = allVerified && verdict == Result::verified;
            states.append(lumeret::text(verdict));
        }
        bool mediaVerified = true;
        for (const auto* receipt : customFolder) {
            if (!legacyMediaReferencePresent(text, receipt->mediaURL, volumeName)) {
                mediaVerified = false;
                break;
            }
        }
        if (observer) observer(states, mediaVerified, attempt);
        if (allVerified && mediaVerified) return;
        QStringList groups;
        for (qsizetype i = 0; i < states.size(); ++i) {
            // The states were appended in receipt order, so the same index finds the matching
            // receipt; the shown number starts at 1.
            groups.append(QStringLiteral("group %1: %2, OSStatus %3")
                              .arg(i + 1)
                              .arg(states[i])
                              .arg(receipts[size_t(i)].osStatus));
        }
        message = QStringLiteral("The selected audio groups could not all be confirmed (") + groups.join(QStringLiteral("; ")) +
                  QStringLiteral("); check the timeline before retrying.");
        if (!mediaVerified) message += QStringLiteral(" A Custom Folder media reference is also unconfirmed.");
    }
    // Reached after the third failed attempt, so the message describes the latest export.
    throw PTSLError::appleEventPlacementUnverified(message);
}

}  // namespace lumeret
