/*
 * Turns a list of sounds, or the channel groups of one sound, into a chain of sends through
 * SpotFlow, where each next send starts from the completion of the one before. REAPER takes the
 * sounds one by one, several sounds for new Pro Tools tracks share one captured context, and
 * selected tracks get segments that are planned first and then sent by step. The DiagnosticBatch
 * travels along the chain, and its operation id names the operation that the endings close. The
 * commands check isSpotRunning before SpotCancellation::reset, so a refused command can't wipe a
 * cancel meant for the running one.
 */
#include "mainwindow/spot/SpotAllSelectedFlow.h"

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "mainwindow/spot/SpotFailureReporter.h"
#include "mainwindow/spot/SpotMessages.h"
#include "mainwindow/spot/SpotSegmentPlanning.h"
#include "platform/MainQueue.h"
#include "platform/text/Timestamp.h"
#include "protools/PTSLService.h"
#include "spot/SpotCancellation.h"
#include "transfer/PTSLError.h"
#include "transfer/render/TransferRenderer.h"

#include <QPointer>

#include <algorithm>
#include <set>

namespace lumeret {

namespace {

QStringList paths(const std::vector<AudioRecord>& records) {
    QStringList list;
    for (const AudioRecord& record : records) list << record.path;
    return list;
}

// One id per sound, made before the first send so that a failure can settle the sounds not yet
// sent as well. The id at position i belongs to records[i].
std::vector<QUuid> newChildIDs(std::size_t count) {
    std::vector<QUuid> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(QUuid::createUuid());
    return ids;
}

// The difference is unsigned, so started must be an earlier reading of the same clock; 2,500,000
// ns give 2.5.
double millisecondsSince(uint64_t started) {
    return static_cast<double>(monotonicNanoseconds() - started) / 1'000'000.0;
}

// An unknown count, 0 and 1 all give 1; a six-channel file gives 6.
int requestedChannels(const AudioRecord& record) {
    return record.channels && *record.channels >= 2 ? static_cast<int>(*record.channels) : 1;
}

// Whatever calls first wins; the rest are ignored.
SpotAllSelectedFlow::Completion once(SpotAllSelectedFlow::Completion completion) {
    // The flag is shared because std::function copies what it holds; with a plain bool, each copy
    // could fire once. It is set before the call, so a completion that leads back here is ignored
    // too.
    auto done = std::make_shared<bool>(false);
    return [done, completion = std::move(completion)](bool succeeded) {
        if (*done) return;
        *done = true;
        if (completion) completion(succeeded);
    };
}

}  // namespace

// State of one planned run, kept alive by the continuation of the segment in flight. Steps read
// the arguments by reference, so they must not change once the first segment is out.
struct SpotAllSelectedFlow::Run {
    PlannedRun arguments;
    // In send order, at most one per segment; a segment that failed adds none.
    std::vector<LegacySpotReceipt> receipts;
    // Fixed at the start from the context. It makes endRun ask for receipts even when none
    // arrived.
    bool appleEvents = false;
};

// The flow is held by plain reference and must outlive the use of this object. The other way round
// is covered: the two callbacks stored in the flow hold only a weak pointer. Installing them
// replaces whatever callbacks were there.
SpotAllSelectedFlow::SpotAllSelectedFlow(SpotFlow& flow, SpotFlowServices services, SpotFlowHooks hooks, QObject* parent)
    : QObject(parent), flow_(flow), services_(std::move(services)), hooks_(std::move(hooks)) {
    QPointer<SpotAllSelectedFlow> weak(this);
    // A single sound over several selected tracks: its channel groups go out as planned segments.
    flow_.runPlannedSpots = [weak](const SpotFlow::SpotArguments& a, const PTSLSpotContext& context, double durationMs,
                                   SpotFlow::Completion completion) {
        // The caller still gets its answer when this object is gone, so it isn't left waiting.
        if (!weak) {
            if (completion) completion(false);
            return;
        }
        std::map<qint64, std::vector<int>> selected;
        // The chosen channels go to the planner, keyed by record id, and leave the base request.
        // segmentRequest needs an empty base list to recognise a segment that covers the whole
        // file; with the list left in, it would name the channels every time. No entry in the map
        // means no choice was made.
        if (!a.request.channels.empty()) selected[a.record.id] = a.request.channels;
        TransferRequest base = a.request;
        base.channels.clear();
        weak->planned({a.record}, context, a.batch, {a.childID}, {{a.record.id, base}}, selected, durationMs,
                      std::move(completion));
    };
    // The mismatch report ends the current-track operation when it returns; the new tracks start after.
    flow_.spotToNewTracks = [weak](const std::vector<AudioRecord>& records,
                                   const std::shared_ptr<DiagnosticBatch>& batch) {
        MainQueue::post([weak, records, batch] {
            if (!weak || records.empty()) return;
            // A batch handed over is carried on, which keeps the new-track attempt under the same
            // operation id. The sounds get new child ids in either case.
            const auto package = batch ? batch
                                       : DiagnosticBatch::create(static_cast<int64_t>(records.size()),
                                                                 PTSLSpotDestination::newTrack, std::nullopt, 600);
            // This runs later than the post, so another spot may have started by now. The package
            // is then closed as cancelled instead of being left open.
            if (weak->flow_.isSpotRunning()) {
                package->finish(std::make_exception_ptr(DiagnosticFailure(
                    DiagnosticReason::cancelled, DiagnosticArea::transfer, DiagnosticStage::validate)));
                return;
            }
            weak->spotPackageToNewTracks(records, package, newChildIDs(records.size()));
        });
    };
}

void SpotAllSelectedFlow::setStatus(const QString& text) {
    if (hooks_.setStatus) hooks_.setStatus(text);
}

// Without a currentTarget service the answer is false, and the Pro Tools routes are taken.
bool SpotAllSelectedFlow::reaperIsTarget() const {
    return services_.currentTarget && services_.currentTarget() == SpotTarget::reaper;
}

// Sets no channel list. Planned runs add one per segment in segmentRequest; the other routes send
// the request as it is.
TransferRequest SpotAllSelectedFlow::wholeFileRequest(const AudioRecord& record) {
    TransferRequest request(std::filesystem::path(record.path.toStdString()));
    request.bitDepth = 24;
    request.pitchSemitones = 0;
    request.preservesPitchDuration = true;
    request.preparesMP3ForProTools = false;
    return request;
}

// Derives the request for one segment from the request for its sound. planned and step both call
// it, so the same input must give the same request in both places.
TransferRequest SpotAllSelectedFlow::segmentRequest(const TransferRequest& base, const PlannedSpotSegment& segment) {
    TransferRequest request = base;
    // An unknown count becomes 0, which no segment with channels can match, so its channels are
    // then listed explicitly.
    const int count = segment.record.channels ? static_cast<int>(*segment.record.channels) : 0;
    // An empty channel list stands for the whole file in its own order. For a stereo file {0, 1}
    // becomes empty, while {1, 0} fails at the first index and stays explicit. {0, 1} out of six
    // channels also stays explicit, because 2 is not 6.
    bool wholeInOrder = base.channels.empty() && static_cast<int>(segment.channels.size()) == count;
    for (std::size_t i = 0; wholeInOrder && i < segment.channels.size(); ++i) {
        wholeInOrder = segment.channels[i] == static_cast<int>(i);
    }
    request.channels = wholeInOrder ? std::vector<int>() : segment.channels;
    // At most one octave either way: 15 becomes 12.
    request.pitchSemitones = std::clamp(request.pitchSemitones, -12.0f, 12.0f);
    request.channelLabel.reset();
    // Names and count describe the whole source file, not the segment, because the channel list
    // holds indexes into that file.
    request.channelNames = segment.record.channelNames;
    request.sourceChannelCount = segment.record.channels;
    request.spotNameCode.reset();
    return request;
}

// placed is the index of the segment at hand, so 2 means that segments 0 and 1 went through before
// it. The text gives no number and says "may".
std::optional<QString> SpotAllSelectedFlow::plannedPartialNotice(std::size_t placed, const QString& samplePosition) {
    if (placed == 0) return std::nullopt;
    return QStringLiteral("One or more channel groups may already be present at sample ") + samplePosition +
           QStringLiteral(". Check every destination track before trying again; no automatic retry was sent.");
}

// Counts sounds, not channel groups: 1 gives "1 earlier sound was", 3 gives "3 earlier sounds
// were".
std::optional<QString> SpotAllSelectedFlow::packagePartialNotice(std::size_t placed, const QString& samplePosition) {
    if (placed == 0) return std::nullopt;
    return QString::number(placed) + QStringLiteral(" earlier sound") +
           (placed == 1 ? QStringLiteral(" was") : QStringLiteral("s were")) +
           QStringLiteral(" already placed on new tracks at sample ") + samplePosition +
           QStringLiteral(". No automatic retry was sent.");
}

// The singular needs exactly one segment sent without Apple Events; an Apple Event run has the
// plural even for one.
QString SpotAllSelectedFlow::plannedResultText(std::size_t segments, const QString& samplePosition, bool appleEvents) {
    return QStringLiteral("Spotted ") + QString::number(segments) + QStringLiteral(" channel group") +
           (segments == 1 && !appleEvents ? QString() : QStringLiteral("s")) + QStringLiteral(" at sample ") +
           samplePosition;
}

// ---- The commands

void SpotAllSelectedFlow::spotAllSelected(const std::vector<AudioRecord>& records, const QString& origin) {
    if (records.empty()) return;
    // The intent is recorded before any check for a running spot, so a command that is then
    // refused still leaves its entry. The returned id becomes the parent of the batch.
    const QString parentID = Diagnostics::commandIntent(QStringLiteral("spot_all"), origin, QStringLiteral("results"),
                                                        paths(records), QStringLiteral("current_track"));
    if (!reaperIsTarget()) {
        spotAllSelectedToCurrentTrack(records, parentID);
        return;
    }
    QPointer<SpotAllSelectedFlow> weak(this);
    SpotMessages::warnBeforeReaperOverlap(static_cast<int>(records.size()), [weak, records, parentID] {
        // Checked here and not before the warning, because another spot may have started while the
        // warning was up.
        if (!weak || weak->flow_.isSpotRunning()) return;
        if (weak->services_.ptsl) weak->services_.ptsl->noteUserSpotIntent();
        SpotCancellation::reset();
        auto batch = DiagnosticBatch::create(static_cast<int64_t>(records.size()), PTSLSpotDestination::currentTrack,
                                             parentID, 600);
        weak->spotSequentially(records, 0, PTSLSpotDestination::currentTrack, batch, newChildIDs(records.size()),
                               std::nullopt);
    }, hooks_.bringToFront);
}

void SpotAllSelectedFlow::spotAllSelectedNewTrack(const std::vector<AudioRecord>& records, const QString& origin) {
    if (records.empty()) return;
    const QString parentID = Diagnostics::commandIntent(QStringLiteral("spot_all"), origin, QStringLiteral("results"),
                                                        paths(records), QStringLiteral("new_track"));
    if (flow_.isSpotRunning()) return;
    if (services_.ptsl) services_.ptsl->noteUserSpotIntent();
    SpotCancellation::reset();
    auto batch =
        DiagnosticBatch::create(static_cast<int64_t>(records.size()), PTSLSpotDestination::newTrack, parentID, 600);
    const std::vector<QUuid> childIDs = newChildIDs(records.size());
    // The package route is for two or more sounds in Pro Tools. A single sound, or any number for
    // REAPER, goes through renderForSpot.
    if (records.size() > 1 && !reaperIsTarget()) {
        spotPackageToNewTracks(records, batch, childIDs);
        return;
    }
    spotSequentially(records, 0, PTSLSpotDestination::newTrack, batch, childIDs, std::nullopt);
}

// ---- Current tracks

void SpotAllSelectedFlow::spotAllSelectedToCurrentTrack(const std::vector<AudioRecord>& records,
                                                       const std::optional<QString>& parentID) {
    if (flow_.isSpotRunning()) return;
    if (services_.ptsl) services_.ptsl->noteUserSpotIntent();
    SpotCancellation::reset();
    auto batch = DiagnosticBatch::create(static_cast<int64_t>(records.size()), PTSLSpotDestination::currentTrack,
                                         parentID, 600);
    const QString operationID = batch->operation()->id();
    // Opened before the asynchronous cursor read, so the operation covers the wait as well. From
    // here each way out has to close it or hand it on.
    flow_.beginSpotOperation(operationID);
    const std::vector<QUuid> childIDs = newChildIDs(records.size());
    setStatus(SpotFlow::readingProToolsCursor);
    // Settles every sound with the same error, since nothing has been sent yet. It holds a raw
    // this, so it may run only at once or behind the weak check in the capture callback.
    auto fail = [this, batch, childIDs, operationID](const std::exception_ptr& error) {
        for (const QUuid& id : childIDs) batch->complete(id, error);
        flow_.failureReporter().reportSpotFailure(error, std::nullopt, false, std::nullopt);
        batch->finish();
        flow_.finishSpotOperation(operationID);
    };
    if (!services_.ptsl) {
        fail(std::make_exception_ptr(PTSLError::bridgeMissing()));
        return;
    }
    const bool includeSessionPath = services_.destinationMode &&
                                    services_.destinationMode() == TransferDestinationMode::proToolsSession;
    const uint64_t started = monotonicNanoseconds();
    QPointer<SpotAllSelectedFlow> weak(this);
    // A second result from the capture is dropped; otherwise the same sounds would be planned and
    // sent twice.
    auto handled = std::make_shared<bool>(false);
    services_.ptsl->captureSpotContext(
        PTSLSpotDestination::currentTrack, includeSessionPath, operationID,
        [weak, handled, records, batch, childIDs, operationID, started, fail](PTSLService::CaptureResult result) {
            if (!weak || *handled) return;
            *handled = true;
            if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
                if (SpotMessages::shouldOfferSpotToNewTrackAfterMissingSelection(
                        *error, PTSLSpotDestination::currentTrack, true)) {
                    // Batch and child ids pass untouched to the new-track route, which opens the
                    // same operation id again and reads the cursor for new tracks. No child may
                    // therefore be completed before the user has answered.
                    if (weak->flow_.failureReporter().confirmSpotToNewTrackAfterMissingSelection()) {
                        weak->spotPackageToNewTracks(records, batch, childIDs);
                        return;
                    }
                    for (const QUuid& id : childIDs) batch->complete(id, *error);
                    weak->flow_.finishSpotOperation(operationID);
                    weak->setStatus(SpotFlow::spotCancelled);
                    return;
                }
                fail(*error);
                return;
            }
            const PTSLSpotContext context = std::get<PTSLSpotContext>(result);
            // One sound with at most one selected track needs no channel split, so it takes the
            // single path with the context just read. One sound over three tracks, or two sounds
            // on one track, goes to planning.
            if (records.size() == 1 && context.selectedTracks.size() <= 1) {
                weak->spotSequentially(records, 0, PTSLSpotDestination::currentTrack, batch, childIDs, context);
                return;
            }
            std::map<qint64, TransferRequest> requests;
            for (const AudioRecord& record : records) requests.emplace(record.id, wholeFileRequest(record));
            QPointer<SpotAllSelectedFlow> again = weak;
            // The empty map says that no channels were picked for these sounds.
            weak->planned(records, context, batch, childIDs, std::move(requests), {}, millisecondsSince(started),
                          [again, operationID](bool) {
                              if (again) again->flow_.finishSpotOperation(operationID);
                          });
        });
}

