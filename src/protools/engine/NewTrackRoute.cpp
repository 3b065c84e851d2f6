// Spot to New Track: decide the file's width and native format before anything reaches the session,
// prepare the material, find the Audio Files folder where the chosen path needs it, then either create
// the track explicitly or let one classic import make it and find it by comparing track lists.
#include "protools/engine/PTSLSpotRoutes.h"

#include "catalogue/metadata/WAVMetadataReader.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "platform/audio/AudioFile.h"
#include "protools/engine/CurrentTrackPlacement.h"
#include "protools/engine/DirectImportMaterial.h"
#include "protools/engine/ExplicitTrackRoute.h"
#include "protools/engine/NewTrackCommands.h"
#include "protools/engine/NewTrackReconciliation.h"
#include "protools/engine/SessionMediaPublication.h"
#include "spot/SpotCancellation.h"
#include "spot/SpotSpeedPreferences.h"
#include "spot/media/SpotPlacementCheck.h"
#include "spot/session/SpotSessionMediaDirectory.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "transfer/destination/LegacySpotMedia.h"
#include "transfer/destination/ProToolsName.h"

#include <QStringList>

#include <chrono>
#include <cmath>

namespace lumeret::PTSLSpotRoutes {

namespace {

// Shared by a file that cannot be read and a count below 1, whether read or handed in.
const QString channelCountMessage = QStringLiteral(
    "Could not read the source channel count, so a single compatible Pro Tools destination cannot be selected. No "
    "track or audio was created.");

// Uses the steady clock, so a change of the system time during a spot does not distort the figure.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// "Take.WAV" gives "wav"; a file without an extension gives an empty text.
QString lowerExtension(const std::filesystem::path& file) {
    QString extension = QString::fromStdString(file.extension().string()).toLower();
    if (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    return extension;
}

QString stem(const std::filesystem::path& file) { return QString::fromStdString(file.stem().string()); }

// Returns at least 1 or throws, so callers need no check of their own. Whatever the file reader
// throws is replaced by the one message.
int channelsOf(const std::filesystem::path& file) {
    int channels = 0;
    try {
        channels = AudioFile(file).channelCount();
    } catch (...) {
        throw PTSLError::execution(channelCountMessage);
    }
    if (channels < 1) throw PTSLError::execution(channelCountMessage);
    return channels;
}

// The native format for the file's declared layout or its width, refusing a file that cannot become
// one track: every multichannel file without a format, and stereo without one before 2025.6.
std::optional<QString> nativeFormat(const std::filesystem::path& file, int channels, const PTSLSpotContext& context,
                                    bool modern) {
    const EmbeddedWAVMetadata metadata = WAVMetadataReader::read(file);
    // A mask that is present but zero names no speakers and is treated like a missing one.
    const bool hasMask = metadata.speakerMask && *metadata.speakerMask != 0;
    auto format = PTSLService::explicitTrackFormat(channels, metadata.speakerLayout, modern, hasMask);
    // Six channels without a format are refused on every host, two only before 2025.6. A mono file
    // without a format comes back as none and can still take the classic route.
    if (!format && (channels > 2 || (channels == 2 && !modern))) {
        throw PTSLError::execution(PTSLService::polyLayoutRejection(channels, metadata.speakerLayout,
                                                                    context.hostVersionDescription(),
                                                                    metadata.speakerMask));
    }
    return format;
}

QString integerHz(std::optional<double> rate) {
    // The finite check has to come before the cast, since converting NaN or infinity to an integer
    // is undefined. A rate of 47952.05 is shown as "47952".
    if (!rate || !std::isfinite(*rate)) return QStringLiteral("(unknown)");
    return QString::number(int64_t(*rate));
}

// True from 2025.6 on: 2025.5 and 2024.10 are false, 2026.0 is true because a later year ignores
// the minor number.
bool isModern(const PTSLSpotContext& context) {
    return context.hostMajorVersion > 2025 || (context.hostMajorVersion == 2025 && context.hostMinorVersion >= 6);
}

// Removes the preparation's temporary folder on every way out unless Pro Tools may still read it.
class MaterialContainer {
public:
    explicit MaterialContainer(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
    ~MaterialContainer() {
        if (!folder_ || retain) return;
        // This overload reports file-system errors through its argument instead of throwing; an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(*folder_, ignored);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // needs it.
    MaterialContainer(const MaterialContainer&) = delete;
    MaterialContainer& operator=(const MaterialContainer&) = delete;
    // Read only at destruction, so it can be switched on around a risky command and off again once
    // that command has returned.
    bool retain = false;

private:
    std::optional<std::filesystem::path> folder_;
};

}  // namespace

// Checks the file's width and format twice, once on the source and once on the prepared material,
// because a conversion may change the file that is sent. From the second check on, material.url,
// channelCount and format describe that file, not the source. A result is returned only when the
// import was accepted and a new track was found; otherwise an exception leaves, and container
// decides on the way out whether the temporary folder goes.
PTSLService::BridgeResult importToNewTrack(
    const std::filesystem::path& fileURL, const PTSLSpotContext& capturedContext, std::optional<double> sourceSampleRate,
    std::optional<double> audioDurationSeconds, const std::filesystem::path& executable,
    std::optional<int> knownChannelCount, bool fileIsOwned, const std::optional<std::filesystem::path>& ownedMedia,
    SpotSessionMediaDirectory* sessionDirectory, SpotBenchmarkLog::OperationLog* benchmark, const OnSent& onSent) {
    // A working copy: the folder lookups below replace it with a version that holds the folder,
    // and the lambdas see each change because they capture it by reference.
    PTSLSpotContext context = capturedContext;
    const bool modern = isModern(context);

    int channelCount = 0;
    if (knownChannelCount) {
        // A count handed in saves opening the file, but it has to meet the same minimum of 1.
        if (*knownChannelCount < 1) throw PTSLError::execution(channelCountMessage);
        channelCount = *knownChannelCount;
    } else {
        channelCount = channelsOf(fileURL);
    }
    // Refused before any command and before any file is written.
    nativeFormat(fileURL, channelCount, context, modern);

    DirectImportMaterial material;
    if (context.usesLegacyNewTrackAppleEvents() && channelCount > 1 && lowerExtension(fileURL) != QLatin1String("mp3")) {
        // These files go out as they are. With no container there is no temporary folder to
        // remove, and the unchanged path makes convertedCopy false.
        material = DirectImportMaterial{fileURL, sourceSampleRate, true, false, std::nullopt};
    } else {
        material = PTSLDirectImport::prepareDirectImportMaterial(fileURL, context, sourceSampleRate, benchmark);
    }
    // Built right after the preparation, so that any later throw also removes the temporary
    // folder.
    MaterialContainer container(material.container);
    // A changed path is the sign that the preparation wrote a new file; such a file belongs to the
    // spot, even if the source did not.
    const bool convertedCopy = material.url != fileURL;

    if (convertedCopy) {
        AudioFile opened(material.url);
        // The duration later sets the import's time limit, so it is measured again on the copy:
        // 96000 frames at 48000 Hz give 2 seconds. Without a usable rate the caller's value stays.
        if (opened.sampleRate() > 0) audioDurationSeconds = double(opened.frameLength()) / opened.sampleRate();
    }
    // Only a count that was read from the source is read again; one given by the caller also holds
    // for the copy.
    if (!knownChannelCount) channelCount = channelsOf(material.url);
    const std::optional<QString> format = nativeFormat(material.url, channelCount, context, modern);
    const bool mediaOwned = fileIsOwned || convertedCopy;
    // Media named by the caller goes first; a converted copy fills in only when there is none.
    const std::optional<std::filesystem::path> ownedMediaURL =
        ownedMedia ? ownedMedia : (convertedCopy ? std::optional(material.url) : std::nullopt);

    // Changes the context only in its last step, so a failed lookup leaves the folder in it as it
    // was. With force set, that flag is passed on to the session directory's resolve.
    const auto lookUpFolder = [&](bool force) {
        const auto query = SessionMediaPublication::folderQuery(context, executable);
        std::filesystem::path directory;
        QString source;
        double durationMs = 0;
        if (sessionDirectory) {
            const auto resolution =
                sessionDirectory->resolve(context.sessionName, context.hostMajorVersion, false, force, query);
            directory = resolution.directory;
            source = SpotSessionMediaDirectory::rawValue(resolution.source);
            durationMs = resolution.durationMs;
        } else {
            // Without a directory object there is nothing that could remember an answer, so the
            // query runs directly and is timed here.
            const auto started = std::chrono::steady_clock::now();
            directory = query();
            source = SpotSessionMediaDirectory::rawValue(SpotSessionMediaDirectory::Source::query);
            durationMs = millisecondsSince(started);
        }
        // Recorded before the folder is checked, so the time of a lookup that ends in an error is
        // counted as well.
        if (benchmark) benchmark->recordSessionDirectory(source, durationMs);
        if (!SpotSessionMediaDirectory::isDirectory(directory)) {
            throw PTSLError::execution(QStringLiteral("The Pro Tools session has not been saved, so its Audio Files "
                                                      "folder does not exist yet. The audio will be converted."));
        }
        context = context.withSessionAudioFilesDirectory(directory);
    };
    // A lookup whose failure is only noted: the spot goes on without the folder.
    const auto tryLookUpFolder = [&] {
        if (context.sessionAudioFilesDirectory || context.sessionDirectoryResolutionAttempted) return;
        // Set before the attempt, so a lookup that fails is not repeated by a later call in the
        // same spot.
        context.sessionDirectoryResolutionAttempted = true;
        try {
            lookUpFolder(false);
        } catch (...) {
        }
    };

    bool unresolvedFolder = false;
    // Why the audio is converted rather than linked, for the user once the spot has succeeded.
    std::optional<QString> folderNotice;
    // Older hosts take the explicit route for two or more channels, so the folder is looked up
    // afresh here before anything is created.
    if (!modern && channelCount >= 2) {
        // Never trust a remembered folder here: the track and its media must land in this session.
        context.sessionDirectoryVerification.reset();
        // Makes the later tryLookUpFolder calls return at once, even if this forced lookup fails.
        context.sessionDirectoryResolutionAttempted = true;
        try {
            lookUpFolder(true);
        } catch (...) {
            const auto error = std::current_exception();
            // A cancelled spot must end, and the Apple Events method cannot work without the
            // folder. For other failures the spot goes on without it.
            if (SpotCancellation::isCancellation(error) || context.legacySpotMethod == LegacySpotMethod::appleEvents) throw;
            // Drops a folder that came with the captured context, so no later step works with one
            // this lookup could not confirm.
            context = context.withSessionAudioFilesDirectory(std::nullopt);
            unresolvedFolder = true;
            folderNotice = SessionMediaPublication::newTrackSessionDirectoryFailureMessage(describeError(error));
        }
    }
    if (context.usesLegacyNewTrackAppleEvents()) {
        // Does nothing when the folder is known or was already looked for, so the check below is
        // what decides. It comes before any track is created.
        tryLookUpFolder();
        if (!context.sessionAudioFilesDirectory || context.sessionName.value_or(QString()).isEmpty()) {
            throw PTSLError::execution(QStringLiteral("Spot to New Track needs a saved Pro Tools session and its Audio "
                                                      "Files folder for Apple Events. No track or audio was created."));
        }
    }

    bool explicitRoute = false;
    if (modern) {
        // From 2025.6 on, more than two channels always take the explicit route; mono and stereo
        // do so only with this preference on and a format found. Before that, two or more channels
        // are explicit and mono is classic.
        const bool byID = SpotSpeedPreferences::modernNewTrackByID(SpotSpeedPreferences::engineDefaults());
        explicitRoute = channelCount > 2 || (byID && format.has_value());
    } else {
        explicitRoute = channelCount >= 2;
    }

    static const QStringList waveExtensions = {QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("bwf")};
    // Skipped after a failed lookup, where the missing folder is already accepted and explained by
    // folderNotice.
    if (explicitRoute && !unresolvedFolder && waveExtensions.contains(lowerExtension(material.url)) &&
        LegacySpotMedia::hasMetadataChunks(material.url)) {
        tryLookUpFolder();
        // Its return value is not used; what counts is that a throw from it comes before any track
        // exists.
        SessionMediaPublication::validatedNewTrackAudioFilesDirectory(material.url, context);
    }

    const auto notifySent = [&onSent] {
        // The closure takes its own copy of onSent, because this function and its reference may be
        // gone when the main queue runs it. The explicit route passes onSent on instead.
        if (onSent) MainQueue::post([onSent] { onSent(); });
    };

    // The format checks above refuse every file that would reach the explicit route without a format.
    if (explicitRoute && format) {
        try {
            auto placed = PTSLNewTrack::importToExplicitTrack(
                material.url, context, *format, channelCount, ProToolsName::sanitized(stem(material.url)), material.rate,
                audioDurationSeconds, executable, mediaOwned, ownedMediaURL, sessionDirectory, benchmark, onSent);
            // Added only to a result, so the notice never accompanies a failed spot.
            placed.notice = folderNotice;
            return placed;
        } catch (...) {
            const auto error = std::current_exception();
            // The same three cases in which createdTrackFailure leaves the track alone: Pro Tools
            // may still be reading the material, so its temporary folder has to stay.
            if (SpotCancellation::isCancellation(error) || PTSLService::isUnconfirmedHostOutcome(error) ||
                DiagnosticErrorRecord::capture(error, QString()).reason == DiagnosticReason::processTimeout) {
                container.retain = true;
            }
            throw;
        }
    }

    // The classic route: one import makes the track; the track lists tell which.
    const auto previousTracks = PTSLNewTrack::newTrackPreflightTrackIdentities(context.sessionID, executable);
    // The import body carries no track name, so the file's stem is the name that a track found
    // after a failed import has to carry.
    const PTSLNewTrack::RequestedTrack requested{stem(material.url), channelCount};
    QString operation = PTSLDirectImport::importOperation(material.url, material.rate, context.sessionSampleRate,
                                                          context.sessionAudioFilesDirectory);
    // A new track never takes a file in place.
    if (operation != QLatin1String("ConvertAudio")) operation = QStringLiteral("CopyAudio");
    // Worked out after the operation is settled, so the limit fits what is really sent.
    const double timeout = PTSLDirectImport::importTimeout(audioDurationSeconds, operation);
    Diagnostics::library(QStringLiteral("ptsl_import_operation"),
                         {{QStringLiteral("destination"), QStringLiteral("new_track")},
                          {QStringLiteral("operation"), operation},
                          {QStringLiteral("source_path"), QString::fromStdString(material.url.string())},
                          {QStringLiteral("format"), lowerExtension(material.url)},
                          {QStringLiteral("timeout_ms"), QString::number(int64_t(timeout * 1000))},
                          {QStringLiteral("source_rate"), integerHz(material.rate)},
                          {QStringLiteral("session_rate"), integerHz(context.sessionSampleRate)}});
    const nlohmann::json body =
        PTSLNewTrack::newTrackImportBody(material.url, operation, context.samplePosition, modern);

    // Must be called inside a catch block, since it picks up the current exception. It has no
    // track to hand over, so createdTrackFailure looks for one by comparing a fresh list with
    // previousTracks.
    const auto failedAfterImport = [&](bool mediaMayHaveBeenSent) {
        return PTSLNewTrack::createdTrackFailure(std::current_exception(), std::nullopt, context, executable,
                                                 previousTracks, mediaMayHaveBeenSent, requested);
    };
    PTSLService::BridgeResult result;
    try {
        // Until the command returns, Pro Tools may still be reading the material.
        container.retain = true;
        const auto started = std::chrono::steady_clock::now();
        // This inner try exists for the timing: a failed import is recorded with its duration and
        // marked as failed, then passed on.
        try {
            result = PTSLNewTrack::runJSON(QStringLiteral("CId_Import"), context.sessionID, body, executable, timeout);
        } catch (...) {
            if (benchmark) {
                benchmark->record(SpotBenchmarkLog::Phase::importAudio, millisecondsSince(started));
                benchmark->recordPhaseFailure(SpotBenchmarkLog::Phase::importAudio);
            }
            throw;
        }
        if (benchmark) benchmark->record(SpotBenchmarkLog::Phase::importAudio, millisecondsSince(started));
        // Reached only when the command returned. If runJSON throws, the flag stays set and the
        // folder remains; a reply rejected by validatedOutput no longer keeps it, because the
        // command is over.
        container.retain = false;
        PTSLService::validatedOutput(result, QStringLiteral("Import audio to new track"));
    } catch (...) {
        // The import was not confirmed, so an empty track may be removed. Cancellations, timeouts
        // and unconfirmed outcomes are sorted out first by createdTrackFailure, which then leaves
        // the track.
        std::rethrow_exception(failedAfterImport(false));
    }
    if (const auto operationScope = DiagnosticScope::current()) {
        operationScope->step(DiagnosticStage::place, {{QStringLiteral("imported_count"), QStringLiteral("1")}});
    }
    // The import placed the audio as well, so the placing phase is recorded with no time of its
    // own.
    if (benchmark) benchmark->record(SpotBenchmarkLog::Phase::placeAudio, 0);
    // Sent as soon as the import is confirmed, ahead of the track comparison. A failure below can
    // therefore still be thrown after the caller has been notified.
    notifySent();

    std::vector<PTSLTrackIdentity> created;
    try {
        created = PTSLNewTrack::newTracks(previousTracks, PTSLService::allTrackIdentities(context.sessionID, executable));
        if (created.empty()) {
            throw PTSLError::execution(QStringLiteral(
                "Pro Tools created no new track. Check the timeline before trying again; no second Spot was sent."));
        }
    } catch (...) {
        // The import was confirmed, so any track found now may hold audio; true keeps it from
        // being deleted.
        std::rethrow_exception(failedAfterImport(true));
    }
    const QString location = context.samplePosition;
    // Unlike on the explicit route, several new tracks are no error here.
    if (created.size() == 1) {
        const auto& track = created.front();
        SpotPlacementCheck::recordTrackMismatch(channelCount, track.channelCount, track.id,
                                                QStringLiteral("new_track_classic"), benchmark);
        Diagnostics::library(QStringLiteral("ptsl_new_track_created"),
                             {{QStringLiteral("track"), track.name},
                              {QStringLiteral("track_id"), track.id},
                              {QStringLiteral("reported_channels"),
                               track.channelCount ? QString::number(*track.channelCount) : QStringLiteral("(unknown)")},
                              {QStringLiteral("location_samples"), location}});
        Diagnostics::library(QStringLiteral("ptsl_new_track_spotted"),
                             {{QStringLiteral("track"), track.name},
                              {QStringLiteral("track_id"), track.id},
                              {QStringLiteral("location_samples"), location},
                              {QStringLiteral("placed_by"), QStringLiteral("import")}});
    } else {
        // Pro Tools split the file into one track per channel.
        QStringList ids;
        for (const auto& track : created) ids << track.id;
        // The number of tracks stands in for the width: a stereo file split into two tracks
        // compares 2 with 2. No single id fits, so none is given.
        SpotPlacementCheck::recordTrackMismatch(channelCount, int(created.size()), std::nullopt,
                                                QStringLiteral("new_track_split"), benchmark);
        Diagnostics::library(QStringLiteral("ptsl_new_track_split"),
                             {{QStringLiteral("track_ids"), ids.join(QLatin1Char(','))},
                              {QStringLiteral("channels"), QString::number(channelCount)},
                              {QStringLiteral("created_tracks"), QString::number(created.size())},
                              {QStringLiteral("location_samples"), location}});
    }
    // The list is not empty here and keeps the order of the session's track list, so the next spot
    // in the chain goes after the last track of a split file.
    const auto& last = created.back();
    if (context.insertionAnchorChain) {
        context.insertionAnchorChain->advance(PTSLSelectedTrack{last.id, last.name, last.channelCount, std::nullopt});
    }
    // folderNotice needs no handling here: it is set only on older hosts with two or more
    // channels, and those files take the explicit route.
    return result;
}

}  // namespace lumeret::PTSLSpotRoutes
