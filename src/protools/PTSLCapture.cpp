// The spot context capture and its parsers.
#include "protools/PTSLService.h"
#include "protools/PTSLCaptureRules.h"
#include "protools/internal/JsonMembers.h"

#include "spot/SpotCancellation.h"
#include "spot/legacy/LegacySpotPreferences.h"
#include "protools/internal/PrivateScratch.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "platform/AppInfo.h"
#include "platform/MainQueue.h"
#include "transfer/PTSLError.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace lumeret {

namespace {

using PTSLJson::member;

using PTSLJson::stringMember;

// Collects what a spot needs from Pro Tools in one bridge run: the session, the timeline position,
// the selected tracks and, for the current track, the Audio Files folder. captureSpotContext
// queues the work and posts its outcome to the main queue, while captureSpotContextNow does it on
// the calling thread. The latter writes the batch from captureBatch to a scratch file, runs it and
// hands the same output text to each parser in turn. selectedTracks passes over what it cannot
// read; completedSelectedTracks and destinationTrack throw a DiagnosticFailure instead, so a spot
// never starts from a doubtful track list.
PTSLSelectedTrack selectedTrack(const nlohmann::json& row, const QString& id) {
    PTSLSelectedTrack track{id, stringMember(row, "name"), std::nullopt, std::nullopt};
    if (const auto format = stringMember(row, "format")) track.channelCount = PTSLService::channelCount(*format);
    // A missing, fractional or textual index leaves the field unset instead of failing the track,
    // since callers require at most an ID and a name.
    const auto* index = member(row, "index");
    if (index != nullptr && (index->is_number_integer() || index->is_number_unsigned()))
        track.index = static_cast<int>(index->get<int64_t>());
    return track;
}

// Joins the numbers without padding, so the pair (2025, 6) becomes "2025.6".
QString versionText(std::pair<int, int> version) {
    return QString::number(version.first) + QLatin1Char('.') + QString::number(version.second);
}

// Puts the same area and stage on all track-reading failures here. The underlying error may be
// null, as it is when the selection is simply empty.
DiagnosticFailure trackFailure(DiagnosticReason reason, const DiagnosticDetails& fields, std::exception_ptr underlying) {
    return DiagnosticFailure(reason, DiagnosticArea::proTools, DiagnosticStage::readDestination, fields,
                             std::move(underlying));
}

// A sign, a decimal point, inner spaces or an empty text all fail the match. Callers trim first,
// because $ also matches just before a final line feed.
bool isDigitsOnly(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

}  // namespace

// Takes the first JSON document with a usable track_list and ignores the later ones. Having none
// gives an empty vector, not an error, so a caller that must know why has to use one of the strict
// readers below.
std::vector<PTSLSelectedTrack> PTSLService::selectedTracks(const QString& output) {
    for (const auto& document : jsonDocuments(output)) {
        const auto* body = member(document, "responseBodyJson");
        // The list may sit inside responseBodyJson or at the top level of the document; both
        // shapes are read the same way.
        const nlohmann::json& source = body && body->is_object() ? *body : document;
        const auto* list = member(source, "track_list");
        // An empty list does not end the search, so a later document can still supply the tracks.
        if (list == nullptr || !list->is_array() || list->empty()) continue;
        // One row that is not an object rules out the whole list, while a row that merely lacks a
        // text ID is dropped on its own further down.
        bool objects = true;
        for (const auto& row : *list) objects = objects && row.is_object();
        if (!objects) continue;
        std::vector<PTSLSelectedTrack> tracks;
        for (const auto& row : *list) {
            if (const auto id = stringMember(row, "id")) tracks.push_back(selectedTrack(row, *id));
        }
        return tracks;
    }
    return {};
}

// Reads the selection for a new-track spot and accepts it whole or not at all. The exit code is
// tested before the output is parsed, so a failed run is reported as such and not as bad JSON.
std::vector<PTSLSelectedTrack> PTSLService::completedSelectedTracks(const QString& output, int32_t exitCode) {
    const QString command = QStringLiteral("GetTrackList");
    if (exitCode != 0) {
        throw trackFailure(DiagnosticReason::invalidTrackResponse,
                           {{QStringLiteral("command"), command}, {QStringLiteral("exit_code"), QString::number(exitCode)}},
                           std::make_exception_ptr(PTSLError::execution(
                               QStringLiteral("Pro Tools selected-track read did not complete successfully."))));
    }
    const DiagnosticDetails fields = {{QStringLiteral("command"), command}};
    // Builds the failure but leaves the throw to the call site, which keeps each exit from the
    // method visible there.
    const auto fail = [&](const QString& message) {
        return trackFailure(DiagnosticReason::invalidTrackResponse, fields,
                            std::make_exception_ptr(PTSLError::execution(message)));
    };
    TrackPage page;
    try {
        page = completedTrackPage(output, QStringLiteral("selected-track"));
    } catch (...) {
        // Whatever the page parser throws becomes the underlying error, so callers meet one reason
        // for an unusable response and can still find the cause.
        throw trackFailure(DiagnosticReason::invalidTrackResponse, fields, std::current_exception());
    }
    // Offset and total are optional and are checked only when present. Three rows with a total of
    // 5 are refused, because the last selected track might be among the two that did not arrive.
    if ((page.offset && *page.offset != 0) || (page.total && *page.total != int64_t(page.rows.size())))
        throw fail(QStringLiteral("Pro Tools returned an incomplete selected-track page."));
    std::vector<PTSLSelectedTrack> tracks;
    QSet<QString> seen;
    for (const auto& row : page.rows) {
        const auto id = stringMember(row, "id");
        const auto name = stringMember(row, "name");
        if (!id || id->isEmpty() || !name || name->isEmpty())
            throw fail(QStringLiteral("Pro Tools returned a selected track without a readable ID or name."));
        // Duplicates are compared in normalized form, so two spellings of one ID collide, but the
        // track keeps the ID exactly as Pro Tools sent it.
        const QString normalized = normalizedTrackID(*id);
        if (seen.contains(normalized)) throw fail(QStringLiteral("Pro Tools returned duplicate selected-track IDs."));
        seen.insert(normalized);
        tracks.push_back(selectedTrack(row, *id));
    }
    return tracks;
}

// Picks the first selected track as the spot's destination. Exit code and host version go into the
// fields before any check, so even the earliest failure carries them.
QString PTSLService::destinationTrack(const QString& output, int32_t exitCode) {
    DiagnosticDetails fields = {{QStringLiteral("command"), QStringLiteral("GetTrackList")},
                                {QStringLiteral("exit_code"), QString::number(exitCode)},
                                {QStringLiteral("ptsl_version"), versionText(hostVersion(output))}};
    const auto fail = [&](const QString& message) {
        return trackFailure(DiagnosticReason::invalidTrackResponse, fields,
                            std::make_exception_ptr(PTSLError::execution(message)));
    };
    if (exitCode != 0) throw fail(QStringLiteral("Pro Tools track-list read did not complete successfully."));
    TrackList list;
    try {
        list = completedTrackList(output);
    } catch (...) {
        throw trackFailure(DiagnosticReason::invalidTrackResponse, fields, std::current_exception());
    }
    // Unlike the new-track reader, this one accepts a total above the row count: 64 rows out of 70
    // still contain the first track, which is all it needs. A total below the count, a page that
    // starts later, or no rows with a nonzero total contradict themselves and are refused.
    const auto count = int64_t(list.tracks.size());
    if ((list.total && *list.total < count) || (list.offset && *list.offset != 0) ||
        (count == 0 && list.total && *list.total != 0))
        throw fail(QStringLiteral("Pro Tools returned an incoherent selected-track page."));
    fields.insert(QStringLiteral("selected_track_count"), QString::number(count));
    fields.insert(QStringLiteral("host_status"), QStringLiteral("Completed"));
    // An empty selection is an answer Pro Tools completed properly, so it gets its own reason and
    // no underlying error.
    if (list.tracks.empty()) throw trackFailure(DiagnosticReason::noSelectedTracks, fields, nullptr);
    return list.tracks.front().id;
}

// Gathers the digits of the reported text into one number, so "48000 Hz" gives 48000. Because all
// digits are joined, the text must hold a single whole number.
std::optional<double> PTSLService::sessionSampleRate(const QString& output) {
    const auto body = responseBody(QStringLiteral("GetSessionSampleRate"), output);
    if (!body) return std::nullopt;
    const auto rate = stringMember(*body, "sample_rate");
    if (!rate) return std::nullopt;
    QString digits;
    for (const QChar c : *rate) {
        if (c.isDigit()) digits.append(c);
    }
    bool ok = false;
    const double value = digits.toDouble(&ok);
    // Text without digits fails the conversion and zero is rejected, so a returned rate is
    // positive and finite and can be used as a divisor.
    if (!ok || !(value > 0) || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Puts all the queries into one file so that a single run answers them and the parsers can share
// its output. The track list asks for selected tracks only, which is what lets the readers treat
// each row as selected.
QByteArray PTSLService::captureBatch(PTSLSpotDestination destination) {
    // The page limit has to suit the reader: destinationTrack copes with a page shorter than the
    // selection, completedSelectedTracks does not.
    const int limit = destination == PTSLSpotDestination::currentTrack ? 64 : 0;
    const nlohmann::json batch = {
        {"commands",
         nlohmann::json::array(
             {{{"command_name", "CId_RegisterConnection"},
               {"json_request", {{"company_name", "Internal"}, {"application_name", AppInfo::name().toStdString()}}}},
              {{"command_name", "CId_GetPTSLVersion"}, {"json_request", nlohmann::json::object()}},
              {{"command_name", "CId_GetSessionName"}, {"json_request", nlohmann::json::object()}},
              {{"command_name", "CId_GetTimelineSelection"},
               {"json_request", {{"location_type", "TLType_Samples"}, {"time_scale", "Samples"}}}},
              {{"command_name", "CId_GetSessionSampleRate"}, {"json_request", nlohmann::json::object()}},
              {{"command_name", "CId_GetTrackList"},
               {"json_request",
                {{"track_filter_list", nlohmann::json::array({{{"filter", "Selected"}, {"is_inverted", false}}})},
                 {"is_filter_list_additive", true},
                 {"pagination_request", {{"limit", limit}, {"offset", 0}}}}}}})}};
    return QByteArray::fromStdString(batch.dump(2));
}

// Runs the capture synchronously and may block for the length of several bridge calls, so it
// belongs on the service queue. Any error raised after the operation has started leaves as a
// DiagnosticFailure.
PTSLSpotContext PTSLService::captureSpotContextNow(PTSLSpotDestination destination, bool includeSessionPath,
                                                   std::optional<QString> diagnosticParentID) {
    const QString destinationRaw = rawValue(destination);
    auto operation = std::make_shared<DiagnosticOperation>(DiagnosticArea::proTools, QStringLiteral("capture_spot"),
                                                           diagnosticParentID,
                                                           DiagnosticDetails{{QStringLiteral("destination"), destinationRaw}});
    const auto previous = DiagnosticScope::install(operation);
    // Puts the previous operation back on return and on throw. It stands outside the try block, so
    // the catch handler below still runs with this capture's operation installed.
    struct Restore {
        DiagnosticScope::Operation previous;
        ~Restore() { DiagnosticScope::restore(previous); }
    } restore{previous};
    operation->step(DiagnosticStage::connect);
    try {
        const auto executable = executableURL();
        if (!executable) throw PTSLError::bridgeMissing();
        // Held in an optional so that the request file can go as soon as the run returns; if the
        // run throws, unwinding removes the holder instead.
        std::optional<PrivateScratch> scratch;
        scratch.emplace(QStringLiteral("Could not write the Pro Tools request batch"));
        const auto batch =
            scratch->file(QStringLiteral("lumeret-ptsl-") + upperUUID() + QStringLiteral(".json"), captureBatch(destination));

        operation->step(DiagnosticStage::readTimeline);
        const BridgeResult result = run(*executable, {QStringLiteral("-file"), QString::fromStdString(batch.string())}, 30.0);
        scratch.reset();
        const QString output = result.joined();
        // Tested before the missing values are, because a closed session would otherwise show up
        // as an unreadable timeline selection.
        if (output.toLower().contains(QLatin1String("pro tools is not available")))
            throw PTSLError::execution(QStringLiteral(
                "Pro Tools is not available. Open a session, bring it to the foreground, then try Spot again."));
        const auto sessionID = jsonString(QStringLiteral("session_id"), output);
        const auto inTime = jsonString(QStringLiteral("in_time"), output);
        // A zero exit code is not enough: the later steps need both the session ID and the start
        // position, so either one missing ends the capture.
        if (result.exitCode != 0 || !sessionID || !inTime)
            throw PTSLError::execution(QStringLiteral("Could not read the Pro Tools timeline selection: ") + concise(output));

        QString position = inTime->trimmed();
        // The batch asks for samples, yet the position can still come back as Bars|Beats, such as
        // "5|1|000". The bar character tells the two apart, and a second command in the same
        // session converts the value; "96000" skips this step.
        if (position.contains(QLatin1Char('|'))) {
            const nlohmann::json request = {
                {"location", {{"location", position.toStdString()}, {"time_type", "TLType_BarsBeats"}}},
                {"time_type", "TLType_Samples"}};
            const BridgeResult converted =
                run(*executable,
                    {QStringLiteral("CId_GetTimeAsType"), QStringLiteral("-header:session_id"), *sessionID,
                     QStringLiteral("-json_request"), QString::fromStdString(request.dump())},
                    30.0);
            const QString conversionOutput = converted.joined();
            // The (?s) option lets the dot cross line breaks, and the lazy .*? stops at the first
            // location after converted_location, so an echoed request earlier in the text is not
            // taken for the answer.
            static const QRegularExpression pattern(
                QStringLiteral("(?s)\\\"converted_location\\\"\\s*:\\s*\\{.*?\\\"location\\\"\\s*:\\s*\\\"([^\\\"]+)\\\""));
            const auto match = pattern.match(conversionOutput);
            if (converted.exitCode != 0 || !match.hasMatch())
                throw PTSLError::execution(QStringLiteral("Could not convert the Pro Tools Bars|Beats selection to samples: ") +
                                           concise(conversionOutput));
            Diagnostics::library(QStringLiteral("ptsl_timeline_converted"),
                                 {{QStringLiteral("bars_beats"), position}, {QStringLiteral("samples"), match.captured(1)}});
            position = match.captured(1).trimmed();
        }
        // Both routes end here, with or without conversion. Only a plain sample count goes on, so
        // a negative or fractional position stops the spot before anything is placed.
        if (!isDigitsOnly(position))
            throw PTSLError::execution(QStringLiteral("Pro Tools returned a non-sample timeline position (") + position +
                                       QStringLiteral("). Nothing was spotted; set the timeline selection and try again."));
        // The end of the selection is optional. If it is not a plain sample count, it is left
        // unset and not converted the way the start is.
        std::optional<QString> selectionEnd;
        if (const auto outTime = jsonString(QStringLiteral("out_time"), output); outTime && isDigitsOnly(outTime->trimmed()))
            selectionEnd = outTime->trimmed();

        operation->step(DiagnosticStage::readDestination);
        PTSLSpotContext context;
        context.destination = destination;
        context.sessionID = *sessionID;
        context.samplePosition = position;
        context.selectionEnd = selectionEnd;
        std::vector<PTSLSelectedTrack> anchors;
        if (destination == PTSLSpotDestination::currentTrack) {
            // Zero is passed because a nonzero exit code has already thrown above. The strict
            // reader runs first and settles the destination; the lenient one then adds details
            // such as the channel count from the same output.
            context.selectedTrackID = destinationTrack(output, 0);
            context.selectedTracks = selectedTracks(output);
            if (!context.selectedTracks.empty()) context.selectedTrackChannelCount = context.selectedTracks.front().channelCount;
        } else {
            // Anchors stay apart from context.selectedTracks, since for a new track the selection
            // only says where to insert and is not itself the destination.
            anchors = completedSelectedTracks(output, 0);
        }
        const auto version = hostVersion(output);
        context.hostMajorVersion = version.first;
        context.hostMinorVersion = version.second;
        if (const auto body = responseBody(QStringLiteral("GetSessionName"), output)) {
            const auto* name = member(*body, "session_name");
            if (name != nullptr && name->is_string()) context.sessionName = QString::fromStdString(name->get<std::string>());
        }
        context.sessionSampleRate = sessionSampleRate(output);
        context.legacySpotMethod = LegacySpotPreferences::methodInUse();

        if (PTSLCaptureRules::resolvesSessionAudioFilesAtCapture(destination)) {
            // The folder is a must when the caller asks for it, or when a host before 2025 is
            // spotted through Apple events: 2024 with that method needs it, 2025 does not. This
            // reads the version and the method set just above, so those assignments have to come
            // first.
            const bool required = includeSessionPath ||
                                  (context.hostMajorVersion < 2025 && context.legacySpotMethod == LegacySpotMethod::appleEvents);
            const QStringList commands = required ? QStringList{QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")}
                                                  : QStringList{QStringLiteral("GetSessionPath")};
            // A lookup that must succeed gets a second command name to try and 8 seconds; an
            // optional one gets 3, so that it cannot hold up the spot for long.
            const double timeout = required ? 8.0 : 3.0;
            try {
                // The query may run again in the background to confirm a hit: it owns its arguments.
                const auto resolution = sessionDirectory_.resolve(
                    context.sessionName, context.hostMajorVersion, true, false,
                    [id = *sessionID, path = *executable, commands, timeout] {
                        return querySessionAudioFilesDirectory(id, path, commands, timeout);
                    });
                context.sessionAudioFilesDirectory = resolution.directory;
                context.sessionDirectorySource = SpotSessionMediaDirectory::rawValue(resolution.source);
                context.sessionDirectoryDurationMs = resolution.durationMs;
                context.sessionDirectoryVerification = resolution.verification;
            } catch (...) {
                const auto error = std::current_exception();
                // A cancel that came while the lookup ran ends the capture, even when the lookup
                // itself only reported that it found no folder.
                if (required || SpotCancellation::isCancellation(error)) throw;
                SpotCancellation::checkCancelled(DiagnosticArea::proTools);
                // An optional lookup that fails is only recorded; the capture goes on without a
                // folder.
                Diagnostics::library(QStringLiteral("ptsl_session_path_skipped"), {{QStringLiteral("error"), describeError(error)}});
            }
        }
        context.capturedInsertionAnchor = destination == PTSLSpotDestination::newTrack ? selectedLast(anchors) : std::nullopt;
        context.insertionAnchorSelectionCount = destination == PTSLSpotDestination::newTrack ? int(anchors.size()) : 0;
        // The chain is created even when no anchor was captured, so the pointer is set in each
        // context returned from here.
        context.insertionAnchorChain = std::make_shared<PTSLInsertionAnchorChain>(context.capturedInsertionAnchor);
        context.diagnosticOperationID = operation->id();

        const QString ptslVersion = context.hostVersionDescription();
        operation->finish(nullptr, QStringLiteral("success"),
                          {{QStringLiteral("selected_track_count"), QString::number(context.selectedTracks.size())},
                           {QStringLiteral("ptsl_version"), ptslVersion}});
        QStringList entries;
        for (const auto& track : context.selectedTracks)
            entries.append(track.id + QLatin1Char('=') +
                           (track.channelCount ? QString::number(*track.channelCount) : QStringLiteral("?")));
        // True from 2025.6 on: 2025.6 and 2026.0 pass, 2025.3 does not. The value is used only in
        // the record below.
        const bool clipAPI = context.hostMajorVersion > 2025 || (context.hostMajorVersion == 2025 && context.hostMinorVersion >= 6);
        QString rate = QStringLiteral("(unknown)");
        if (context.sessionSampleRate) {
            const double truncated = std::trunc(*context.sessionSampleRate);
            // Converting a double that does not fit a 64-bit integer is undefined in C++. The
            // bound lies just under the largest such integer, about 9.22e18, and larger rates are
            // printed from the double itself.
            rate = truncated < 9.2e18 ? QString::number(static_cast<qint64>(truncated)) : QString::number(truncated, 'f', 0);
        }
        Diagnostics::library(QStringLiteral("ptsl_spot_context_captured"),
                             {{QStringLiteral("destination"), destinationRaw},
                              {QStringLiteral("location_samples"), context.samplePosition},
                              {QStringLiteral("selected_track"), context.selectedTrackID.value_or(QStringLiteral("(new track)"))},
                              {QStringLiteral("ptsl_version"), ptslVersion},
                              {QStringLiteral("clip_id_api"), clipAPI ? QStringLiteral("true") : QStringLiteral("false")},
                              {QStringLiteral("session_rate"), rate},
                              {QStringLiteral("selected_tracks"), entries.join(QStringLiteral(" | "))},
                              {QStringLiteral("selected_track_count"), QString::number(context.selectedTracks.size())}});
        return context;
    } catch (...) {
        const auto error = std::current_exception();
        // One converted failure serves the operation, the diagnostic record and the caller, so all
        // three tell the same story.
        const DiagnosticFailure handed = operation->handedOn(error, DiagnosticArea::proTools);
        const auto handedPtr = std::make_exception_ptr(handed);
        operation->finish(handedPtr, QStringLiteral("success"));
        Diagnostics::failure(QStringLiteral("ptsl_spot_context_failed"), handedPtr, QStringLiteral("Spot"),
                             {{QStringLiteral("operation_id"), operation->id()}, {QStringLiteral("destination"), destinationRaw}});
        throw handed;
    }
}

// Returns at once and runs the capture on the service queue. The queued work keeps a plain this
// pointer, so the service has to outlive it.
void PTSLService::captureSpotContext(PTSLSpotDestination destination, bool includeSessionPath,
                                     std::optional<QString> diagnosticParentID, std::function<void(CaptureResult)> completion) {
    queue_.async([this, destination, includeSessionPath, diagnosticParentID, completion = std::move(completion)] {
        CaptureResult result;
        try {
            result = captureSpotContextNow(destination, includeSessionPath, diagnosticParentID);
        } catch (...) {
            // The exception travels as a value inside the result, because it could not cross from
            // the queue to the main thread by itself.
            result = std::current_exception();
        }
        MainQueue::post([completion, result = std::move(result)] { completion(result); });
    });
}

}  // namespace lumeret
