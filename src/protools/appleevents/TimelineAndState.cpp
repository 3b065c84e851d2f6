// The edit selection around an Apple Event spot, and the checks that the session, track, rate and cursor
// are still the captured ones just before the event goes out.
#include "protools/appleevents/PTSLAppleEvents.h"

#include "platform/AppInfo.h"
#include "protools/PTSLService.h"
#include "spot/SpotCancellation.h"
#include "transfer/PTSLError.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cmath>

namespace lumeret {

namespace {

// Yields a value only for an existing string member. Callers compare the optional directly with
// the expected text, so a missing or wrongly typed field counts as a mismatch.
std::optional<QString> stringField(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QString> headerCommand(const nlohmann::json& document) {
    const auto header = document.find("header");
    if (header == document.end() || !header->is_object()) return std::nullopt;
    return stringField(*header, "command");
}

// The status is compared without regard to case, and a reply without a status is not taken as
// completed.
bool completed(const nlohmann::json& document) {
    const auto header = document.find("header");
    if (header == document.end() || !header->is_object()) return false;
    const auto status = stringField(*header, "status");
    return status && status->compare(QLatin1String("Completed"), Qt::CaseInsensitive) == 0;
}

// The bodies of every completed reply of a command, in document order.
std::vector<nlohmann::json> completedBodies(const std::vector<nlohmann::json>& documents, const QString& command) {
    std::vector<nlohmann::json> bodies;
    for (const auto& document : documents) {
        const auto name = headerCommand(document);
        // Replies may name the command with or without its CId_ prefix, so the prefix is removed
        // first; the command passed in must not carry it.
        if (!name || PTSLService::withoutCIdPrefix(*name) != command || !completed(document)) continue;
        const auto body = document.find("responseBodyJson");
        if (body != document.end()) bodies.push_back(*body);
    }
    return bodies;
}

// The last completed reply decides. If its body is not an object the result is empty, with no
// fallback to an earlier reply.
std::optional<nlohmann::json> lastCompletedBody(const std::vector<nlohmann::json>& documents, const QString& command) {
    auto bodies = completedBodies(documents, command);
    if (bodies.empty() || !bodies.back().is_object()) return std::nullopt;
    return bodies.back();
}

// Joins the digits found in the text, so a value such as "Rate_48000" gives 48000. Text without
// digits gives an empty result.
std::optional<double> numericRate(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if (c.isNumber()) digits.append(c);
    }
    bool ok = false;
    const double value = digits.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Resolves links and dot segments so that two spellings of one path compare equal, falling back to
// the path as given when resolution fails.
QString resolvedText(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) resolved = path;
    return QString::fromStdString(resolved.lexically_normal().string());
}

// A lone "/" keeps its slash, since the root would otherwise become an empty path.
QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

// ---- timeline selection

std::optional<std::pair<QString, QString>> PTSLAppleEvents::selectionRange(const QString& sessionID,
                                                                           const Executable& executable) {
    // Every failure, thrown or reported, becomes an empty result. Callers learn that the range is
    // unknown but not why, and decide themselves whether that stops the spot.
    try {
        // Sample units are requested so that the times come back as plain numbers the caller can
        // compare as text.
        const auto arguments = commandArguments(QStringLiteral("CId_GetTimelineSelection"), sessionID,
                                                {{"time_scale", "Samples"}});
        const auto result = PTSLService::run(executable, arguments, 30.0);
        if (result.exitCode != 0) return std::nullopt;
        const auto body = PTSLService::responseBody(QStringLiteral("GetTimelineSelection"), result.joined());
        if (!body) return std::nullopt;
        const auto in = stringField(*body, "in_time");
        const auto out = stringField(*body, "out_time");
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        if (!in || !out) return std::nullopt;
        const QString start = in->trimmed();
        const QString end = out->trimmed();
        // Refuses signs and separated times such as "5|1|000", which would not be sample
        // positions.
        if (!digits.match(start).hasMatch() || !digits.match(end).hasMatch()) return std::nullopt;
        return std::pair{start, end};
    } catch (...) {
        return std::nullopt;
    }
}

// All five times get the same position, which leaves a range of zero length: an insertion point
// without pre-roll or post-roll.
nlohmann::json PTSLAppleEvents::legacyInsertionPointRequest(const QString& mainCounterStart) {
    const std::string position = mainCounterStart.toStdString();
    return {{"play_start_marker_time", position}, {"in_time", position}, {"out_time", position},
            {"pre_roll_start_time", position},    {"post_roll_stop_time", position}};
}

// Turns the edit selection into an insertion point at the target sample. It tries the start as Pro
// Tools reported it, then the target itself, and reads the result back after each successful
// request. It returns only once both ends equal the target; otherwise it throws and nothing is
// spotted.
void PTSLAppleEvents::collapseLegacySelection(const QString& target, const QString& sessionID,
                                              const Executable& executable, const CollapseObserver& observer) {
    // No time scale is asked for here, so the start may come back in another format than samples.
    // That is why it is tried as text and the target serves as the second candidate.
    const auto read = PTSLService::run(
        executable, commandArguments(QStringLiteral("GetTimelineSelection"), sessionID, nlohmann::json::object()), 30.0);
    PTSLService::validatedOutput(read, QStringLiteral("Read Pro Tools edit selection"));
    const auto body = PTSLService::responseBody(QStringLiteral("GetTimelineSelection"), read.joined());
    const auto in = body ? stringField(*body, "in_time") : std::nullopt;
    if (!in || in->isEmpty())
        throw PTSLError::execution(QStringLiteral("Could not read the Pro Tools edit selection. Nothing was spotted."));

    // If the reported start already equals the target, a second candidate would just repeat the
    // same request.
    const QStringList candidates = *in == target ? QStringList{*in} : QStringList{*in, target};
    int attempt = 0;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        ++attempt;
        SpotCancellation::checkCancelled(DiagnosticArea::proTools);
        try {
            const auto set = PTSLService::run(
                executable,
                commandArguments(QStringLiteral("SetTimelineSelection"), sessionID,
                                 legacyInsertionPointRequest(candidates[i])),
                30.0);
            PTSLService::validatedOutput(set, QStringLiteral("Collapse Pro Tools edit selection before full Spot"));
        } catch (...) {
            // Cancellation is tested first, so a request that failed while the user was cancelling
            // does not lead to another attempt.
            SpotCancellation::checkCancelled(DiagnosticArea::proTools);
            // A rejected first candidate is tolerated, but the error of the last one goes to the
            // caller.
            if (i + 1 == candidates.size()) throw;
            continue;
        }
        const auto range = selectionRange(sessionID, executable);
        // An unreadable position ends the method at once, unlike a readable but wrong one, which
        // moves on to the next candidate.
        if (!range)
            throw PTSLError::execution(
                QStringLiteral("Could not read back the Pro Tools insertion point. Nothing was spotted."));
        // Runs before the decision, so the observer also hears of attempts that missed the target.
        if (observer) observer(attempt, range->first == target, range->second == target);
        if (range->first == target && range->second == target) return;
    }
    throw PTSLError::execution(
        QStringLiteral("Pro Tools did not confirm an insertion point at the captured sample. Nothing was spotted."));
}

// Limits the length to the shorter of the range and the frame count, and reports whether the
// frames fall short of the range. For a range from 1000 to 5000, 3000 frames give 3000 and true,
// while 6000 give 4000 and false.
PTSLAppleEvents::FillPlacement PTSLAppleEvents::legacyFillPlacement(int32_t frameCount, int64_t selectedStart,
                                                                    const QString& selectedEnd) {
    const auto end = selectedEnd.isEmpty() ? std::nullopt : decimalInteger(selectedEnd);
    // An insertion point has equal start and end, so it is rejected here along with an empty or
    // non-numeric end.
    if (frameCount <= 0 || !end || selectedStart >= *end)
        throw PTSLError::execution(QStringLiteral("Fill Selection needs a Pro Tools edit range. Nothing was spotted."));
    // The span cannot overflow in a way that matters: a negative wrap would already fail start < end.
    const int64_t span = *end - selectedStart;
    return {std::min<int64_t>(span, frameCount), int64_t(frameCount) < span};
}

// Asks Pro Tools to express a sample position in another time type, giving text in the form that
// edlTimeMatches compares.
QString PTSLAppleEvents::convertedTimelineLocation(int64_t samples, const QString& to, const QString& sessionID,
                                                   const Executable& executable) {
    const nlohmann::json body = {{"location", {{"location", std::to_string(samples)}, {"time_type", "TLType_Samples"}}},
                                 {"time_type", to.toStdString()}};
    const auto result = PTSLService::run(executable, commandArguments(QStringLiteral("CId_GetTimeAsType"), sessionID, body), 5.0);
    PTSLService::validatedOutput(result, QStringLiteral("Convert EDL verification time"));
    // The pattern runs on the raw output and takes the first location inside converted_location,
    // across line breaks if necessary. An empty location does not match and so counts as
    // unverified.
    static const QRegularExpression pattern(
        QStringLiteral("(?s)\"converted_location\"\\s*:\\s*\\{.*?\"location\"\\s*:\\s*\"([^\"]+)\""));
    const auto match = pattern.match(result.joined());
    if (!match.hasMatch()) throw PTSLError::placementUnverified();
    return match.captured(1);
}

// ---- pre-send state check

QByteArray PTSLAppleEvents::finalStateBatch() {
    // Puts registration and four state queries into one batch, so a single child process reads
    // everything. The command names must stay in step with the replies legacySendStateOut looks
    // for. The selection is requested in samples because it is compared with the captured cursor.
    const nlohmann::json batch = {
        {"commands",
         nlohmann::json::array(
             {{{"command_name", "CId_RegisterConnection"},
               {"json_request", {{"company_name", "Internal"}, {"application_name", AppInfo::name().toStdString()}}}},
              {{"command_name", "CId_GetSessionName"}, {"json_request", nlohmann::json::object()}},
              {{"command_name", "CId_GetSessionSampleRate"}, {"json_request", nlohmann::json::object()}},
              {{"command_name", "CId_GetTrackList"},
               {"json_request",
                {{"track_filter_list", nlohmann::json::array({{{"filter", "Selected"}, {"is_inverted", false}}})},
                 {"is_filter_list_additive", true},
                 {"pagination_request", {{"limit", 8}, {"offset", 0}}}}}},
              {{"command_name", "CId_GetTimelineSelection"},
               {"json_request", {{"location_type", "TLType_Samples"}, {"time_scale", "Samples"}}}}})}};
    return QByteArray::fromStdString(batch.dump());
}

// Last check before the event goes out: one batch confirms that session, rate, selected track and
// cursor are still the captured ones. It returns the end of the current selection in samples and
// throws if anything differs.
QString PTSLAppleEvents::verifyLegacySendStateInBatch(const PTSLSpotContext& context, const PTSLTrackIdentity& track,
                                                      const QString& name, double sampleRate,
                                                      const Executable& executable) {
    const QByteArray batch = finalStateBatch();
    // A fresh UUID in the name keeps parallel checks from overwriting each other's file.
    const QString path = QDir(QDir::tempPath())
                             .filePath(QStringLiteral("lumeret-final-state-") +
                                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                       QStringLiteral(".json"));
    {
        // The inner block ends before the child starts, and commit puts the file at its final path
        // in one step, so the child reads a complete batch.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(batch) != batch.size() || !file.commit())
            throw PTSLError::execution(QStringLiteral("Could not write the Pro Tools state check: ") + file.errorString());
    }
    // The destructor deletes the batch file on the normal path and also when the run or the
    // validation throws.
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } remove{path};
    const auto result = PTSLService::run(executable, {QStringLiteral("-file"), path}, 8.0);
    PTSLService::validatedOutput(result, QStringLiteral("Verify Pro Tools destination before Apple Event"));
    const auto end = legacySendStateOut(result.joined(), name, sampleRate, track, context.selectedTrackChannelCount,
                                        context.samplePosition);
    if (!end)
        throw PTSLError::execution(
            QStringLiteral("Pro Tools changed the session, destination track, or cursor. Nothing was spotted."));
    return *end;
}

