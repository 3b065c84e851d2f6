/*
 * Builds a folder that acts as a command-line host: a shell script, the mode it obeys, the JSON
 * replies it prints and the session it changes. The constructor writes the data files first and
 * the script last, with its placeholders filled in. From then on the script and this class share
 * nothing but the folder: the script appends to commands.txt and leaves marker files such as
 * "created" and "imported", which its later calls test. The log and session readers go back to the
 * folder on each call, so their answers reflect the calls made so far.
 */
#include "selfcheck/contracts/ExplicitFakeHost.h"

#include "platform/JsonWriter.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"

#include <QSaveFile>

namespace lumeret::SpotContractsSelfCheck {

namespace {

// mode() searches this list alone, so a new enumerator must be added here as well as in
// rawValue(); otherwise its text is written for the script but cannot be turned back into a mode.
constexpr ExplicitFakeHost::Mode allModes[] = {
    ExplicitFakeHost::Mode::success,
    ExplicitFakeHost::Mode::zeroTrackSession,
    ExplicitFakeHost::Mode::malformedInitialSnapshot,
    ExplicitFakeHost::Mode::wrongFormat,
    ExplicitFakeHost::Mode::noClips,
    ExplicitFakeHost::Mode::spotFails,
    ExplicitFakeHost::Mode::importPermissionDenied,
    ExplicitFakeHost::Mode::createFailedWithTrack,
    ExplicitFakeHost::Mode::createFailedNoEffect,
    ExplicitFakeHost::Mode::createFailedTwoTracks,
    ExplicitFakeHost::Mode::createFailedIncompleteSnapshot,
    ExplicitFakeHost::Mode::createFailedUnrelatedTrack,
    ExplicitFakeHost::Mode::createFailedNumberedTrack,
    ExplicitFakeHost::Mode::createFailedLongerNamedTrack,
    ExplicitFakeHost::Mode::createFailedOtherSuffixTrack,
    ExplicitFakeHost::Mode::afterImportListFails,
    ExplicitFakeHost::Mode::importFailedLongerNamedTrack,
};

nlohmann::json track(const char* id, const char* name, const std::string& format) {
    return {{"id", id}, {"name", name}, {"format", format}};
}

// Describes a list that fits in one page: the offset is 0 and count equals total. page(1000, 1)
// therefore says that one track exists and that this reply carries it.
nlohmann::json page(int limit, int total) {
    return {{"limit", limit}, {"offset", 0}, {"total", total}, {"count", total}};
}

// The session lives in the folder (FakeHostSession): creation, deletion, selection, import and placement
// change it, track lists report it. Where the mode scripts a reply it is kept; the session changes
// beneath it. Every variable is quoted and a request only ever reaches jq as an argument, so a path with
// a quote, a blank or "$(…)" is only ever a name, copied with `cp --`.
const char* const scriptTemplate = R"SH(#!/bin/sh
host=@HOST@
printf '%s\n' "$*" >> "$host/commands.txt"
mode=$(cat "$host/mode")
@SESSION@
header='{"header":{"command":"'
version='","version":@V@,"version_minor":@M@}'
created='[{"id":"new-51","name":null,"format":"@F@"}]'
unrelated='[{"id":"new-51","name":"Unrelated Name.1","format":"TFormat_Mono"}]'
case "$1" in
  GetSessionPath|CId_GetSessionPath)
    if [ @FAILS@ = yes ]; then
      printf '%s\n' 'session path unavailable'
      exit 1
    fi
    cat "$host/session-path.json"
    ;;
  CId_GetTrackList)
    if [ -e "$host/created" ] && [ "$mode" = create_failed_incomplete_snapshot ]; then
      case "$*" in *'"filter":"Selected"'*) exit 1 ;; esac
      cat "$host/after.json"
    elif [ ! -e "$host/created" ] && [ "$mode" = malformed_initial_snapshot ]; then
      cat "$host/before.json"
    elif [ -e "$host/imported" ] && [ ! -e "$host/list-failed" ] && [ "$mode" = after_import_list_fails ]; then
      : > "$host/list-failed"
      printf '%s\n' "$header"'GetTrackList","status":"Failed'"$version"',"responseBodyJson":{}}'
      exit 1
    else
      model
    fi
    ;;
  CId_CreateNewTracks)
    failed="$header"'CreateNewTracks","status":"Failed'"$version"',"responseBodyJson":{}}'
    made=$created
    selects=true
    outcome=Completed
    case "$mode" in
      create_failed_no_effect)
        printf '%s' "$failed"
        exit 1
        ;;
      create_failed_two_tracks)
        made='[{"id":"new-51","name":"Poly.1","format":"TFormat_5_1"},{"id":"new-51-second","name":"Poly.2","format":"TFormat_5_1"}]'
        selects=false
        outcome=Failed
        ;;
      create_failed_incomplete_snapshot)
        printf '%s' 'not a completed track-list response' > "$host/after.json"
        selects=false
        outcome=Failed
        ;;
      create_failed_unrelated_track)
        made=$unrelated
        selects=false
        outcome=Failed
        ;;
      create_failed_with_track) outcome=Failed ;;
      create_failed_numbered_track)
        made='[{"id":"new-51","suffix":".1","format":"@F@"}]'
        outcome=Failed
        ;;
      create_failed_longer_named_track|create_failed_other_suffix_track)
        suffix=bell
        if [ "$mode" = create_failed_other_suffix_track ]; then suffix=.alt; fi
        made='[{"id":"new-51","suffix":"'"$suffix"'","format":"@F@"}]'
        selects=false
        outcome=Failed
        ;;
      wrong_format)
        made=$unrelated
        selects=false
        ;;
    esac
    : > "$host/created"
    model --argjson made "$made" --argjson selects "$selects" --arg outcome "$outcome"
    ;;
  CId_Import)
    if [ "$mode" = import_permission_denied ]; then
      printf '%s\n' "$header"'Import","status":"Failed'"$version"',"responseBodyJson":{},"responseErrorJson":{"errors":[{"command_error_type":0,"is_warning":false,"command_error_message":"Permission denied (EACCES)"}]}}'
      exit 1
    fi
    firstFile
    [ -n "$src" ] || exit 1
    if [ "$mode" = import_failed_longer_named_track ]; then
      name=${src##*/}
      request=$(jq -cn --arg name "${name%.*}bell" '{track_name: $name}') || exit 1
      command=CreateNewTracks
      model --argjson made '[{"id":"user-51","format":"TFormat_Mono"}]' > /dev/null
      printf '%s\n' "$header"'Import","status":"Failed'"$version"',"responseBodyJson":{}}'
      exit 1
    fi
    cp -- "$src" "$host/captured-import.wav" || exit 1
    change "$host/completed.json" --argjson present true --arg format "@F@"
    : > "$host/imported"
    ;;
  CId_ImportAudioToClipList)
    firstFile
    case "$mode" in
      no_clips) change "$host/import-empty.json" --argjson present "$present" --argjson width 0 ;;
      wrong_format) model --argjson present "$present" --argjson clip_ids '["only-one"]' ;;
      *) model --argjson present "$present" ;;
    esac
    ;;
  CId_SpotClipsByID)
    if [ "$mode" = spot_fails ]; then
      printf '%s\n' '{"header":{"command":"SpotClipsByID","status":"Failed"},"responseBodyJson":{}}'
      exit 1
    fi
    model
    ;;
  CId_DeleteTracks|CId_SelectTracksByName|CId_Spot)
    change "$host/completed.json"
    ;;
  *)
    cat "$host/completed.json"
    ;;