// Has the planner match channels to tracks, then starts the run. The completion gets false when
// planning fails, and isn't called at all if this object is gone by the time the plan arrives.
void SpotAllSelectedFlow::planned(const std::vector<AudioRecord>& records, const PTSLSpotContext& context,
                                  const std::shared_ptr<DiagnosticBatch>& batch, const std::vector<QUuid>& childIDs,
                                  std::map<qint64, TransferRequest> requests,
                                  const std::map<qint64, std::vector<int>>& selectedChannels, double contextDurationMs,
                                  Completion completion) {
    QPointer<SpotAllSelectedFlow> weak(this);
    std::map<qint64, QUuid> children;
    // Ids are paired with sounds by position. A record listed twice keeps the later id.
    for (std::size_t i = 0; i < records.size() && i < childIDs.size(); ++i) children[records[i].id] = childIDs[i];
    SpotSegmentPlanning::planOffMainThread(
        records, context.selectedTracks, selectedChannels,
        [weak, records, context, batch, children, requests = std::move(requests), contextDurationMs,
         completion = once(std::move(completion))](SpotSegmentPlanning::Outcome outcome) mutable {
            if (!weak) return;
            if (outcome.error) {
                SpotFailureReporter& reporter = weak->flow_.failureReporter();
                // A mismatch message selects the spatial layout report, its absence the track
                // channel report. Either one receives the batch, which is not finished here.
                if (outcome.mismatchMessage) {
                    reporter.reportSpatialLayoutMismatch(*outcome.mismatchMessage, batch, std::nullopt, {});
                } else {
                    reporter.reportTrackChannelMismatch(records, context.selectedTracks, batch);
                }
                completion(false);
                return;
            }
            // Starts the renders for all segments before the first send. The request has to be
            // built just as step builds it, or the early render would be for something other than
            // what is sent. A sound without a request is skipped here and reported by step.
            for (const PlannedSpotSegment& segment : outcome.segments) {
                const auto base = requests.find(segment.record.id);
                if (base == requests.end() || !weak->services_.renderer) continue;
                const TransferRequest request = segmentRequest(base->second, segment);
                if (request.needsRender()) weak->services_.renderer->prerender(request);
            }
            PlannedRun run;
            run.segments = std::move(outcome.segments);
            // Moved only now, because the loop above still looks requests up in it.
            run.requests = std::move(requests);
            run.context = context;
            run.batch = batch;
            run.childIDs = children;
            run.contextDurationMs = contextDurationMs;
            run.completion = completion;
            weak->runPlannedSpots(std::move(run));
        },
        this);
}

