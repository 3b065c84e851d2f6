// Reading the session text Pro Tools exports: track sections, EDL rows, file and clip lists, name and
// time matching, and the export request itself.
#include "protools/appleevents/PTSLAppleEvents.h"

#include "protools/PTSLService.h"
#include "transfer/PTSLError.h"

#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {

const QString trackNamePrefix = QStringLiteral("TRACK NAME:\t");
// Both headings are searched for literally, so the single spaces between letters and the double
// spaces between words must stay as they are.
const QString onlineFiles = QStringLiteral("O N L I N E  F I L E S  I N  S E S S I O N");
const QString offlineFiles = QStringLiteral("O F F L I N E  F I L E S  I N  S E S S I O N");

// Strips spaces and tabs alone, unlike QString::trimmed, which removes all leading and trailing
// whitespace.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == QLatin1Char(' ') || text[begin] == QLatin1Char('\t'))) ++begin;
    while (end > begin && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) --end;
    return text.mid(begin, end - begin);
}

// Empty lines are kept as empty strings. The two-character break comes first in the pattern so
// that a CR LF pair counts as one break, not two.
QStringList lines(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\u2028\u2029\u0085\u000B\u000C]"));
    return text.split(breaks);
}

// A header naming the track: equal, or the name followed by " (" and ending in ")".
bool headerNamesTrack(const QString& header, const QString& trackName) {
    // "Music" names the header "Music (Stereo)" but not "Music 2", because the name must be
    // followed by a space and an opening bracket.
    return header == trackName || (header.startsWith(trackName + QStringLiteral(" (")) && header.endsWith(QLatin1Char(')')));
}

}  // namespace

// These words reach the group observer and the error message of verifyLegacySpotGroupSync.
QString text(LegacySpotPlacementResult result) {
    switch (result) {
    case LegacySpotPlacementResult::verified: return QStringLiteral("verified");
    case LegacySpotPlacementResult::absent: return QStringLiteral("absent");
    case LegacySpotPlacementResult::ambiguous: return QStringLiteral("ambiguous");
    }
    return {};
}

// Accepts an optional sign followed by ASCII digits. The pattern rejects empty text and leading
// spaces, and the conversion rejects values outside 64 bits, such as 9223372036854775808; both
// cases give an empty result.
std::optional<int64_t> PTSLAppleEvents::decimalInteger(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return int64_t(value);
}

// Builds the argument list for one request: the command, the session ID as a header, and the body
// as compact JSON.
QStringList PTSLAppleEvents::commandArguments(const QString& command, const QString& sessionID,
                                              const nlohmann::json& body) {
    std::string dumped;
    try {
        // Strict handling makes invalid UTF-8 throw instead of being replaced, so a damaged name
        // cannot be sent as a different one.
        dumped = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        throw PTSLError::execution(QStringLiteral("Could not encode the Pro Tools request"));
    }
    return {command, QStringLiteral("-header:session_id"), sessionID, QStringLiteral("-json_request"),
            QString::fromStdString(dumped)};
}

// Allows 5 seconds plus 50 ms for each track, capped at 30: 40 tracks get 7 seconds, and 500 or
// more get 30. A missing or non-positive count falls back to 10 seconds.
double PTSLAppleEvents::legacyEDLTimeout(std::optional<int> trackCount) {
    if (trackCount && *trackCount >= 1) return std::min(30.0, 0.05 * *trackCount + 5.0);
    return 10.0;
}

// Asks for sample offsets because the row parsers read start and end as plain integers. The file
// list feeds legacyMediaReferencePresent, and the track EDLs feed the placement checks.
nlohmann::json PTSLAppleEvents::legacyEDLRequest(bool includeFileList, bool includeClipList, bool includeTrackEDLs) {
    return {{"include_file_list", includeFileList}, {"include_clip_list", includeClipList},
            {"include_markers", false},             {"include_plugin_list", false},
            {"include_track_edls", includeTrackEDLs}, {"track_list_type", "AllTracks"},
            {"track_offset_options", "Samples"},    {"text_as_file_format", "UTF8"},
            {"output_type", "ESI_String"}};
}