esac
)SH";

}  // namespace

nlohmann::json replyDocument(const QString& command, const nlohmann::json& body, int version, int minor) {
    QString name = command;
    // "CId_GetTrackList" becomes "GetTrackList"; a name without the prefix passes unchanged, which
    // is how the constructor gives its names.
    if (name.startsWith(QStringLiteral("CId_"))) {
        name = name.mid(4);
    }
    // The status is fixed, so a reply built here can only report completion. The failed replies
    // are printed by the script itself.
    return {{"header", {{"command", name.toStdString()}, {"status", "Completed"}, {"version", version}, {"version_minor", minor}}},
            {"responseBodyJson", body}};
}

// The script compares these exact strings, so a spelling changed here must be changed there too; a
// text it does not know falls through to the ordinary replies. The success and zero_track_session
// texts have no branch in the template: the second differs by the empty session the constructor
// writes.
QString ExplicitFakeHost::rawValue(Mode mode) {
    switch (mode) {
    case Mode::success: return QStringLiteral("success");
    case Mode::zeroTrackSession: return QStringLiteral("zero_track_session");
    case Mode::malformedInitialSnapshot: return QStringLiteral("malformed_initial_snapshot");
    case Mode::wrongFormat: return QStringLiteral("wrong_format");
    case Mode::noClips: return QStringLiteral("no_clips");
    case Mode::spotFails: return QStringLiteral("spot_fails");
    case Mode::importPermissionDenied: return QStringLiteral("import_permission_denied");
    case Mode::createFailedWithTrack: return QStringLiteral("create_failed_with_track");
    case Mode::createFailedNoEffect: return QStringLiteral("create_failed_no_effect");
    case Mode::createFailedTwoTracks: return QStringLiteral("create_failed_two_tracks");
    case Mode::createFailedIncompleteSnapshot: return QStringLiteral("create_failed_incomplete_snapshot");
    case Mode::createFailedUnrelatedTrack: return QStringLiteral("create_failed_unrelated_track");
    case Mode::createFailedNumberedTrack: return QStringLiteral("create_failed_numbered_track");
    case Mode::createFailedLongerNamedTrack: return QStringLiteral("create_failed_longer_named_track");
    case Mode::createFailedOtherSuffixTrack: return QStringLiteral("create_failed_other_suffix_track");
    case Mode::afterImportListFails: return QStringLiteral("after_import_list_fails");
    case Mode::importFailedLongerNamedTrack: return QStringLiteral("import_failed_longer_named_track");
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

// The reverse of rawValue(), found by comparing the text of each listed mode. The match is exact
// and case-sensitive, and unknown text gives nullopt instead of a default mode.
std::optional<ExplicitFakeHost::Mode> ExplicitFakeHost::mode(const QString& rawValue) {
    for (Mode mode : allModes) {
        if (ExplicitFakeHost::rawValue(mode) == rawValue) {
            return mode;
        }
    }
    return std::nullopt;
}

// Modern with 2 channels gives "TFormat_Stereo", legacy with 6 gives "TF_5_1". Only the count 2 is
// told apart, so the contracts that need matching widths use two or six channels.
QString ExplicitFakeHost::createdTrackFormat(Profile profile, int channelCount) {
    const QString prefix = profile == Profile::modern ? QStringLiteral("TFormat_") : QStringLiteral("TF_");
    return prefix + (channelCount == 2 ? QStringLiteral("Stereo") : QStringLiteral("5_1"));
}

ExplicitFakeHost::ExplicitFakeHost(const std::filesystem::path& root, Mode mode,
                                   const std::optional<std::filesystem::path>& sessionFile, int channelCount,
                                   bool failsSessionPath, Profile profile) {
    // Tested before anything is created, so a rejected count leaves no folder behind.
    if (channelCount < 1) {
        throw Failure(QStringLiteral("the explicit fake host needs at least one channel"));
    }
    // The fresh UUID lets several hosts live under one root without sharing a log, markers or
    // session; some contracts build three in the same folder.
    folder_ = root / localPath(QStringLiteral("explicit-host-") + newUUIDText());
    std::filesystem::create_directories(folder_);
    executable_ = folder_ / "ptslcmd";
    // This name and the one below are also written out in the script, which appends to the first
    // and copies an imported file to the second. Renaming either here alone would leave the
    // readers looking at a file that is not there.
    log_ = folder_ / "commands.txt";
    capturedImportMedia_ = folder_ / "captured-import.wav";

    // The same pair goes into the prepared replies and into the script's placeholders, so both
    // kinds of reply report one host version.
    const int version = profile == Profile::modern ? 2026 : 2024;
    const int minor = profile == Profile::modern ? 4 : 10;
    const QString format = createdTrackFormat(profile, channelCount);
    const auto path = [this](const char* name) { return fromLocalPath(folder_ / name); };

    QSaveFile modeFile(path("mode"));
    const QByteArray modeBytes = rawValue(mode).toUtf8();
    // A failed open, a short write and a failed commit all throw, because a script without its
    // mode would run as a different scenario and the contract would judge the wrong one.
    if (!modeFile.open(QIODevice::WriteOnly) || modeFile.write(modeBytes) != modeBytes.size() || !modeFile.commit()) {
        throw Failure(QStringLiteral("could not write the explicit fake host's mode"));
    }

    // Wraps a body in a completed reply carrying this host's version and stores it under the given
    // file name, which must be one the script reads.
    const auto write = [&](const char* name, const char* command, const nlohmann::json& body) {
        writeBytes(path(name), QByteArray::fromStdString(JsonWriter::write(replyDocument(QString::fromLatin1(command), body, version, minor))));
    };
    const nlohmann::json music = track("music", "Music", "TFormat_Mono");
    nlohmann::json before;
    if (mode == Mode::zeroTrackSession) {
        before = nlohmann::json::object();
    } else if (mode == Mode::malformedInitialSnapshot) {
        // The page promises one track while the list itself is null. The script prints this reply
        // for track lists until a Create leaves its marker, so a caller meets it before it has
        // changed anything.
        before = {{"track_list", nullptr}, {"pagination_response", page(1000, 1)}};
    } else {
        before = {{"track_list", nlohmann::json::array({music})}, {"pagination_response", page(1000, 1)}};
    }
    write("before.json", "GetTrackList", before);
    // Used by the no_clips mode: the import reports completion and lists one file, but the
    // destination list holds just an empty array, so there is no clip ID to place.
    write("import-empty.json", "ImportAudioToClipList",
          {{"file_list", nlohmann::json::array({{{"destination_file_list", nlohmann::json::array({nlohmann::json::array()})}}})}});
    // Also the script's answer to any command it has no branch for, so such a reply carries
    // SpotClipsByID in its header whatever was asked.
    write("completed.json", "SpotClipsByID", nlohmann::json::object());
    // Without a session file the path is present but empty. When failsSessionPath is set the
    // script exits with 1 before it reads this reply.
    write("session-path.json", "GetSessionPath",
          {{"session_path", {{"path", sessionFile ? fromLocalPath(*sessionFile).toStdString() : std::string()}}}});

    // Filled before the session is written below, because the contracts later compare the session
    // with this list. A zero-track session leaves it empty.
    if (mode != Mode::zeroTrackSession) {
        startingTracks_.push_back({QStringLiteral("music"), QStringLiteral("Music"), QStringLiteral("TFormat_Mono"), false});
    }
    writeFakeHostSession(folder_, startingTracks_);

    QString script = QString::fromUtf8(scriptTemplate);
    // Inserted first, so the replacements that follow also run over the session script's own text.
    script.replace(QStringLiteral("@SESSION@"), fakeHostSessionScript(version, minor, channelCount));
    script.replace(QStringLiteral("@V@"), QString::number(version));
    script.replace(QStringLiteral("@M@"), QString::number(minor));
    script.replace(QStringLiteral("@F@"), format);
    // Baked into the script as yes or no, unlike the mode, which the script reads from its file on
    // each call.
    script.replace(QStringLiteral("@FAILS@"), failsSessionPath ? QStringLiteral("yes") : QStringLiteral("no"));
    // Last: the folder's own name may hold anything, even text that looks like a placeholder.
    script.replace(QStringLiteral("@HOST@"), shellQuoted(fromLocalPath(folder_)));
    // Written once the mode, replies and session exist, so the script can be run as soon as the
    // constructor returns.
    writeExecutableScript(fromLocalPath(executable_), script);
}

QStringList ExplicitFakeHost::lines() const { return logLines(log_); }

FakeHostSession ExplicitFakeHost::session() const { return readFakeHostSession(folder_); }

// Replaces both the session on disk and the list it is compared with. The prepared replies, the
// mode and the log stay as the constructor left them.
void ExplicitFakeHost::startWith(std::vector<FakeHostSession::Track> tracks) {
    startingTracks_ = std::move(tracks);
    writeFakeHostSession(folder_, startingTracks_);
}

QStringList ExplicitFakeHost::commands() const {
    QStringList names;
    for (const QString& line : lines()) {
        qsizetype start = 0;
        while (start < line.size() && line[start] == QLatin1Char(' ')) {
            ++start;
        }
        // A line that is empty or holds only blanks names no command and is left out, so the
        // result can be shorter than lines().
        if (start == line.size()) {
            continue;
        }
        // For "  CId_Spot x" start is 2 and end is 10, which takes the 8 characters "CId_Spot". A
        // command without arguments has no following blank; end is then -1 and the rest of the
        // line is taken.
        const qsizetype end = line.indexOf(QLatin1Char(' '), start);
        names << line.mid(start, end < 0 ? -1 : end - start);
    }
    return names;
}

}  // namespace lumeret::SpotContractsSelfCheck