// ---- The planned run

void SpotAllSelectedFlow::runPlannedSpots(PlannedRun arguments) {
    auto run = std::make_shared<Run>();
    // Has to be read before the arguments are moved into the run.
    run->appleEvents = arguments.context.usesLegacyAppleEvents();
    arguments.completion = once(std::move(arguments.completion));
    run->arguments = std::move(arguments);
    // An empty plan goes straight to endRun and succeeds with "Spotted 0 channel groups".
    step(run, 0);
}

// Sends one segment and returns; the result callback calls step again with the next index.
// Segments therefore never overlap, and a failure leaves the later ones unsent.
void SpotAllSelectedFlow::step(const std::shared_ptr<Run>& run, std::size_t index) {
    const PlannedRun& a = run->arguments;
    if (index >= a.segments.size()) {
        endRun(run);
        return;
    }
    const PlannedSpotSegment& segment = a.segments[index];
    const auto base = a.requests.find(segment.record.id);
    // A cancel between segments stops the run before the next send.
    if (base == a.requests.end() || SpotCancellation::isCancelled()) {
        // A lost sound is reported ahead of a cancel if both apply. With index 0 the report
        // carries no partial notice, as nothing has been sent.
        const std::exception_ptr error =
            base == a.requests.end()
                ? std::make_exception_ptr(PTSLError::execution(planLostSound))
                : std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::transfer,
                                                            DiagnosticStage::validate));
        if (a.batch) a.batch->finish(error);
        flow_.failureReporter().reportSpotFailure(error, std::nullopt, false,
                                                  plannedPartialNotice(index, a.context.samplePosition));
        a.completion(false);
        return;
    }
    // Only the target track is narrowed, in a copy. The cursor position stays the one captured for
    // the run, so all segments share the same sample.
    PTSLSpotContext context = a.context;
    context.selectedTrackID = segment.track.id;
    context.selectedTrackChannelCount = segment.track.channelCount;
    // Carries the receipt from one callback to the other. It counts only if it arrives before the
    // result, and is dropped if the segment fails.
    auto slot = std::make_shared<std::optional<LegacySpotReceipt>>();
    const auto child = a.childIDs.find(segment.record.id);

    // The batch is deliberately absent from the send: a sound may span several segments, so its
    // child is completed in endRun, after all of them have landed.
    SpotFlow::SendArguments send;
    send.request = segmentRequest(base->second, segment);
    send.record = segment.record;
    send.destination = PTSLSpotDestination::currentTrack;
    send.context = context;
    send.sourceRate = segment.record.sampleRate;
    send.requestedChannelCount = static_cast<int>(segment.channels.size());
    send.childID = child != a.childIDs.end() ? child->second : QUuid::createUuid();
    // endRun records the use once per sound; counted here, a sound split into three segments would
    // count three times.
    send.countUse = false;
    send.onLegacyReceipt = [slot](const LegacySpotReceipt& receipt) { *slot = receipt; };
    send.deferredLegacyVerification = run->appleEvents;
    // Each send carries the markers of the earlier receipts, so the third has up to two.
    for (const LegacySpotReceipt& receipt : run->receipts) send.legacyReservedMarkers << receipt.marker;
    send.plannedSegmentCount = static_cast<int>(a.segments.size());
    send.placementMode = a.placementMode;
    // With three segments only index 2 can be final, and only if the run itself ends its package.
    send.isFinalSendInPackage = a.isFinalSendInPackage && index + 1 == a.segments.size();
    // Told on every route, once any segment has landed.
    send.partialPlacementNotice = plannedPartialNotice(index, a.context.samplePosition);
    send.contextDurationMs = a.contextDurationMs;
    send.benchmarkEmitter = QStringLiteral("runPlannedSpots");
    QPointer<SpotAllSelectedFlow> weak(this);
    auto settled = std::make_shared<bool>(false);
    send.resultCompletion = [weak, run, index, slot, settled](const std::exception_ptr& error) {
        // A repeated result would send the next segment twice. If this object is gone, the run
        // simply stops.
        if (*settled || !weak) return;
        *settled = true;
        if (error) {
            if (run->arguments.batch) run->arguments.batch->finish(error);
            run->arguments.completion(false);
            return;
        }
        // Stored before the next step, which passes its marker on and may be the one that leads to
        // endRun's count.
        if (*slot) run->receipts.push_back(**slot);
        weak->step(run, index + 1);
    };
    flow_.proceedWithSpot(std::move(send));
}