// Requires a completed reply for each command of finalStateBatch and compares it with the captured
// state. An empty result covers both a difference and a missing or malformed reply, so an
// uncertain state stops the spot as well.
std::optional<QString> PTSLAppleEvents::legacySendStateOut(const QString& output, const QString& sessionName,
                                                           double sampleRate, const PTSLTrackIdentity& track,
                                                           std::optional<int> trackWidth, const QString& cursor) {
    const auto documents = PTSLService::jsonDocuments(output);
    if (!lastCompletedBody(documents, QStringLiteral("RegisterConnection"))) return std::nullopt;

    const auto session = lastCompletedBody(documents, QStringLiteral("GetSessionName"));
    if (!session || stringField(*session, "session_name") != sessionName) return std::nullopt;

    const auto rateBody = lastCompletedBody(documents, QStringLiteral("GetSessionSampleRate"));
    const auto rateText = rateBody ? stringField(*rateBody, "sample_rate") : std::nullopt;
    const auto rate = rateText ? numericRate(*rateText) : std::nullopt;
    // The rate may differ by up to 1 Hz, which absorbs rounding but still separates 44100 from
    // 48000.
    if (!rate || std::fabs(*rate - sampleRate) > 1.0) return std::nullopt;

    const auto tracks = lastCompletedBody(documents, QStringLiteral("GetTrackList"));
    if (!tracks) return std::nullopt;
    const auto list = tracks->find("track_list");
    // The query asked for selected tracks, so exactly one entry means the destination is the sole
    // selection; a second selected track fails the check.
    if (list == tracks->end() || !list->is_array() || list->size() != 1 || !(*list)[0].is_object()) return std::nullopt;
    const auto& entry = (*list)[0];
    const auto format = stringField(entry, "format");
    // ID and name must both match: the same ID under a new name counts as a changed track.
    if (stringField(entry, "id") != track.id || stringField(entry, "name") != track.name || !format) return std::nullopt;
    if (PTSLService::channelCount(*format) != trackWidth) return std::nullopt;

    const auto selection = lastCompletedBody(documents, QStringLiteral("GetTimelineSelection"));
    const auto in = selection ? stringField(*selection, "in_time") : std::nullopt;
    const auto out = selection ? stringField(*selection, "out_time") : std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // The start must equal the captured cursor as text, so "048000" does not match "48000". The
    // end merely has to be a number, because a selected range is allowed here.
    if (!in || !out || in->trimmed() != cursor || !digits.match(out->trimmed()).hasMatch()) return std::nullopt;
    return out->trimmed();
}

