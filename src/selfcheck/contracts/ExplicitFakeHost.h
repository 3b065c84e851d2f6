#pragma once

#include "selfcheck/contracts/FakeHostSession.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

namespace lumeret::SpotContractsSelfCheck {

// The scripted stand-in for ptslcmd on the new-track routes: logs every call with its arguments and
// keeps a session (FakeHostSession) that creation, deletion, selection, import and placement change
// and track lists report; by a fixed mode it fails or answers some commands as scripted. It copies the
// file an Import names, so a contract sees what was handed over. Nothing lies beside it, so the engine
// runs it as a child process for every command.
class ExplicitFakeHost {
public:
    enum class Mode {
        success,
        zeroTrackSession,
        malformedInitialSnapshot,
        wrongFormat,
        noClips,
        spotFails,
        importPermissionDenied,
        createFailedWithTrack,
        createFailedNoEffect,
        createFailedTwoTracks,
        createFailedIncompleteSnapshot,
        // The Create answers Failed while a mono track of another name appears: not this spot's.
        createFailedUnrelatedTrack,
        // The Create answers Failed having made its track under Pro Tools' numbering: the requested
        // name and ".1".
        createFailedNumberedTrack,
        // The Create answers Failed while a track appears whose name only begins with the requested
        // one (it and "bell"), or is it with a suffix that is no number (".alt"): not this spot's.
        createFailedLongerNamedTrack,
        createFailedOtherSuffixTrack,
        // The first track list after an Import that succeeded fails; later ones answer.
        afterImportListFails,
        // The Import answers Failed and changes nothing while the user adds a mono track "user-51"
        // named like the file and "bell".
        importFailedLongerNamedTrack,
    };
    static QString rawValue(Mode mode);
    static std::optional<Mode> mode(const QString& rawValue);

    // modern answers as 2026.4 and creates "TFormat_" tracks, legacy as 2024.10 with "TF_".
    enum class Profile { modern, legacy };

    // Makes <root>/explicit-host-<UUID> with the mode, the answers and the script. `channelCount` (at
    // least 1) is the created track's width and the number of clip ids an import answers. Throws.
    ExplicitFakeHost(const std::filesystem::path& root, Mode mode, const std::optional<std::filesystem::path>& sessionFile,
                     int channelCount, bool failsSessionPath, Profile profile);

    const std::filesystem::path& executable() const { return executable_; }
    // The copy of the last file an Import named.
    const std::filesystem::path& capturedImportMedia() const { return capturedImportMedia_; }
    const std::filesystem::path& log() const { return log_; }
    const std::filesystem::path& folder() const { return folder_; }

    // The session as the host holds it now, and the tracks it started with.
    FakeHostSession session() const;
    const std::vector<FakeHostSession::Track>& startingTracks() const { return startingTracks_; }
    // Before the first call: the session starts with `tracks` instead.
    void startWith(std::vector<FakeHostSession::Track> tracks);

    // The command names in call order: the first word of each logged line.
    QStringList commands() const;
    // The whole logged lines in call order.
    QStringList lines() const;

    // The format a Create makes: the profile's prefix, then "Stereo" for two channels, else "5_1".
    static QString createdTrackFormat(Profile profile, int channelCount);

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
    std::filesystem::path capturedImportMedia_;
    std::filesystem::path log_;
    std::vector<FakeHostSession::Track> startingTracks_;
};

// {"header": {"command", "status": "Completed", "version", "version_minor"}, "responseBodyJson": body};
// a leading "CId_" of the command is dropped.
nlohmann::json replyDocument(const QString& command, const nlohmann::json& body, int version, int minor);

}  // namespace lumeret::SpotContractsSelfCheck