// Runs the export and returns the text held in the reply's session_info string. A reply without
// that string throws, so callers do not mistake a missing export for a session without clips.
QString PTSLAppleEvents::legacyAppleEventEDL(const QString& sessionID, const Executable& executable,
                                             bool includeFileList, bool includeClipList, bool includeTrackEDLs,
                                             std::optional<int> trackCount) {
    const QStringList arguments = commandArguments(QStringLiteral("CId_ExportSessionInfoAsText"), sessionID,
                                                   legacyEDLRequest(includeFileList, includeClipList, includeTrackEDLs));
    const auto result = PTSLService::run(executable, arguments, legacyEDLTimeout(trackCount));
    PTSLService::validatedOutput(result, QStringLiteral("Read Pro Tools EDL"));
    const auto body = PTSLService::responseBody(QStringLiteral("ExportSessionInfoAsText"), result.joined());
    if (body && body->is_object()) {
        const auto found = body->find("session_info");
        if (found != body->end() && found->is_string()) return QString::fromStdString(found->get<std::string>());
    }
    throw PTSLError::appleEventPlacementUnverified(QStringLiteral("Pro Tools returned no EDL text."));
}

// Removes a trailing mono or stereo label so that a header and a plain track name compare equal:
// "Music (Stereo)" becomes "Music". Wider labels such as "(5.1)" stay.
QString PTSLAppleEvents::normalizedEDLName(const QString& name) {
    QString result = name.trimmed();
    if (result.endsWith(QLatin1String(" (Mono)"))) result.chop(7);
    if (result.endsWith(QLatin1String(" (Stereo)"))) result.chop(9);
    return trimSpacesAndTabs(result);
}

// Returns the text after the header line of the one section that matches the track. No match and
// several matches both give an empty optional, so a duplicate name cannot select the wrong
// section.
std::optional<QString> PTSLAppleEvents::legacyEDLSection(const QString& text, const QString& trackName) {
    const QString wanted = trackName.trimmed();
    const QString normalizedWanted = normalizedEDLName(wanted);
    // The added line break lets a header on the very first line split like the others. Piece 0 is
    // whatever precedes the first header, so the loop starts at 1.
    const QStringList pieces = (QLatin1Char('\n') + text).split(QLatin1Char('\n') + trackNamePrefix);
    std::optional<QString> section;
    int matches = 0;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        const qsizetype lineEnd = piece.indexOf(QLatin1Char('\n'));
        const QString header = (lineEnd < 0 ? piece : piece.left(lineEnd)).trimmed();
        if (!headerNamesTrack(header, wanted) && normalizedEDLName(header) != normalizedWanted) continue;
        if (++matches > 1) return std::nullopt;
        // A header with nothing after it is still a found section, with empty content.
        section = lineEnd < 0 ? QString() : piece.mid(lineEnd);
    }
    return section;
}

// Accepts the expected name itself, or that name continued by a dot or hyphen. It also accepts a
// number inserted before the extension: for "Door.wav", "Door.12.wav" matches and "Door.L.wav"
// does not.
bool PTSLAppleEvents::clipMatchesEDLName(const QString& clip, const QString& expected) {
    const QString c = normalizedEDLName(clip);
    const QString e = normalizedEDLName(expected);
    // An empty expectation would otherwise match unnamed clips and names starting with a dot or
    // hyphen.
    if (e.isEmpty()) return false;
    if (c == e || c.startsWith(e + QLatin1Char('.')) || c.startsWith(e + QLatin1Char('-'))) return true;
    const qsizetype dot = e.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return false;
    const QString stem = e.left(dot);
    const QString extension = e.mid(dot);
    if (extension.size() < 2) return false;
    const QString head = stem + QLatin1Char('.');
    // The length test keeps the stem with its dot and the extension from overlapping: "Door.wav"
    // is 8 characters, and "Door." plus ".wav" need 9.
    if (!c.startsWith(head) || !c.endsWith(extension) || c.size() < head.size() + extension.size()) return false;
    const QString between = c.mid(head.size(), c.size() - head.size() - extension.size());
    return !between.isEmpty() && std::all_of(between.begin(), between.end(), [](QChar ch) { return ch.isNumber(); });
}

// Compares locations field by field after dropping zero fields at the end, down to two fields, so
// "5|1|000" equals "5|1". The remaining fields are compared as text, so "05|1" differs from "5|1".
bool PTSLAppleEvents::edlTimeMatches(const QString& a, const QString& b) {
    const auto parts = [](const QString& text) {
        QStringList list = text.split(QLatin1Char('|'));
        for (QString& part : list) part = trimSpacesAndTabs(part);
        while (list.size() > 2 && decimalInteger(list.last()) == int64_t(0)) list.removeLast();
        return list;
    };
    return parts(a) == parts(b);
}

