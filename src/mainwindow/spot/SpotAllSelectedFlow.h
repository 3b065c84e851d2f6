#pragma once

#include "catalogue/model/AudioRecord.h"
#include "mainwindow/spot/PlannedSpotSegment.h"
#include "mainwindow/spot/SpotFlow.h"
#include "protools/PTSLModel.h"
#include "protools/appleevents/SessionTextEDL.h"
#include "protools/engine/SpotPlacementMode.h"
#include "transfer/render/TransferRequest.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

class DiagnosticBatch;

// Several sounds, or the channel groups of one sound, in one spot operation: onto the selected Pro
// Tools tracks from one cursor read, onto new tracks from one cursor read, or one after another into
// REAPER. Runs on the main thread on top of the single spot; continuations hold the flow weakly.
class SpotAllSelectedFlow : public QObject {
public:
    using Completion = std::function<void(bool succeeded)>;

    static inline const QString planLostSound = QStringLiteral("A selected sound disappeared from the Spot plan.");
    static inline const QString noReceipt = QStringLiteral("A channel group has no placement receipt.");
    static inline const QString unconfirmedWarning =
        QStringLiteral("A Spot was sent but could not be confirmed. Check the Pro Tools timeline.");

    // Installs itself as the single spot's planned path.
    SpotAllSelectedFlow(SpotFlow& flow, SpotFlowServices services, SpotFlowHooks hooks, QObject* parent = nullptr);

    // The commands; origin as in the diagnostics' command intent.
    void spotAllSelected(const std::vector<AudioRecord>& records, const QString& origin);
    void spotAllSelectedNewTrack(const std::vector<AudioRecord>& records, const QString& origin);

    void spotAllSelectedToCurrentTrack(const std::vector<AudioRecord>& records, const std::optional<QString>& parentID);
    void spotSequentially(const std::vector<AudioRecord>& records, std::size_t index, PTSLSpotDestination destination,
                          const std::shared_ptr<DiagnosticBatch>& batch, const std::vector<QUuid>& childIDs,
                          const std::optional<PTSLSpotContext>& capturedContext);
    void spotPackageToNewTracks(const std::vector<AudioRecord>& records, const std::shared_ptr<DiagnosticBatch>& batch,
                                const std::vector<QUuid>& childIDs);

    struct PlannedRun {
        std::vector<PlannedSpotSegment> segments;
        std::map<qint64, TransferRequest> requests;
        PTSLSpotContext context;
        std::shared_ptr<DiagnosticBatch> batch;
        std::map<qint64, QUuid> childIDs;
        SpotPlacementMode placementMode = SpotPlacementMode::fullClip;
        bool isFinalSendInPackage = true;
        std::optional<double> contextDurationMs;
        Completion completion;
    };
    // Sends the segments one after another; completion once, unless the flow goes away mid-run.
    void runPlannedSpots(PlannedRun run);

    static TransferRequest wholeFileRequest(const AudioRecord& record);
    static TransferRequest segmentRequest(const TransferRequest& base, const PlannedSpotSegment& segment);
    // The notice of a failed send after `placed` earlier sends landed; none before the first landed.
    static std::optional<QString> plannedPartialNotice(std::size_t placed, const QString& samplePosition);
    static std::optional<QString> packagePartialNotice(std::size_t placed, const QString& samplePosition);
    static QString plannedResultText(std::size_t segments, const QString& samplePosition, bool appleEvents);

private:
    struct Run;
    void step(const std::shared_ptr<Run>& run, std::size_t index);
    void endRun(const std::shared_ptr<Run>& run);
    void planned(const std::vector<AudioRecord>& records, const PTSLSpotContext& context,
                 const std::shared_ptr<DiagnosticBatch>& batch, const std::vector<QUuid>& childIDs,
                 std::map<qint64, TransferRequest> requests, const std::map<qint64, std::vector<int>>& selectedChannels,
                 double contextDurationMs, Completion completion);
    void sendPackage(const std::vector<AudioRecord>& records, std::size_t index, const PTSLSpotContext& context,
                     const std::shared_ptr<DiagnosticBatch>& batch, const std::vector<QUuid>& childIDs,
                     std::optional<double> contextDurationMs);
    void setStatus(const QString& text);
    bool reaperIsTarget() const;

    SpotFlow& flow_;
    SpotFlowServices services_;
    SpotFlowHooks hooks_;
};

}  // namespace lumeret
