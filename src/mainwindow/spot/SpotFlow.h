#pragma once

#include "catalogue/metadata/WAVMetadataIssue.h"
#include "catalogue/model/AudioRecord.h"
#include "mainwindow/spot/DragPreparation.h"
#include "platform/MainQueue.h"
#include "protools/PTSLModel.h"
#include "protools/appleevents/SessionTextEDL.h"
#include "protools/engine/SpotPlacementMode.h"
#include "spot/reaper/ReaperService.h"
#include "spot/target/SpotTarget.h"
#include "transfer/destination/TransferDestinationPreferences.h"
#include "transfer/render/TransferRequest.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

class DiagnosticBatch;
class HostActivity;
class PassiveVerification;
class Preferences;
class PTSLService;
class SpotFailureReporter;
class SpotProgressPanelController;
class TransferRenderer;

// What the spot flow uses of the application's services. Without a Pro Tools service a Pro Tools spot
// fails as its capture would; without the REAPER hooks a REAPER spot does.
struct SpotFlowServices {
    PTSLService* ptsl = nullptr;
    std::function<std::optional<SpotTarget>()> currentTarget;
    std::function<void(DiagnosticSpotDestination destination, const std::optional<QString>& diagnosticParentID,
                       ReaperService::CaptureCompletion completion)>
        reaperCapture;
    std::function<void(const std::filesystem::path& file, const ReaperSpotContext& context,
                       DiagnosticSpotDestination destination, ReaperService::SpotCompletion completion)>
        reaperSpot;
    TransferRenderer* renderer = nullptr;
    std::function<TransferDestinationMode()> destinationMode;
    // The folder the copy renders into (nothing: the renderer's choice), or the lookup's error.
    std::function<void(const std::optional<std::filesystem::path>& sessionAudioFilesDirectory,
                       std::function<void(const DragPreparationServices::Destination&)> completion)>
        resolveDestination;
    // Host activation and the progress card's front test; a default view of the hosts when empty.
    std::shared_ptr<HostActivity> activity;
    std::function<bool()> progressTargetIsFrontmost;
    // The activation timing is read here; the standard preferences when empty.
    Preferences* preferences = nullptr;
    // The later placement check of Apple Events spots (one per Pro Tools service); none: no check runs.
    PassiveVerification* passiveVerification = nullptr;
};

// What the flow does to the window around it; empty hooks do nothing.
struct SpotFlowHooks {
    std::function<void(const QString& text)> setStatus;
    std::function<void(const std::exception_ptr& error, const QString& context)> showError;
    std::function<void(const std::filesystem::path& file)> openDragPanel;
    std::function<void(const std::filesystem::path& source)> recordUse;
    // The player's request for the record (loading it first when it shows another), if it has one.
    std::function<std::optional<TransferRequest>(const AudioRecord& record)> playerRequest;
    std::function<void()> bringToFront;
};

// The spot component of the main window: one spot at a time, from the command to the status text.
// Each step answers on the main queue and holds the flow weakly; whatever way a spot ends, its settle
// callback runs exactly once, also when the window goes away half-way. Main thread.
class SpotFlow : public QObject {
public:
    using Completion = std::function<void(bool succeeded)>;
    // A null error is success.
    using ResultCompletion = std::function<void(const std::exception_ptr& error)>;

    struct SpotArguments {
        TransferRequest request {std::filesystem::path()};
        AudioRecord record;
        PTSLSpotDestination destination = PTSLSpotDestination::currentTrack;
        // None for a stand-alone spot: renderForSpot opens one.
        std::shared_ptr<DiagnosticBatch> batch;
        std::optional<QString> parentID;
        QUuid childID = QUuid::createUuid();
        // Given: the caller ends the operation itself (finishSpotOperation).
        Completion completion;
        // Called after completion (or the automatic finish), also on a refusal.
        Completion onSettled;
        SpotPlacementMode placementMode = SpotPlacementMode::fullClip;
        bool isFinalSendInPackage = true;
        std::optional<PTSLSpotContext> capturedContext;
        std::optional<std::vector<WAVMetadataIssue>> preassessedMetadataIssues;
    };