// Expects at least two completed track list replies and examines the first. It passes when that
// list is complete, holds the track with the same ID and name, and holds no other track with that
// name in any letter case.
bool PTSLAppleEvents::legacySendStateTrackListMatches(const QString& output, const PTSLTrackIdentity& track) {
    const auto bodies = completedBodies(PTSLService::jsonDocuments(output), QStringLiteral("GetTrackList"));
    if (bodies.size() < 2 || !bodies.front().is_object()) return false;
    const auto& first = bodies.front();
    const auto list = first.find("track_list");
    if (list == first.end() || !list->is_array()) return false;
    for (const auto& entry : *list) {
        // One malformed entry rejects the list, since it could hide a track with the same name.
        if (!entry.is_object()) return false;
    }
    std::optional<int64_t> total;
    if (const auto page = first.find("pagination_response"); page != first.end() && page->is_object()) {
        if (const auto value = page->find("total"); value != page->end() && value->is_number_integer())
            total = value->get<int64_t>();
    }
    // A reported total must equal the number of entries received. Without a total, a list of 1000
    // or more entries is refused, as it may have been cut off.
    if (total ? int64_t(list->size()) != *total : list->size() >= 1000) return false;
    if (list->empty()) return false;
    bool found = false;
    int sameName = 0;
    for (const auto& entry : *list) {
        const auto id = stringField(entry, "id");
        const QString name = stringField(entry, "name").value_or(QString());
        // Both fields must match in the same entry; an ID from one track and a name from another
        // do not count.
        if (id == track.id && stringField(entry, "name") == track.name) found = true;
        if (name.compare(track.name, Qt::CaseInsensitive) == 0) ++sameName;
    }
    // The count ignores case and includes the track itself, so 1 means the name is unique.
    return found && sameName == 1;
}