// Counts the matching clips per channel within the track's section. An empty map means the section
// was read and nothing matched, while a missing or duplicated section throws.
std::map<int, int> PTSLAppleEvents::legacyClipCounts(const QString& text, const QString& trackName,
                                                     const QString& expectedName, int64_t expectedStart,
                                                     std::optional<int64_t> expectedDuration,
                                                     const std::optional<std::pair<QString, QString>>& expectedLocations,
                                                     std::optional<int> channelCount) {
    const auto section = legacyEDLSection(text, trackName);
    if (!section) throw PTSLError::legacyPlacementUnverified();
    std::map<int, int> counts;
    for (const QString& line : lines(*section)) {
        if (line.isEmpty()) continue;
        const QStringList fields = trimSpacesAndTabs(line).split(QLatin1Char('\t'));
        if (fields.size() < 5) continue;
        const auto channel = decimalInteger(fields[0].trimmed());
        // The first two columns must be integers, which skips column titles and other text in the
        // section.
        if (!channel || !decimalInteger(fields[1].trimmed())) continue;
        // Keeps the later narrowing to int from changing the channel number.
        if (*channel < INT32_MIN || *channel > INT32_MAX) continue;
        if (!clipMatchesEDLName(fields[2].trimmed(), expectedName)) continue;
        if (expectedLocations) {
            // When locations are given they replace the sample test entirely; expectedStart and
            // expectedDuration are not consulted.
            if (!edlTimeMatches(fields[3], expectedLocations->first) || !edlTimeMatches(fields[4], expectedLocations->second))
                continue;
        } else {
            const auto start = decimalInteger(trimSpacesAndTabs(fields[3]));
            const auto end = decimalInteger(trimSpacesAndTabs(fields[4]));
            if (!start || !end || *start != expectedStart || *start >= *end) continue;
            // The length may be off by one sample, but the start had to be exact above.
            if (expectedDuration &&
                std::fabs((double(*end) - double(expectedStart)) - double(*expectedDuration)) > 1.0)
                continue;
        }
        // A channel number of 0 is filed under 1 when the caller says the track is mono, so such
        // callers can look for key 1.
        const int key = (*channel == 0 && channelCount == 1) ? 1 : int(*channel);
        ++counts[key];
    }
    return counts;
}

// Each track must hold exactly one matching clip, on channel 1. A second clip, another channel or
// an unreadable section fails the whole set.
bool PTSLAppleEvents::splitNewTrackEDLVerified(const QString& text, const QStringList& trackNames,
                                               const QString& fileStem, int64_t start, int64_t duration,
                                               const std::optional<std::pair<QString, QString>>& expectedLocations) {
    for (const QString& name : trackNames) {
        try {
            // No channel count is passed, so a row on channel 0 keeps the key 0 and fails the
            // comparison.
            const auto counts = legacyClipCounts(text, name, fileStem, start, duration, expectedLocations, std::nullopt);
            if (counts != std::map<int, int>{{1, 1}}) return false;
        } catch (const PTSLError&) {
            return false;
        }
    }
    return true;
}

// Collects the rows whose clip carries the marker, over all tracks, together with the track
// headers in text order. A row that carries the marker but cannot be parsed sets a flag instead of
// vanishing, since legacyAppleEventPlacement would otherwise take it for absence.
LegacySpotEDLReport PTSLAppleEvents::legacyAppleEventRows(const QString& text, const QString& marker,
                                                           const QStringList& excludingMarkers) {
    QStringList excluded;
    for (const QString& other : excludingMarkers) {
        // Only a marker that extends this one after a dot can claim the same clips. For marker "M"
        // and other marker "M.2", the clip "M.2.L" is left to the other.
        if (other.startsWith(marker + QLatin1Char('.'))) excluded.append(other);
    }
    const auto namedBy = [](const QString& clip, const QString& name) {
        return clip == name || clip.startsWith(name + QLatin1Char('.'));
    };
    LegacySpotEDLReport report;
    QString currentTrack;
    for (const QString& line : lines(text)) {
        if (line.startsWith(trackNamePrefix)) {
            currentTrack = line.mid(trackNamePrefix.size());
            report.trackHeaders.append(currentTrack);
            continue;
        }
        QStringList fields = line.split(QLatin1Char('\t'));
        // A clip name sits in the third column, so shorter lines, including two-column file list
        // entries, cannot be rows.
        if (fields.size() < 3) continue;
        for (QString& field : fields) field = field.trimmed();
        const QString& clip = fields[2];
        if (!namedBy(clip, marker)) continue;
        if (std::any_of(excluded.begin(), excluded.end(), [&](const QString& other) { return namedBy(clip, other); }))
            continue;
        // With three or four columns the values stay empty, so a marked but truncated row ends up
        // flagged as unreadable.
        const auto channel = fields.size() >= 5 ? decimalInteger(fields[0]) : std::nullopt;
        const auto event = fields.size() >= 5 ? decimalInteger(fields[1]) : std::nullopt;
        const auto start = fields.size() >= 5 ? decimalInteger(fields[3]) : std::nullopt;
        const auto end = fields.size() >= 5 ? decimalInteger(fields[4]) : std::nullopt;
        if (!channel || *channel < 1 || *channel > INT32_MAX || !event || !start || !end || *start >= *end ||
            currentTrack.isEmpty()) {
            report.hasUnreadableRow = true;
            continue;
        }
        report.rows.push_back({currentTrack, int(*channel), clip, *start, *end});
    }
    return report;
}