    // One send of one sound to Pro Tools once its context is known.
    struct SendArguments {
        TransferRequest request {std::filesystem::path()};
        AudioRecord record;
        PTSLSpotDestination destination = PTSLSpotDestination::currentTrack;
        PTSLSpotContext context;
        std::optional<double> sourceRate;
        int requestedChannelCount = 1;
        std::shared_ptr<DiagnosticBatch> batch;
        QUuid childID;
        Completion completion;
        bool countUse = true;
        bool deferredLegacyVerification = false;
        QStringList legacyReservedMarkers;
        std::optional<int> plannedSegmentCount;
        SpotPlacementMode placementMode = SpotPlacementMode::fullClip;
        bool isFinalSendInPackage = true;
        std::optional<QString> partialPlacementNotice;
        ResultCompletion resultCompletion;
        std::optional<double> contextDurationMs;
        bool alreadyActivated = false;
        std::vector<WAVMetadataIssue> metadataIssues;
        QString benchmarkEmitter = QStringLiteral("proceedWithSpot");
        // Takes the receipt of an Apple Events send; without it the flow checks the placement itself.
        std::function<void(const LegacySpotReceipt& receipt)> onLegacyReceipt;
    };

    static inline const QString alreadyInProgress = QStringLiteral("Spot already in progress…");
    static inline const QString spotCancelled = QStringLiteral("Spot cancelled");
    static inline const QString readingProToolsCursor = QStringLiteral("Reading the current Pro Tools cursor…");
    static inline const QString readingReaperCursor = QStringLiteral("Reading the current Reaper cursor…");
    static inline const QString renderingForReaper = QStringLiteral("Rendering audio for Reaper…");
    static inline const QString fillSelectionNeedsProTools =
        QStringLiteral("Fill Selection currently requires Pro Tools. Nothing was spotted.");
    static inline const QString fillSelectionNeedsTrack =
        QStringLiteral("Fill Selection requires a selected Pro Tools track. Nothing was spotted.");
    static inline const QString channelMismatchTitle = QStringLiteral("Channel count doesn't match");
    static constexpr int stageDelayMs = 300;

    SpotFlow(SpotFlowServices services, SpotFlowHooks hooks, QObject* parent = nullptr);
    ~SpotFlow() override;

    // A single sound from a command, the player ("player") or the pinned shelf ("pinned").
    void spotRecord(const AudioRecord& record, PTSLSpotDestination destination, const QString& origin,
                    SpotPlacementMode placementMode, Completion onSettled = {});
    // The player's request when it is of the record's file, else the whole file.
    static TransferRequest spotRequest(const std::optional<TransferRequest>& loaded, const AudioRecord& record);

    // Accepting the Spot to New Track offer after a missing track selection: the failed spot goes out
    // once more, its request untouched, to a new track as a whole clip with a fresh capture.
    static void acceptSpotToNewTrackRecovery(const SpotArguments& failed,
                                             const std::function<void(SpotArguments retry)>& dispatch);

    // The entry of every spot; returns at once.
    void renderForSpot(SpotArguments arguments);
    void proceedWithSpot(SendArguments arguments);
    void finishSpotOperation(const QString& operationID);
    // Makes the operation the running one (replacing any other) and shows the progress card.
    void beginSpotOperation(const QString& operationID);
    void showSpotStage(const QString& text, const QString& operationID);

    const std::optional<QString>& activeSpotOperationID() const { return activeSpotOperationID_; }
    bool isSpotRunning() const { return activeSpotOperationID_.has_value(); }
    // Shown when the running spot ends.
    void setDeferredVerificationWarning(const QString& text) { deferredVerificationWarning_ = text; }
    const std::optional<QString>& deferredVerificationWarning() const { return deferredVerificationWarning_; }