void SpotAllSelectedFlow::endRun(const std::shared_ptr<Run>& run) {
    const PlannedRun& a = run->arguments;
    std::vector<AudioRecord> sounds;
    std::set<qint64> seen;
    for (const PlannedSpotSegment& segment : a.segments) {
        // Keeps each sound once, in order of first appearance: segments of sounds 7, 7 and 9 give
        // 7 and 9.
        if (seen.insert(segment.record.id).second) sounds.push_back(segment.record);
    }
    auto completeChildren = [&] {
        if (!a.batch) return;
        for (const AudioRecord& sound : sounds) {
            if (const auto child = a.childIDs.find(sound.id); child != a.childIDs.end()) a.batch->complete(child->second);
        }
    };
    // One receipt is enough to require all of them, and an Apple Event run requires them even if
    // none came. Three segments with two receipts end as unconfirmed. Without receipts or Apple
    // Events, the successful results of the sends suffice.
    if (!run->receipts.empty() || run->appleEvents) {
        // Placed only when every group has a receipt whose status passed.
        std::optional<QString> detail;
        if (run->receipts.size() != a.segments.size()) {
            detail = noReceipt;
        } else {
            for (const LegacySpotReceipt& receipt : run->receipts) {
                // The first non-zero status supplies the detail; later ones are not looked at.
                if (receipt.osStatus != 0) {
                    detail = QStringLiteral("Pro Tools returned OSStatus ") + QString::number(receipt.osStatus) +
                             QStringLiteral(" for one Apple Event.");
                    break;
                }
            }
        }
        if (detail) {
            // Leaves before the children are completed and before any use is recorded, because the
            // sounds may not be on the timeline.
            if (a.batch) a.batch->finish(std::make_exception_ptr(PTSLError::appleEventPlacementUnverified(*detail)));
            flow_.setDeferredVerificationWarning(unconfirmedWarning);
            a.completion(false);
            return;
        }
    }
    completeChildren();
    for (const AudioRecord& sound : sounds) {
        if (hooks_.recordUse) hooks_.recordUse(std::filesystem::path(sound.path.toStdString()));
    }
    setStatus(plannedResultText(a.segments.size(), a.context.samplePosition, run->appleEvents));
    a.completion(true);
}

