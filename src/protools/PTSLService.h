#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "protools/PTSLModel.h"
#include "protools/PTSLTransportMode.h"
#include "protools/appleevents/SessionTextEDL.h"
#include "protools/engine/SpotPlacementMode.h"
#include "spot/session/SpotSessionMediaDirectory.h"
#include "platform/SerialQueue.h"
#include "transfer/render/TransferRequest.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lumeret {

class PassiveVerificationToken;
namespace SpotBenchmarkLog {
class OperationLog;
}

// The Pro Tools link: every scripting command, its decoding, the context capture, track lists and the
// session folder lookup. One instance per application run; the static members keep no state.
class PTSLService {
public:
    // What one command or batch gave back, whichever transport ran it.
    struct BridgeResult {
        int32_t exitCode = 0;
        QString standardOutput;
        QString standardError;
        bool hostNotReadyRetrySafe = false;
        // spot dispatch: the record of an Apple Event spot, kept for its later verification.
        std::optional<LegacySpotReceipt> legacyReceipt = std::nullopt;
        // spot dispatch: what the user should know about a spot that succeeded all the same (a new track
        // spotted without the session's Audio Files folder, its audio converted).
        std::optional<QString> notice = std::nullopt;
        QString joined() const { return standardOutput + standardError; }
    };

    // Where to look for ptslcmd; the default is the application's own order.
    using ExecutableLocations = std::function<std::vector<std::filesystem::path>()>;

    explicit PTSLService(ExecutableLocations locations = {});
    PTSLService(const PTSLService&) = delete;
    PTSLService& operator=(const PTSLService&) = delete;

    SerialQueue& queue() { return queue_; }
    SpotSessionMediaDirectory& sessionDirectory() { return sessionDirectory_; }

    // ---- command runner
    static inline const double hostNotReadyRetryDelays[2] = {0.15, 0.3};
    static BridgeResult run(const std::filesystem::path& executable, const QStringList& arguments, double timeout);
    static BridgeResult runOnce(const std::filesystem::path& executable, const QStringList& arguments, double timeout);
    static std::optional<BridgeResult> runPersistent(const std::filesystem::path& executable, const QStringList& arguments,
                                                     double timeout, const std::shared_ptr<PassiveVerificationToken>& token);
    static BridgeResult runProcess(const std::filesystem::path& executable, const QStringList& arguments, double timeout,
                                   const std::shared_ptr<PassiveVerificationToken>& token);
    static void recordBridgeResult(const QString& command, int32_t exitCode, uint64_t started, const QString& output,
                                   PTSLTransportMode transport, const DiagnosticDetails& extra = {});
    DiagnosticDetails prewarmTransport(PTSLTransportMode mode) const;
    void noteUserSpotIntent();
    bool userSpotInFlight() const;
    void setUserSpotInFlight(bool value);
    uint64_t lastUserInput() const;
    void setActiveVerification(std::shared_ptr<PassiveVerificationToken> token);

    // ---- command-line client
    std::optional<std::filesystem::path> executableURL() const;
    // The application's order: PTSL/ptslcmd and ptslcmd beside the application, then the per-user data
    // folder's Lumeret/PTSL/ptslcmd, or under a test data root its Tools/PTSL/ptslcmd instead.
    static std::vector<std::filesystem::path> standardExecutableLocations();
    // The same order for a program in `programFolder`.
    static std::vector<std::filesystem::path> standardExecutableLocations(
        const std::optional<std::filesystem::path>& programFolder);

    // ---- output decoding
    static std::vector<nlohmann::json> jsonDocuments(const QString& text);
    static std::optional<nlohmann::json> responseBody(const QString& command, const QString& text);
    static std::optional<int64_t> integer(const nlohmann::json* value);
    static std::optional<int64_t> jsonInteger(const QString& name, const QString& text);
    static std::optional<QString> jsonString(const QString& name, const QString& text);
    static QString concise(const QString& text);
    static std::pair<int, int> hostVersion(const QString& text);
    static QString validatedOutput(const BridgeResult& result, const QString& operation);
    static bool isUnconfirmedHostOutcome(const std::exception_ptr& error);
    static bool isPlacementUnverified(const std::exception_ptr& error);
    static bool isLegacyPlacementUnverified(const std::exception_ptr& error);
    static bool isPermissionDenied(const std::exception_ptr& error);
    static std::exception_ptr annotate(const std::exception_ptr& error, const QString& note);
    static QString withoutCIdPrefix(const QString& name);
    static bool isReadOnlyCommand(const QString& name);