// Compares by ID alone, so a rename does not matter here. A failed query returns false, which
// callers cannot tell apart from another selection.
bool PTSLAppleEvents::isSoleSelectedTrack(const PTSLTrackIdentity& track, const QString& sessionID,
                                          const Executable& executable) {
    try {
        const auto selected = PTSLService::trackIdentities(QStringLiteral("Selected"), 8, sessionID, executable);
        return selected.size() == 1 && selected.front().id == track.id;
    } catch (...) {
        return false;
    }
}

// Confirms that the open session is still the captured one by audio folder, then name, then sample
// rate, each read by its own request. The first difference throws; verifyLegacySpotGroupSync calls
// this before it reads any tracks.
void PTSLAppleEvents::verifyLegacySession(const PTSLSpotContext& context, const std::filesystem::path& directory,
                                          const QString& name, double sampleRate, const Executable& executable) {
    const auto folder = PTSLService::querySessionAudioFilesDirectory(
        context.sessionID, executable, {QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")}, 8.0);
    // Both paths go through the same resolution, so a link or a trailing slash is not mistaken for
    // another project.
    if (withoutTrailingSlash(resolvedText(folder)) != withoutTrailingSlash(resolvedText(directory)))
        throw PTSLError::appleEventPlacementUnverified(QStringLiteral("The Pro Tools project changed."));

    const auto nameResult = PTSLService::run(
        executable, commandArguments(QStringLiteral("CId_GetSessionName"), context.sessionID, nlohmann::json::object()), 30.0);
    PTSLService::validatedOutput(nameResult, QStringLiteral("Read Pro Tools session name"));
    const auto body = PTSLService::responseBody(QStringLiteral("GetSessionName"), nameResult.joined());
    // A reply without a name also fails here, because an empty optional differs from any text.
    if (!body || stringField(*body, "session_name") != name)
        throw PTSLError::appleEventPlacementUnverified(QStringLiteral("The Pro Tools session name changed."));

    const auto rateResult = PTSLService::run(
        executable,
        commandArguments(QStringLiteral("CId_GetSessionSampleRate"), context.sessionID, nlohmann::json::object()), 30.0);
    PTSLService::validatedOutput(rateResult, QStringLiteral("Read Pro Tools session sample rate"));
    const auto rate = PTSLService::sessionSampleRate(rateResult.joined());
    // An unreadable rate is treated like a changed one; a difference of up to 1 Hz is accepted, as
    // in legacySendStateOut.
    if (!rate || std::fabs(*rate - sampleRate) > 1.0)
        throw PTSLError::appleEventPlacementUnverified(QStringLiteral("The Pro Tools session sample rate changed."));
}

}  // namespace lumeret