// ---- One after another, and new tracks

void SpotAllSelectedFlow::spotSequentially(const std::vector<AudioRecord>& records, std::size_t index,
                                           PTSLSpotDestination destination,
                                           const std::shared_ptr<DiagnosticBatch>& batch,
                                           const std::vector<QUuid>& childIDs,
                                           const std::optional<PTSLSpotContext>& capturedContext) {
    // Sends callers that come here directly to the package route as well. Only the first index is
    // tested, so a chain never changes route midway.
    if (index == 0 && records.size() > 1 && destination == PTSLSpotDestination::newTrack && !reaperIsTarget()) {
        spotPackageToNewTracks(records, batch, childIDs);
        return;
    }
    const QString operationID = batch->operation()->id();
    if (index >= records.size()) {
        flow_.finishSpotOperation(operationID);
        return;
    }
    SpotFlow::SpotArguments arguments;
    arguments.request = wholeFileRequest(records[index]);
    arguments.record = records[index];
    arguments.destination = destination;
    arguments.batch = batch;
    // Not bounds-checked: childIDs must be at least as long as records.
    arguments.childID = childIDs[index];
    arguments.isFinalSendInPackage = index + 1 == records.size();
    arguments.capturedContext = capturedContext;
    QPointer<SpotAllSelectedFlow> weak(this);
    arguments.completion = once([weak, records, index, destination, batch, childIDs, capturedContext,
                                 operationID](bool succeeded) {
        // A cancel stops the chain even if the sound just sent succeeded. That sound stays placed;
        // the batch is finished and the operation closed without sending the rest.
        if (succeeded && !SpotCancellation::isCancelled()) {
            if (weak) weak->spotSequentially(records, index + 1, destination, batch, childIDs, capturedContext);
            return;
        }
        batch->finish();
        if (weak) weak->flow_.finishSpotOperation(operationID);
    });
    flow_.renderForSpot(std::move(arguments));
}

