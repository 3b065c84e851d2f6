#pragma once

#include "protools/PTSLModel.h"
#include "protools/engine/PTSLSpotRoutes.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/contracts/FakeHostSession.h"
#include "selfcheck/kit/CheckFolders.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace lumeret {

// The spot contracts: each drives the real spot code against fixtures of its own and throws Failure
// with a fixed sentence at the first broken promise. `run` is the self-test's "spotContracts" stage.
namespace SpotContractsSelfCheck {

// Its text is the message alone.
using Failure = CheckFailure;

// Runs every contract in its fixed order, then prints "Spot contracts assertions passed".
void run();

// The contracts, in the runner's order.
void sessionDirectoryOwner();
void sessionDirectoryVerification();
void routeRegistry();
void importPlanMatrix();
void preparedRate();
void metadataConform();
void sampleFormats();
void appleEventsPCM24();
void appleEventMetadataFallback();
void names();
void doublePublication();
class FakeHost;
// How a contract places one file on the current track; the engine's route unless a test shows the
// contract fails when the engine sends other commands.
using CurrentTrackPlacement =
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& audioFiles, const FakeHost& host,
                       std::vector<std::filesystem::path>& published, SpotSendState& sendState)>;
void doublePublication(const CurrentTrackPlacement& place);
// Also run on its own by the media checks.
void inSessionPublicationDoesNotDuplicate();
void spotCurrentTrackSessionMediaPublication();
void spotNewTrackSessionMediaPublication();
void legacyNewTrackRouteMatrix();
void legacyNewTrackFreshSessionDirectory();
void invalidLegacyStereoMaskStopsBeforeMutation();
void spotLegacyStereoNewTrack();
void legacyStereoBorrowedSessionMedia();
void explicitNewTrackPublishesOnce();
void explicitNewTrackStartsEmptySession();
void explicitNewTrackRejectsWidthMismatch();
void explicitNewTrackCleanup();
void failedCreateReconciliation();
// The same against another new-track route (file, context, client), so a test can show the contract
// fails when a route adopts a track it cannot attribute to its Create.
using NewTrackRoute =
    std::function<void(const std::filesystem::path&, const PTSLSpotContext&, const std::filesystem::path&)>;
void failedCreateReconciliation(const NewTrackRoute& route);
void polyTrackLayoutSelection();
void placementOwnerCoversRoutes();
void cleanupAfterPublish();
// The same with a seam that may change each fake host after it is made, so a test can show the
// contract fails when the host answers otherwise.
void cleanupAfterPublish(const std::function<void(const FakeHost&)>& alterHost);

// Not in the run: the media checks call it. A six-channel file whose mask sets eight speaker bits is
// refused by the new-track route before any command, publication or hand-off.
void invalidMaskStopsBeforeAnyHostOrFileMutation();

// ---- the kit ----

// A contract's own folder "mervane-contracts-<name>-<UUID>" in the temporary folder, removed with
// everything in it when the object goes, whichever way the contract leaves.
TemporaryFolder temporaryDirectory(const QString& name);

// "true" or "false"; a legacy spot method's raw value ("appleEvents", "ptsl"), as the messages write them.
QString boolText(bool value);
QString methodRaw(LegacySpotMethod method);

// A modern (2026.4) session on the current track "Music", its audio folder `audioFiles`.
PTSLSpotContext modernContext(const std::filesystem::path& audioFiles);
// The session the current-track contracts spot into, every track `channels` wide: "Dialog" first and
// not selected, then "FX" and "Music" selected. The destination "music" is neither the session's first
// track nor the first or only one selected, so a clip placed anywhere else shows in the session.
std::vector<FakeHostSession::Track> currentTrackSession(int channels);
// `modernContext(audioFiles)` captured in that session: FX and Music selected, in that order, and the
// destination "music", `channels` wide.
PTSLSpotContext currentTrackContext(const std::filesystem::path& audioFiles, int channels);
// A new track in the explicit host's session "explicit-session" ("Contracts", 48 kHz) on host
// major.minor, nothing selected and no anchor captured.
PTSLSpotContext explicitNewTrackContext(int major, int minor, LegacySpotMethod method,
                                        const std::optional<std::filesystem::path>& audioFiles);

// Byte-exact broadcast-wave fixtures: fmt first, then bext and iXML when asked, then data.
struct BWFOptions {
    double rate = 48000;
    int frames = 480;
    bool withBext = true;
    bool withIXML = true;
    int channels = 1;
    WAVSampleFormat format {24, false, false};
    uint32_t channelMask = 0;
    float peak = 0.5f;
    bool includeInterleaveSampleRate = false;
    bool ixmlTerminalNUL = false;
};
// The usual fixture at `rate` with `frames` frames and the other fields as above.
BWFOptions bwf(double rate, int frames);
QByteArray bwfBytes(const BWFOptions& options);
// Writes bwfBytes into folder/name in one plain write, replacing a file of that name.
std::filesystem::path makeBWF(const std::filesystem::path& folder, const QString& name, const BWFOptions& options);

// The payload of the first data chunk; Failure "WAV fixture has no PCM" / "truncated WAV PCM fixture".
QByteArray wavePCM(const std::filesystem::path& file);
// The samples of a 32-bit float file; empty for any other file.
std::vector<float> floatSamples(const std::filesystem::path& file);

// The scripted stand-in for ptslcmd on the modern current-track route: logs each call's first argument
// and keeps a session (FakeHostSession) with the selected mono track "music": the import adds one clip
// per existing file, the spot by clip id places them, and tracks are deleted and selected by id and
// name; the modes fail the import or the spot as scripted. Nothing lies beside it, so the engine runs
// it as a child process for every command.
class FakeHost {
public:
    enum class Mode { success, noClips, spotFails };
    static QString rawValue(Mode mode);
    static std::optional<Mode> mode(const QString& rawValue);

    // Makes <root>/host-<UUID> with the script, its mode and its answers. Throws.
    FakeHost(const std::filesystem::path& root, Mode mode);

    const std::filesystem::path& executable() const { return executable_; }
    const std::filesystem::path& log() const { return log_; }
    const std::filesystem::path& folder() const { return folder_; }

    // The logged first arguments, in call order; empty when the host was never called.
    QStringList commands() const;
    // From now on the import answers `answer` and changes nothing.
    void answerImportWith(const QByteArray& answer) const;
    // The session as the host holds it now, and the tracks it started with.
    FakeHostSession session() const;
    const std::vector<FakeHostSession::Track>& startingTracks() const { return startingTracks_; }
    // Before the first call: the session starts with `tracks` instead.
    void startWith(std::vector<FakeHostSession::Track> tracks);

    // {"header": {"command", "status": "Completed", "version": 2026, "version_minor": 4},
    //  "responseBodyJson": body}
    static nlohmann::json document(const QString& command, const nlohmann::json& body);

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
    std::filesystem::path log_;
    std::vector<FakeHostSession::Track> startingTracks_;
};

// The modern current-track route with the context of `currentTrackContext(audioFiles, 1)` against the
// fake host: a 48 kHz mono file of 10 ms, placed whole, not the operation's own.
void placeOnCurrentTrack(const std::filesystem::path& file, const std::filesystem::path& audioFiles, const FakeHost& host,
                         std::vector<std::filesystem::path>& published, SpotSendState& sendState);

// The non-empty lines of a fake host's log; empty when it is missing or unreadable.
QStringList logLines(const std::filesystem::path& log);

}  // namespace SpotContractsSelfCheck

}  // namespace lumeret