    // Whether a sent Apple Events spot gets its placement checked later (the timing-log build with a
    // passive check at hand).
    bool placementCheckRuns() const;
    // Checks the receipts' placement once the user is idle; returns at once. A failure warns on the
    // status line, or after the running spot when one runs. The completion runs on the main queue.
    void verifyAppleEventPassively(std::vector<LegacySpotReceipt> receipts, const PTSLSpotContext& context,
                                   ResultCompletion completion);

    // The clip-name code of a sound within its spot group: "" for the first use of its name in the
    // session, else the counter's number. Throws when the counter store fails.
    QString reserveSpotNameCode(const AudioRecord& record, const PTSLSpotContext& context);
    static bool confirmLegacyPTSLNoticeIfNeeded();
    static void resetLegacyPTSLNoticeForTesting();
    // The "Channel count doesn't match" text.
    static QString channelMismatchText(const QString& fileName, int recordChannels, int trackChannels);
    // Seconds of audio the send carries: the range, else the record's duration, shifted by a pitch that
    // does not keep the duration.
    static std::optional<double> audioDurationSeconds(const TransferRequest& request, const AudioRecord& record);

    SpotProgressPanelController& progressPanel() { return *progressPanel_; }
    const SpotFlowHooks& hooks() const { return hooks_; }
    SpotFailureReporter& failureReporter() { return *reporter_; }

    // Several selected Pro Tools tracks: the planned per-track sends, when that flow is present.
    // Without it the sound goes out as one send.
    std::function<void(const SpotArguments& arguments, const PTSLSpotContext& context, double contextDurationMs,
                       Completion completion)>
        runPlannedSpots;
    // The "Spot to New Track" answer of a track mismatch, when that flow is present.
    std::function<void(const std::vector<AudioRecord>& records, const std::shared_ptr<DiagnosticBatch>& batch)>
        spotToNewTracks;

private:
    struct Job;
    struct Send;
    void renderForSpotProTools(const std::shared_ptr<Job>& job);
    void contextCaptured(const std::shared_ptr<Job>& job, const std::exception_ptr& error,
                         const std::optional<PTSLSpotContext>& context);
    void assessMetadata(const std::shared_ptr<Job>& job);
    void decide(const std::shared_ptr<Job>& job, const std::vector<WAVMetadataIssue>& issues);
    void failJob(const std::shared_ptr<Job>& job, const std::exception_ptr& error);
    void reaperCaptured(const std::shared_ptr<Job>& job, const ReaperService::CaptureResult& result);
    void destinationResolved(const std::shared_ptr<Send>& send, const DragPreparationServices::Destination& result);
    void rendered(const std::shared_ptr<Send>& send, const std::optional<std::filesystem::path>& folder,
                  const std::filesystem::path& file);
    void failSend(const std::shared_ptr<Send>& send, const std::exception_ptr& error);
    void reportSpotFailure(const std::exception_ptr& error, const std::optional<std::filesystem::path>& prepared,
                           bool legacyAppleEventSpot, const std::optional<QString>& partialPlacementNotice);
    void activate(const QStringList& identifiers);
    void setStatus(const QString& text);
    void showError(const std::exception_ptr& error, const QString& context);
    void cancelStage();
    TransferDestinationMode destinationMode() const;

    SpotFlowServices services_;
    SpotFlowHooks hooks_;
    std::unique_ptr<SpotProgressPanelController> progressPanel_;
    std::unique_ptr<SpotFailureReporter> reporter_;
    std::optional<QString> activeSpotOperationID_;
    std::optional<QString> deferredVerificationWarning_;
    std::optional<MainQueue::Cancellable> spotStageWork_;
    std::map<QString, QString> spotNameCodesByGroup_;
};

}  // namespace lumeret