// Reads the cursor once for all the sounds, then lets sendPackage send them in turn. The batch
// must not be null, as its operation id is used at once.
void SpotAllSelectedFlow::spotPackageToNewTracks(const std::vector<AudioRecord>& records,
                                                 const std::shared_ptr<DiagnosticBatch>& batch,
                                                 const std::vector<QUuid>& childIDs) {
    const QString operationID = batch->operation()->id();
    flow_.beginSpotOperation(operationID);
    flow_.showSpotStage(SpotFlow::readingProToolsCursor, operationID);
    const uint64_t started = monotonicNanoseconds();
    QPointer<SpotAllSelectedFlow> weak(this);
    // Serves the service's answer and the missing-service case below, so both failures settle the
    // sounds in the same way.
    auto captured = [weak, records, batch, childIDs, operationID, started](PTSLService::CaptureResult result) {
        if (!weak) return;
        if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
            // Nothing has been sent at this point, so every sound gets the error.
            for (const QUuid& id : childIDs) batch->complete(id, *error);
            weak->flow_.failureReporter().reportSpotFailure(*error, std::nullopt, false, std::nullopt);
            batch->finish();
            weak->flow_.finishSpotOperation(operationID);
            return;
        }
        weak->sendPackage(records, 0, std::get<PTSLSpotContext>(result), batch, childIDs, millisecondsSince(started));
    };
    if (!services_.ptsl) {
        captured(std::make_exception_ptr(PTSLError::bridgeMissing()));
        return;
    }
    const bool includeSessionPath = services_.destinationMode &&
                                    services_.destinationMode() == TransferDestinationMode::proToolsSession;
    services_.ptsl->captureSpotContext(PTSLSpotDestination::newTrack, includeSessionPath, operationID, captured);
}