    // ---- context capture
    using CaptureResult = std::variant<PTSLSpotContext, std::exception_ptr>;
    void captureSpotContext(PTSLSpotDestination destination, bool includeSessionPath,
                            std::optional<QString> diagnosticParentID, std::function<void(CaptureResult)> completion);
    // The synchronous body of the capture (the service queue runs it); throws the handed-on failure.
    PTSLSpotContext captureSpotContextNow(PTSLSpotDestination destination, bool includeSessionPath,
                                          std::optional<QString> diagnosticParentID);
    static QByteArray captureBatch(PTSLSpotDestination destination);
    static std::vector<PTSLSelectedTrack> selectedTracks(const QString& output);
    static std::vector<PTSLSelectedTrack> completedSelectedTracks(const QString& output, int32_t exitCode);
    static QString destinationTrack(const QString& output, int32_t exitCode);
    static std::optional<double> sessionSampleRate(const QString& output);

    // ---- track lists
    struct TrackPage {
        std::vector<nlohmann::json> rows;
        std::optional<int64_t> total;
        std::optional<int64_t> offset;
    };
    struct TrackList {
        std::vector<PTSLTrackIdentity> tracks;
        std::optional<int64_t> total;
        std::optional<int64_t> offset;
    };
    static constexpr int trackPageSize = 1000;
    static constexpr int maximumTrackPages = 100;
    static std::vector<PTSLTrackIdentity> allTrackIdentities(const QString& sessionID,
                                                             const std::filesystem::path& executable);
    static std::vector<PTSLTrackIdentity> trackIdentities(const QString& filter, int limit, const QString& sessionID,
                                                          const std::filesystem::path& executable);
    static TrackPage completedTrackPage(const QString& output, const QString& label);
    static TrackList completedTrackList(const QString& output);
    static std::vector<PTSLTrackIdentity> trackIdentities(const QString& output);
    static std::optional<int> channelCount(const QString& trackFormat);
    static std::optional<int> trackChannelCount(const QString& id, const QString& output);
    static QString normalizedTrackID(const QString& id);
    static std::optional<PTSLSelectedTrack> selectedLast(const std::vector<PTSLSelectedTrack>& tracks);
    static std::optional<PTSLSelectedTrack> validatedInsertionAnchor(const std::optional<PTSLSelectedTrack>& anchor,
                                                                     const std::vector<PTSLTrackIdentity>& tracks);

    // ---- spot engine: new-track formats and the Fill Selection request (protools/engine)
    static std::optional<QString> explicitTrackFormat(int channelCount, const QStringList& speakerLayout,
                                                      const QString& prefix);
    static std::optional<QString> automaticTrackFormatName(int channelCount);
    static std::optional<QString> explicitTrackFormat(int channelCount, const QStringList& speakerLayout, bool modern,
                                                      bool hasSpeakerMask);
    static QString polyLayoutRejection(int channelCount, const QStringList& speakerLayout, const QString& hostVersion,
                                       std::optional<uint32_t> speakerMask);
    static TransferRequest modernFillRequest(const TransferRequest& request, const PTSLSpotContext& context,
                                             std::optional<double> sourceDuration,
                                             std::optional<double> sourceSampleRate);

    // ---- session folder
    static std::filesystem::path querySessionAudioFilesDirectory(const QString& sessionID,
                                                                 const std::filesystem::path& executable,
                                                                 const QStringList& commands, double timeout);
    using FolderResult = std::variant<std::filesystem::path, std::exception_ptr>;
    void currentSessionAudioFilesDirectory(std::function<void(FolderResult)> completion);
    static BridgeResult runRegistration(const std::filesystem::path& executable);
    static std::optional<QString> sessionPath(const QString& text);
    static std::optional<std::filesystem::path> audioFilesDirectory(const QString& sessionPath);

    // ---- the spot: one prepared file into the open session
    struct SpotRequest {
        std::filesystem::path fileURL;
        PTSLSpotContext context;
        std::optional<double> sourceSampleRate;
        std::optional<double> audioDurationSeconds;
        std::optional<std::filesystem::path> legacyMediaDirectory;
        // Called when audio may have reached Pro Tools.
        std::function<void()> onSent;
        QStringList legacyReservedMarkers;
        std::optional<QString> legacyMarkerOverride;
        SpotPlacementMode placementMode = SpotPlacementMode::fullClip;
        bool deferLegacyVerificationToGroup = false;
        bool deliveryIsOwned = false;
        std::shared_ptr<SpotBenchmarkLog::OperationLog> benchmark;
        std::optional<std::filesystem::path> executableOverride;
    };
    using SpotResult = std::variant<BridgeResult, std::exception_ptr>;
    // Returns at once; the completion runs exactly once, on the main queue.
    void spot(SpotRequest request, std::function<void(SpotResult)> completion);

private:
    ExecutableLocations locations_;
    SerialQueue queue_;
    SpotSessionMediaDirectory sessionDirectory_;
    mutable std::mutex verificationLock_;
    uint64_t lastUserInput_;
    bool userSpotInFlight_ = false;
    std::shared_ptr<PassiveVerificationToken> activeVerification_;
};

// Nanoseconds of the monotonic clock.
uint64_t monotonicNanoseconds();

}  // namespace lumeret