// Gathers every tab-separated field in lower case plus each part before a dot: "Door.1.L" adds
// "door.1.l", "door" and "door.1". Lookups must therefore use lower case too. It takes in fields
// that are not clip names, which errs towards treating a name as used.
QSet<QString> PTSLAppleEvents::usedClipNames(const QString& sessionReport) {
    QSet<QString> used;
    for (const QString& line : lines(sessionReport)) {
        for (const QString& raw : line.split(QLatin1Char('\t'))) {
            const QString field = trimSpacesAndTabs(raw).toLower();
            if (field.isEmpty()) continue;
            used.insert(field);
            for (qsizetype dot = field.indexOf(QLatin1Char('.')); dot >= 0; dot = field.indexOf(QLatin1Char('.'), dot + 1)) {
                if (dot > 0) used.insert(field.left(dot));
            }
        }
    }
    return used;
}

// Returns an empty name when the path has no valid volume, which legacyMediaReferencePresent
// treats as unconfirmed.
QString PTSLAppleEvents::fileSystemVolumeName(const std::filesystem::path& path) {
    const QStorageInfo storage(QString::fromStdString(path.string()));
    return storage.isValid() ? storage.name() : QString();
}

// Rebuilds the colon-separated folder the export prints and looks for a row with that folder and
// file name. With the volume name "Audio", "/Volumes/Audio/SFX/door.wav" becomes "Audio:SFX:" and
// "door.wav".
bool PTSLAppleEvents::legacyMediaReferencePresent(const QString& text, const std::filesystem::path& mediaURL,
                                                  const VolumeNameReader& volumeName) {
    const QString volume = volumeName ? volumeName(mediaURL) : QString();
    if (volume.isEmpty()) return false;
    const std::filesystem::path file = mediaURL.lexically_normal();
    QStringList components;
    for (const auto& part : file.parent_path()) {
        const QString piece = QString::fromStdString(part.string());
        if (!piece.isEmpty()) components.append(piece);
    }
    if (!components.isEmpty() && components.front() == QLatin1String("/")) components.removeFirst();
    // The mount point is dropped because the volume name already stands for it; keeping it would
    // name the volume twice.
    if (components.size() >= 2 && components.front() == QLatin1String("Volumes")) {
        components.remove(0, 2);
    } else if (components.size() >= 3 && components[0] == QLatin1String("System") &&
               components[1] == QLatin1String("Volumes") && components[2] == QLatin1String("Data")) {
        components.remove(0, 3);
    }
    const QString location = (QStringList{volume} + components).join(QLatin1Char(':')) + QLatin1Char(':');
    const QString name = QString::fromStdString(file.filename().string());

    const QStringList all = lines(text);
    qsizetype at = -1;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].contains(onlineFiles)) {
            at = i;
            break;
        }
    }
    if (at < 0) return false;
    for (qsizetype i = at + 1; i < all.size(); ++i) {
        // Files listed as offline do not count, so the search ends at their heading.
        if (all[i].contains(offlineFiles)) break;
        QStringList fields = all[i].split(QLatin1Char('\t'));
        if (fields.size() < 2) continue;
        // Both columns must match exactly, including case, so a file of the same name in another
        // folder is not accepted.
        if (trimSpacesAndTabs(fields[0]) == name && trimSpacesAndTabs(fields[1]) == location) return true;
    }
    return false;
}

}  // namespace lumeret