// Sends the sound at index and calls itself again from the completion. Every sound uses the same
// context, so all land at the same sample position.
void SpotAllSelectedFlow::sendPackage(const std::vector<AudioRecord>& records, std::size_t index,
                                      const PTSLSpotContext& context, const std::shared_ptr<DiagnosticBatch>& batch,
                                      const std::vector<QUuid>& childIDs, std::optional<double> contextDurationMs) {
    const QString operationID = batch->operation()->id();
    if (index >= records.size()) {
        flow_.finishSpotOperation(operationID);
        return;
    }
    SpotFlow::SendArguments send;
    send.request = wholeFileRequest(records[index]);
    send.record = records[index];
    send.destination = PTSLSpotDestination::newTrack;
    send.context = context;
    send.sourceRate = records[index].sampleRate;
    send.requestedChannelCount = requestedChannels(records[index]);
    // Here each sound is exactly one send, so the batch can go along, unlike in step.
    send.batch = batch;
    send.childID = childIDs[index];
    send.isFinalSendInPackage = index + 1 == records.size();
    // index equals the number of sounds already placed: a failure at index 2 reports 2 earlier
    // sounds.
    send.partialPlacementNotice = packagePartialNotice(index, context.samplePosition);
    // The cursor read is timed on the first send only. Later sounds are passed no value and report
    // 0, so the one read isn't counted again.
    send.contextDurationMs = contextDurationMs.value_or(0);
    send.benchmarkEmitter = QStringLiteral("sendPackageToNewTracks");
    QPointer<SpotAllSelectedFlow> weak(this);
    send.completion = once([weak, records, index, context, batch, childIDs, operationID](bool succeeded) {
        if (!weak) return;
        if (succeeded && !SpotCancellation::isCancelled()) {
            weak->sendPackage(records, index + 1, context, batch, childIDs, std::nullopt);
            return;
        }
        // Reached on failure and on cancel alike. Sounds already sent stay where they are, and the
        // remaining ones are not sent.
        batch->finish();
        weak->flow_.finishSpotOperation(operationID);
    });
    flow_.proceedWithSpot(std::move(send));
}

}  // namespace lumeret
