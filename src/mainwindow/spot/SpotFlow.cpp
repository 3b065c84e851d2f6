/*
 * Carries a single spot from the command to its result in Pro Tools or REAPER, as a chain of
 * callbacks on shared state. renderForSpot claims the active operation and creates a Job; the Pro
 * Tools branch reads the cursor, assesses metadata and decides between a planned multi-track run
 * and one Send, which is checked, rendered and sent. The REAPER branch captures, renders and spots
 * on the Job alone. Callbacks hold the flow weakly and the Job or Send strongly, so batch items
 * and completions are still answered when the flow is gone. One operation is active at a time, and
 * finishSpotOperation must release it before another can start.
 */
#include "mainwindow/spot/SpotFlow.h"

#include <QWidget>

#include "diagnostics/DiagnosticBatch.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/spot/SpotFailureReporter.h"
#include "mainwindow/spot/SpotMessages.h"
#include "mainwindow/spot/SpotMetadataAssessment.h"
#include "mainwindow/spot/SpotProgressPanelController.h"
#include "mainwindow/spot/SpotSendTexts.h"
#include "platform/HostActivity.h"
#include "platform/Preferences.h"
#include "platform/text/Timestamp.h"
#include "platform/ui/AlertPresenter.h"
#include "protools/PTSLService.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "protools/appleevents/PassiveVerification.h"
#include "spot/SpotCancellation.h"
#include "spot/SpotSpeedPreferences.h"
#include "spot/legacy/LegacySpotCounterStore.h"
#include "spot/timing/SpotBenchmarkLog.h"
#include "transfer/PTSLError.h"
#include "transfer/render/TransferRenderer.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

namespace lumeret {

namespace {

using Timing = SpotSpeedPreferences::ActivationTiming;
using Log = SpotBenchmarkLog::OperationLog;

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The shortest decimal text, whole numbers with ".0".
QString decimalText(double value) {
    // The shortest form of a double fits in 32 characters. A value of 2 becomes "2.0", 0.5 stays
    // "0.5", and a text with an exponent is left alone, because adding ".0" behind the exponent
    // would spoil the number.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

QString channelsText(const std::vector<int>& channels) {
    QStringList parts;
    for (int channel : channels) parts << QString::number(channel);
    return parts.join(QLatin1Char(','));
}

void recordTransfer(const QString& event, const DiagnosticDetails& details) {
    Diagnostics::store().record(event, QStringLiteral("transfer"), details);
}

std::exception_ptr cancelledFailure() {
    return std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::cancelled, DiagnosticArea::transfer, DiagnosticStage::validate));
}

double millisecondsSince(uint64_t started) {
    return static_cast<double>(monotonicNanoseconds() - started) / 1'000'000.0;
}

// Rates within 1 Hz count as equal, so 44100 against 44100.5 does not differ while 44100 against
// 48000 does. If either rate is unknown the answer is false.
bool rateDiffers(std::optional<double> source, std::optional<double> session) {
    return source && session && std::abs(*source - *session) > 1.0;
}

// The status text of a spot that landed while its source's metadata came along only in part, with its
// "metadata_partial" event recorded; none when nothing was lost.
std::optional<QString> metadataNotice(const std::vector<WAVMetadataIssue>& issues, PTSLSpotDestination destination,
                                      const std::filesystem::path& resource, bool transformed) {
    const auto feedback = SpotMetadataAssessment::metadataPartialFeedback(
        issues,
        destination == PTSLSpotDestination::newTrack ? QStringLiteral("spot_new") : QStringLiteral("spot_current"),
        pathText(resource), transformed);
    if (!feedback) return std::nullopt;
    Diagnostics::library(QStringLiteral("metadata_partial"), feedback->details);
    return feedback->notice;
}

// Chosen channels win over the record: one channel picked from a six-channel file asks for 1,
// while the same file with no choice asks for 6. An unknown count is treated as mono.
// proceedWithSpot compares the result with the selected track.
int requestedChannelCount(const TransferRequest& request, const AudioRecord& record) {
    if (!request.channels.empty()) return static_cast<int>(request.channels.size());
    if (record.channels && *record.channels >= 2) return static_cast<int>(*record.channels);
    return 1;
}

QString fileName(const AudioRecord& record) {
    return record.filename.isEmpty() ? QFileInfo(record.path).fileName() : record.filename;
}

// A standardised form for comparing file locations.
std::filesystem::path standardized(const std::filesystem::path& path) {
    // Makes the path absolute and folds "." and ".." by text alone, so the file need not exist,
    // and two links to one file still compare as different.
    return std::filesystem::absolute(path).lexically_normal();
}

// An Apple Events spot answers with a receipt: the audio was sent, its placement not yet checked.
bool hasLegacyReceipt(const PTSLService::BridgeResult& result) { return result.legacyReceipt.has_value(); }

// Accepted once, the legacy notice stays away until the application quits.
std::atomic<bool> legacyNoticeAccepted {false};

}  // namespace

// One spot from the entry to the hand-over to a send. Held by the continuations.
struct SpotFlow::Job {
    // A new-track retry copies the whole Job. The copied settle shares its once-only flag with the
    // first one, so the two jobs together report a single outcome.
    SpotArguments arguments;
    QString operationID;
    Completion settle;
    uint64_t started = 0;
    // Set when Pro Tools was already brought forward at the start of the spot, so that the send
    // need not do it again.
    bool activatedAtKeypress = false;
    std::optional<PTSLSpotContext> context;
    double contextDurationMs = 0;
    std::optional<ReaperSpotContext> reaperContext;

    // The window went away before the spot reached the host: the item ends as cancelled.
    void abandon() {
        // The batch item is completed before settle, because settle may lead to the operation
        // being closed.
        if (arguments.batch) arguments.batch->complete(arguments.childID, cancelledFailure());
        settle(false);
    }
};

// One send to Pro Tools, from the folder lookup to the result.
struct SpotFlow::Send {
    SendArguments arguments;
    // The request for the whole spot, with its pitch clamped and the session rate filled in.
    // effective starts as a copy and may then receive the fill range and a name code. A retry on a
    // new track starts again from prepared, so it does not inherit either.
    TransferRequest prepared {std::filesystem::path()};
    TransferRequest effective {std::filesystem::path()};
    // Empty when no code was reserved; an empty text inside it is a real code, the one for the
    // first use of a name.
    std::optional<QString> nameCode;
    bool codeInFileName = false;
    Timing timing = Timing::beforeSend;
    std::shared_ptr<Log> log;
    bool renderFolderChosen = false;
    // The operation that was active when the render was ready.
    std::optional<QString> activeAtRender;

    // Answers everyone waiting on this send without telling the user, so callers show their own
    // message first. The batch comes first, since the completion may finish the operation it
    // belongs to.
    void end(const std::exception_ptr& error) {
        if (arguments.batch) arguments.batch->complete(arguments.childID, error);
        if (arguments.resultCompletion) arguments.resultCompletion(error);
        if (arguments.completion) arguments.completion(!error);
    }
};

SpotFlow::SpotFlow(SpotFlowServices services, SpotFlowHooks hooks, QObject* parent)
    : QObject(parent), services_(std::move(services)), hooks_(std::move(hooks)) {
    // The fallback is put in place before the progress panel is created, so the panel and activate
    // share one HostActivity object.
    if (!services_.activity) services_.activity = std::make_shared<HostActivity>();
    progressPanel_ = std::make_unique<SpotProgressPanelController>(services_.progressTargetIsFrontmost, services_.activity);
    // The reporter's hooks test this pointer each time they run and do nothing once the flow is
    // gone.
    QPointer<SpotFlow> weak(this);
    SpotFailureReporter::Hooks reporterHooks;
    reporterHooks.cancelStageMessage = [weak] {
        if (weak) weak->cancelStage();
    };
    reporterHooks.endProgress = [weak] {
        // Ends the card of whichever operation is active when the report is made, not of one fixed
        // when the hook was set up.
        if (weak && weak->activeSpotOperationID_) weak->progressPanel_->end(*weak->activeSpotOperationID_);
    };
    reporterHooks.bringToFront = [weak] {
        if (weak && weak->hooks_.bringToFront) weak->hooks_.bringToFront();
    };
    reporterHooks.setStatus = [weak](const QString& text) {
        if (weak) weak->setStatus(text);
    };
    reporterHooks.showError = [weak](const std::exception_ptr& error, const QString& context) {
        if (weak) weak->showError(error, context);
    };
    reporterHooks.openDragPanel = [weak](const std::filesystem::path& file) {
        if (weak && weak->hooks_.openDragPanel) weak->hooks_.openDragPanel(file);
    };
    reporterHooks.finishSpotOperation = [weak](const QString& id) {
        if (weak) weak->finishSpotOperation(id);
    };
    reporterHooks.mayHavePlacedAudio = [](const std::exception_ptr& error) {
        return SpotCancellation::mayHavePlacedAudio(error);
    };
    reporterHooks.spotToNewTracks = [weak](const std::vector<AudioRecord>& records,
                                           const std::shared_ptr<DiagnosticBatch>& batch) {
        if (weak && weak->spotToNewTracks) weak->spotToNewTracks(records, batch);
    };
    reporter_ = std::make_unique<SpotFailureReporter>(std::move(reporterHooks));
}

SpotFlow::~SpotFlow() { cancelStage(); }

void SpotFlow::setStatus(const QString& text) {
    if (hooks_.setStatus) hooks_.setStatus(text);
}

void SpotFlow::showError(const std::exception_ptr& error, const QString& context) {
    if (hooks_.showError) hooks_.showError(error, context);
}

void SpotFlow::activate(const QStringList& identifiers) { SpotMessages::activate(*services_.activity, identifiers); }

// Withdraws the delayed stage text. It must run before a final status is written, or the pending
// "reading" or "sending" text could overwrite it.
void SpotFlow::cancelStage() {
    if (spotStageWork_) spotStageWork_->cancel();
    spotStageWork_.reset();
}

TransferDestinationMode SpotFlow::destinationMode() const {
    return services_.destinationMode ? services_.destinationMode() : TransferDestinationMode::normal;
}

void SpotFlow::reportSpotFailure(const std::exception_ptr& error, const std::optional<std::filesystem::path>& prepared,
                                 bool legacyAppleEventSpot, const std::optional<QString>& partialPlacementNotice) {
    reporter_->reportSpotFailure(error, prepared, legacyAppleEventSpot, partialPlacementNotice);
}

// ---- Commands and the single spot

TransferRequest SpotFlow::spotRequest(const std::optional<TransferRequest>& loaded, const AudioRecord& record) {
    const std::filesystem::path file(record.path.toStdString());
    // The player's pitch, range and channels apply only if it holds this very file. For any other
    // file a plain request is built, otherwise the settings of one sound would be used on another.
    if (loaded && standardized(loaded->sourceURL) == standardized(file)) return *loaded;
    return TransferRequest(file);
}

void SpotFlow::spotRecord(const AudioRecord& record, PTSLSpotDestination destination, const QString& origin,
                          SpotPlacementMode placementMode, Completion onSettled) {
    const std::optional<TransferRequest> loaded = hooks_.playerRequest ? hooks_.playerRequest(record) : std::nullopt;
    SpotArguments arguments;
    arguments.request = spotRequest(loaded, record);
    arguments.record = record;
    arguments.destination = destination;
    // While another spot is active its status stays in place, since renderForSpot is about to
    // refuse this one.
    if (!activeSpotOperationID_) setStatus(QStringLiteral("Spotting ") + fileName(record) + QStringLiteral("…"));
    arguments.parentID = Diagnostics::commandIntent(
        QStringLiteral("spot"), origin, origin == QLatin1String("pinned") ? QStringLiteral("other") : QStringLiteral("results"),
        {record.path}, rawValue(destination));
    arguments.onSettled = std::move(onSettled);
    arguments.placementMode = placementMode;
    renderForSpot(std::move(arguments));
}

// Entry for a single sound, for each sound of a larger batch and for the retry after a channel
// mismatch. A call without a batch starts an operation of its own; a call with one joins the
// operation whose id the batch carries. It claims the active id, wraps the caller's callbacks into
// one settle and then branches by target.
void SpotFlow::renderForSpot(SpotArguments arguments) {
    if (!arguments.batch) {
        // A spot without a batch always means a new operation, so it is refused while one is
        // active. The running spot's status and progress card are left untouched.
        if (activeSpotOperationID_) {
            if (arguments.onSettled) arguments.onSettled(false);
            return;
        }
        if (services_.ptsl) services_.ptsl->noteUserSpotIntent();
        // Clears a cancel left over from an earlier spot, which would otherwise stop this one at
        // once. Calls that bring a batch skip this, so a cancel made during a package still
        // reaches its remaining sounds.
        SpotCancellation::reset();
        arguments.batch = DiagnosticBatch::create(1, arguments.destination, arguments.parentID, 600);
    }
    const QString operationID = arguments.batch->operation()->id();
    // Sounds of the active batch have the same operation id and pass. A batch of another operation
    // is finished as cancelled as a whole, so that none of its items stays open.
    if (activeSpotOperationID_ && *activeSpotOperationID_ != operationID) {
        arguments.batch->finish(cancelledFailure());
        setStatus(alreadyInProgress);
        if (arguments.onSettled) arguments.onSettled(false);
        return;
    }
    activeSpotOperationID_ = operationID;
    setStatus(QStringLiteral("Spotting ") + fileName(arguments.record) + QStringLiteral("…"));
    const std::optional<SpotTarget> target = services_.currentTarget ? services_.currentTarget() : std::nullopt;
    // Only an explicit REAPER target takes that branch; no known target means Pro Tools.
    const bool reaper = target == SpotTarget::reaper;
    if (!reaper) progressPanel_->begin(operationID);

    auto job = std::make_shared<Job>();
    job->operationID = operationID;
    // Exactly once, whoever calls it first.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    QPointer<SpotFlow> weak(this);
    // The callbacks are copied before the arguments are moved into the job below. With a
    // completion, its owner decides when the operation ends; without one the flow ends it here.
    // onSettled runs last, so when the flow ended the operation itself, a listener can start the
    // next spot from inside the call.
    job->settle = [weak, settled, operationID, completion = arguments.completion,
                   onSettled = arguments.onSettled](bool succeeded) {
        if (settled->exchange(true)) return;
        if (completion) {
            completion(succeeded);
        } else if (weak) {
            weak->finishSpotOperation(operationID);
        }
        if (onSettled) onSettled(succeeded);
    };
    job->arguments = std::move(arguments);
    // Refers into the job, not to the moved-from parameter, and stays valid as long as the job is
    // held.
    const SpotArguments& a = job->arguments;

    recordTransfer(QStringLiteral("spot_requested"),
                   {{QStringLiteral("path"), pathText(a.request.sourceURL)},
                    {QStringLiteral("operation_id"), operationID},
                    {QStringLiteral("child_id"), a.childID.toString(QUuid::WithoutBraces)},
                    {QStringLiteral("destination"), rawValue(a.destination)},
                    {QStringLiteral("destination_mode"), rawValue(destinationMode())},
                    {QStringLiteral("pitch"), decimalText(a.request.pitchSemitones)},
                    {QStringLiteral("channels"), channelsText(a.request.channels)},
                    {QStringLiteral("has_range"), boolText(a.request.range.has_value())},
                    {QStringLiteral("target"), reaper ? QStringLiteral("reaper") : QStringLiteral("proTools")}});

    if (!reaper) {
        renderForSpotProTools(job);
        return;
    }
    // Checked before the cursor is read, so nothing is asked of REAPER and nothing is rendered for
    // a request it cannot take.
    if (a.placementMode == SpotPlacementMode::fillSelection) {
        // Nothing failed in a host: the user is told the reason itself, not a Pro Tools support issue.
        a.batch->complete(a.childID, std::make_exception_ptr(PTSLError::execution(fillSelectionNeedsProTools)));
        setStatus(fillSelectionNeedsProTools);
        if (hooks_.bringToFront) hooks_.bringToFront();
        AlertRequest alert;
        alert.messageText = fillSelectionNeedsProTools;
        alert.buttons = {QStringLiteral("OK")};
        alert.style = AlertStyle::informational;
        AlertPresenter::shared().runModal(alert);
        job->settle(false);
        return;
    }
    setStatus(readingReaperCursor);
    if (!services_.reaperCapture) {
        reaperCaptured(job, std::make_exception_ptr(PTSLError::execution(QStringLiteral("Reaper is not available."))));
        return;
    }
    // The callback keeps the job alive but not the flow. If the flow has gone, abandon still
    // closes the batch item and settles.
    services_.reaperCapture(a.destination, operationID, [weak, job](const ReaperService::CaptureResult& result) {
        if (!weak) {
            job->abandon();
            return;
        }
        weak->reaperCaptured(job, result);
    });
}

// ---- The later placement check of Apple Events spots

bool SpotFlow::placementCheckRuns() const {
    return services_.passiveVerification && SpotBenchmarkLog::isBenchmarkBuild();
}

// Checks already sent clips later, without holding up the spot. Success only closes the log and
// calls the completion; a failure is logged and recorded, and gives a warning naming the sample
// position. The completion then receives the error, so a batch item waiting for the check can be
// closed with it.
void SpotFlow::verifyAppleEventPassively(std::vector<LegacySpotReceipt> receipts, const PTSLSpotContext& context,
                                         ResultCompletion completion) {
    auto log = std::make_shared<SpotBenchmarkLog::OperationLog>(
        SpotBenchmarkLog::Operation::multiTrackGroup,
        QString::number(context.hostMajorVersion) + QLatin1Char('.') + QString::number(context.hostMinorVersion));
    QPointer<SpotFlow> weak(this);
    auto finished = [weak, log, samplePosition = context.samplePosition,
                     completion = std::move(completion)](const std::exception_ptr& error) {
        if (!error) {
            log->finish(SpotBenchmarkLog::Outcome::success);
            if (completion) completion(nullptr);
            return;
        }
        log->recordFailure(error, false);
        log->finish(SpotBenchmarkLog::Outcome::failure);
        Diagnostics::library(QStringLiteral("ptsl_spot_verification_unavailable"),
                             {{QStringLiteral("reason_code"), QStringLiteral("apple_event_placement_unverified")}});
        const QString warning = SpotSendTexts::unverifiedPlacementWarning(samplePosition);
        if (weak) {
            // While a spot is active its own status matters more, so the warning is kept and
            // finishSpotOperation shows it afterwards. Only one is kept: a later warning replaces
            // an earlier one.
            if (weak->activeSpotOperationID_) {
                weak->deferredVerificationWarning_ = warning;
            } else {
                weak->setStatus(warning);
            }
        }
        if (completion) completion(error);
    };
    if (!services_.passiveVerification) {
        // Posted instead of called directly, so the completion does not run before this method has
        // returned to its caller.
        MainQueue::post([finished] {
            finished(std::make_exception_ptr(
                PTSLError::appleEventPlacementUnverified(QStringLiteral("No placement check is available."))));
        });
        return;
    }
    // The log is captured by both callbacks, which keeps it alive until the check has answered.
    services_.passiveVerification->verifyLegacySpotGroupPassively(
        std::move(receipts), context,
        [log](double milliseconds) { log->record(SpotBenchmarkLog::Phase::verifyPlacement, milliseconds); },
        std::move(finished));
}

// Releases the active operation. A call with another id, or a second call with the same one,
// returns at once, so a late callback from an older spot cannot end the current one.
void SpotFlow::finishSpotOperation(const QString& operationID) {
    if (!activeSpotOperationID_ || *activeSpotOperationID_ != operationID) return;
    cancelStage();
    progressPanel_->end(operationID);
    activeSpotOperationID_.reset();
    if (services_.ptsl) services_.ptsl->setUserSpotInFlight(false);
    SpotCancellation::reset();
    // Shown last, after the stage text was withdrawn and the id released, so that it remains as
    // the final status.
    if (deferredVerificationWarning_) {
        setStatus(*deferredVerificationWarning_);
        deferredVerificationWarning_.reset();
    }
}

void SpotFlow::beginSpotOperation(const QString& operationID) {
    activeSpotOperationID_ = operationID;
    progressPanel_->begin(operationID);
}

// Shows a stage only if it lasts longer than the delay, so quick steps do not make the status
// flicker. At most one text is pending: a new stage replaces the last. The id is compared again
// when the timer fires, because the operation may have ended or changed by then.
void SpotFlow::showSpotStage(const QString& text, const QString& operationID) {
    cancelStage();
    QPointer<SpotFlow> weak(this);
    spotStageWork_ = MainQueue::postAfter(std::chrono::milliseconds(stageDelayMs), [weak, text, operationID] {
        if (weak && weak->activeSpotOperationID_ == operationID) weak->setStatus(text);
    });
}

// ---- The Pro Tools branch

void SpotFlow::renderForSpotProTools(const std::shared_ptr<Job>& job) {
    const SpotArguments& a = job->arguments;
    if (activeSpotOperationID_) showSpotStage(readingProToolsCursor, *activeSpotOperationID_);
    job->started = monotonicNanoseconds();
    // Starts the render while the cursor is still being read, to shorten the wait. A fill is left
    // out, because its range is worked out from the Pro Tools selection, which is not known yet.
    if (a.placementMode == SpotPlacementMode::fullClip && a.request.needsRender() && services_.renderer) {
        services_.renderer->prerender(a.request);
    }
    job->activatedAtKeypress = false;
    const Preferences& preferences = services_.preferences ? *services_.preferences : Preferences::standard();
    if (SpotSpeedPreferences::activationTiming(preferences) == Timing::keypress && services_.ptsl) {
        const auto entry = services_.ptsl->sessionDirectory().entry();
        // The version comes from the session directory's entry, since the context has not been
        // captured yet. Only the major version is compared here, so a 2025.3 host passes as well;
        // decide makes the finer distinction once the context is there.
        if (entry && entry->hostMajorVersion >= 2025) {
            activate(SpotMessages::proToolsIdentifiers);
            job->activatedAtKeypress = true;
        }
    }
    // A context captured by the caller is used as it is, with a duration of 0 because no time was
    // spent on it here.
    if (a.capturedContext) {
        job->context = a.capturedContext;
        job->contextDurationMs = 0;
        assessMetadata(job);
        return;
    }
    if (!services_.ptsl) {
        contextCaptured(job, std::make_exception_ptr(PTSLError::bridgeMissing()), std::nullopt);
        return;
    }
    // The session path is asked for only when files are to go into the session's own folder.
    const bool includeSessionPath = destinationMode() == TransferDestinationMode::proToolsSession;
    QPointer<SpotFlow> weak(this);
    services_.ptsl->captureSpotContext(
        a.destination, includeSessionPath, job->operationID, [weak, job](PTSLService::CaptureResult result) {
            // The window went away while Pro Tools was read: the spot still settles, once.
            if (!weak) {
                job->abandon();
                return;
            }
            if (const auto* context = std::get_if<PTSLSpotContext>(&result)) {
                weak->contextCaptured(job, nullptr, *context);
            } else {
                weak->contextCaptured(job, std::get<std::exception_ptr>(result), std::nullopt);
            }
        });
}

// Prepares a retry on a new track. The captured context and the metadata issues belong to the old
// destination, so both are dropped and read again. A fill needs an existing selection on a track,
// so the retry places the full clip.
void SpotFlow::acceptSpotToNewTrackRecovery(const SpotArguments& failed,
                                            const std::function<void(SpotArguments retry)>& dispatch) {
    SpotArguments retry = failed;
    retry.destination = PTSLSpotDestination::newTrack;
    retry.placementMode = SpotPlacementMode::fullClip;
    retry.capturedContext.reset();
    retry.preassessedMetadataIssues.reset();
    dispatch(std::move(retry));
}

// Exactly one of error and context is expected. A context moves the job on to the metadata check;
// an error either leads to the offer of a new track or ends the job.
void SpotFlow::contextCaptured(const std::shared_ptr<Job>& job, const std::exception_ptr& error,
                               const std::optional<PTSLSpotContext>& context) {
    const SpotArguments& a = job->arguments;
    if (context) {
        job->context = context;
        job->contextDurationMs = millisecondsSince(job->started);
        assessMetadata(job);
        return;
    }
    const bool offer = SpotMessages::shouldOfferSpotToNewTrackAfterMissingSelection(
        error, a.destination, a.placementMode == SpotPlacementMode::fullClip);
    // Offered only when the batch expects a single sound. In a larger package the question would
    // come up for one item while the others have their own destination.
    if (offer && a.batch && a.batch->expected() <= 1) {
        if (reporter_->confirmSpotToNewTrackAfterMissingSelection()) {
            // The reporter ended the progress card before it asked, so it has to be started again
            // for the retry.
            if (activeSpotOperationID_) progressPanel_->begin(*activeSpotOperationID_);
            // The copy keeps the batch, child id and settle, so the retry reports as the same
            // spot. The dispatch below runs synchronously, which is why capturing this is enough
            // there.
            auto retry = std::make_shared<Job>(*job);
            retry->context.reset();
            acceptSpotToNewTrackRecovery(job->arguments, [this, retry](SpotArguments arguments) {
                retry->arguments = std::move(arguments);
                renderForSpotProTools(retry);
            });
            return;
        }
        a.batch->complete(a.childID, error);
        job->settle(false);
        setStatus(spotCancelled);
        return;
    }
    if (a.batch) a.batch->complete(a.childID, error);
    reportSpotFailure(error, std::nullopt, false, std::nullopt);
    job->settle(false);
}

// Passes the job to decide with the source's metadata issues. Issues the caller has already found
// are used directly, as after a channel mismatch, where the file has not changed since.
void SpotFlow::assessMetadata(const std::shared_ptr<Job>& job) {
    QPointer<SpotFlow> weak(this);
    auto next = [weak, job](std::vector<WAVMetadataIssue> issues) {
        if (!weak) {
            job->abandon();
            return;
        }
        weak->decide(job, issues);
    };
    if (job->arguments.preassessedMetadataIssues) {
        next(*job->arguments.preassessedMetadataIssues);
        return;
    }
    // Sources that are not assessed answer after the same hop, with no issues.
    SpotMetadataAssessment::inspectSpotMetadataForTransfer(job->arguments.request.sourceURL, job->arguments.destination,
                                                           std::move(next));
}

void SpotFlow::failJob(const std::shared_ptr<Job>& job, const std::exception_ptr& error) {
    if (job->arguments.batch) job->arguments.batch->complete(job->arguments.childID, error);
    reportSpotFailure(error, std::nullopt, false, std::nullopt);
    job->settle(false);
}

// Last choice before a send: refuse a fill on a new track, hand several selected tracks to the
// planned run, or build one send. It requires job->context to be set, which each path into
// assessMetadata has done.
void SpotFlow::decide(const std::shared_ptr<Job>& job, const std::vector<WAVMetadataIssue>& issues) {
    const SpotArguments& a = job->arguments;
    const PTSLSpotContext& context = *job->context;
    if (a.placementMode == SpotPlacementMode::fillSelection && a.destination == PTSLSpotDestination::newTrack) {
        failJob(job, std::make_exception_ptr(PTSLError::execution(fillSelectionNeedsTrack)));
        return;
    }
    // With two or more selected tracks one file may have to be split over them, which the planned
    // run works out. With none or one, or without a planner, a single send follows.
    if (a.destination == PTSLSpotDestination::currentTrack && context.selectedTracks.size() >= 2 && runPlannedSpots) {
        // The planned sends carry no issues of their own: the whole sound's notice follows the run's result.
        QPointer<SpotFlow> weak(this);
        const bool transformed = a.request.needsRender() || rateDiffers(a.record.sampleRate, context.sessionSampleRate);
        runPlannedSpots(a, context, job->contextDurationMs,
                        [weak, issues, destination = a.destination, source = a.request.sourceURL, transformed,
                         settle = job->settle](bool succeeded) {
                            if (succeeded && weak) {
                                const auto notice = metadataNotice(issues, destination, source, transformed);
                                if (notice) weak->setStatus(*notice);
                            }
                            settle(succeeded);
                        });
        return;
    }
    SendArguments send;
    send.request = a.request;
    send.record = a.record;
    send.destination = a.destination;
    send.context = context;
    send.sourceRate = a.record.sampleRate;
    send.requestedChannelCount = requestedChannelCount(a.request, a.record);
    send.batch = a.batch;
    send.childID = a.childID;
    // settle is the send's completion, so whichever way the send ends, the job is settled through
    // it.
    send.completion = job->settle;
    send.placementMode = a.placementMode;
    send.isFinalSendInPackage = a.isFinalSendInPackage;
    send.contextDurationMs = job->contextDurationMs;
    // A host between 2025.0 and 2025.6 may have been activated at the key press, yet is still an
    // older host here. For 2025.3 the flag becomes false, and the send brings Pro Tools forward
    // again after the notice it may show.
    send.alreadyActivated = job->activatedAtKeypress && !context.isBefore2025_6();
    send.metadataIssues = issues;
    proceedWithSpot(std::move(send));
}

// ---- One send to Pro Tools

bool SpotFlow::confirmLegacyPTSLNoticeIfNeeded() {
    // Asks at most until the first Continue. Cancel is not remembered, so the next spot on such a
    // host asks again.
    if (legacyNoticeAccepted) return true;
    AlertRequest alert;
    alert.messageText = SpotSendTexts::legacyNoticeTitle;
    alert.informativeText = SpotSendTexts::legacyNoticeText;
    alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    if (AlertPresenter::shared().runModal(alert) != AlertPresenter::firstButtonReturn) return false;
    legacyNoticeAccepted = true;
    return true;
}

void SpotFlow::resetLegacyPTSLNoticeForTesting() { legacyNoticeAccepted = false; }

QString SpotFlow::channelMismatchText(const QString& name, int recordChannels, int trackChannels) {
    auto channels = [](int count) {
        return QString::number(count) + (count == 1 ? QStringLiteral(" channel") : QStringLiteral(" channels"));
    };
    return name + QStringLiteral(" has ") + channels(recordChannels) +
           QStringLiteral(", but the selected Pro Tools track has ") + channels(trackChannels) +
           QStringLiteral(". Spotting here would not match the track's format.");
}

// Length of the audio as it will be placed, for the host request. A range from 2 s to 6 s gives 4
// s, whatever the record says. Pitch changes it unless the duration is preserved: +12 semitones
// multiplies by 2^-1 and gives 2 s, -12 gives 8 s. With neither a range nor a known duration the
// result is empty.
std::optional<double> SpotFlow::audioDurationSeconds(const TransferRequest& request, const AudioRecord& record) {
    std::optional<double> duration;
    if (request.range) {
        duration = request.range->upper - request.range->lower;
    } else if (record.duration) {
        duration = *record.duration;
    }
    if (duration && isPitchRequested(request.pitchSemitones) && !request.preservesPitchDuration) {
        *duration *= std::pow(2.0, -static_cast<double>(request.pitchSemitones) / 12.0);
    }
    return duration;
}

// Gives a sound a number that tells its repeated uses in one session apart. The session is
// identified by its audio folder, else its name, else its id. The first reservation of a source
// name yields an empty code, the second "2", the third "3". It can throw, so callers wrap it.
QString SpotFlow::reserveSpotNameCode(const AudioRecord& record, const PTSLSpotContext& context) {
    QString sessionKey;
    if (context.sessionAudioFilesDirectory) {
        sessionKey = pathText(standardized(*context.sessionAudioFilesDirectory));
    } else if (context.sessionName) {
        sessionKey = QStringLiteral("project-name:") + *context.sessionName;
    } else {
        sessionKey = context.sessionID;
    }
    QString group;
    if (context.diagnosticOperationID) {
        group = *context.diagnosticOperationID;
    } else if (activeSpotOperationID_) {
        group = *activeSpotOperationID_;
    } else {
        group = context.sessionID + QLatin1Char(':') + context.samplePosition;
    }
    // Group and record id make the key, so asking again for the same sound in the same operation
    // returns the same code and uses up no further number. The zero character cannot occur in a
    // path, which keeps the session part from running into the group.
    const QString key = sessionKey + QChar(0) + group + QLatin1Char(':') + QString::number(record.id);
    if (const auto found = spotNameCodesByGroup_.find(key); found != spotNameCodesByGroup_.end()) return found->second;
    const QString sourceName = QFileInfo(record.path).completeBaseName();
    const int64_t number = LegacySpotCounterStore::reserve(sessionKey, sourceName);
    const QString code = number == 1 ? QString() : QString::number(number);
    // Bounds the cache by emptying it at 512 entries. A sound asked for again after that is given
    // a fresh number.
    if (spotNameCodesByGroup_.size() >= 512) spotNameCodesByGroup_.clear();
    spotNameCodesByGroup_[key] = code;
    return code;
}

// The common end of a send that fails before the host has it: log, batch, user, then the
// callbacks. send->log has to exist, so it can be used only after proceedWithSpot has created the
// log. No prepared file is passed, so the report offers no drag.
void SpotFlow::failSend(const std::shared_ptr<Send>& send, const std::exception_ptr& error) {
    send->log->recordFailure(error, false);
    send->log->finish(SpotBenchmarkLog::Outcome::failure);
    if (send->arguments.batch) send->arguments.batch->complete(send->arguments.childID, error);
    reportSpotFailure(error, std::nullopt, false, std::nullopt);
    if (send->arguments.resultCompletion) send->arguments.resultCompletion(error);
    if (send->arguments.completion) send->arguments.completion(false);
}

// Prepares and checks one send: clamp the pitch, ask about older hosts, work out a fill, reserve a
// name, compare channel counts, activate Pro Tools and look up the folder. All that can refuse the
// spot comes before the render, so a refusal costs no rendering. It continues in
// destinationResolved.
void SpotFlow::proceedWithSpot(SendArguments arguments) {
    auto send = std::make_shared<Send>();
    send->arguments = std::move(arguments);
    const SendArguments& a = send->arguments;
    const PTSLSpotContext& context = a.context;
    const bool legacyHost = context.isBefore2025_6();

    TransferRequest prepared = a.request;
    // Limits the pitch to one octave each way, so a request for +15 semitones is sent as +12. The
    // duration calculation later uses the same clamped value.
    prepared.pitchSemitones = std::clamp(prepared.pitchSemitones, -12.0f, 12.0f);
    prepared.sessionSampleRate = context.sessionSampleRate;
    prepared.preparesMP3ForProTools = true;
    send->prepared = prepared;

    // The notice concerns existing tracks on hosts before 2025.6 that are not driven by Apple
    // Events; a new track or a newer host goes straight on.
    if (a.destination == PTSLSpotDestination::currentTrack && legacyHost && !context.usesLegacyAppleEvents()) {
        // The card would cover the notice; once it was accepted nothing is asked.
        const bool asks = !legacyNoticeAccepted;
        if (asks && activeSpotOperationID_) progressPanel_->end(*activeSpotOperationID_);
        if (!confirmLegacyPTSLNoticeIfNeeded()) {
            setStatus(spotCancelled);
            send->end(cancelledFailure());
            return;
        }
        if (asks && activeSpotOperationID_) progressPanel_->begin(*activeSpotOperationID_);
    }

    // Created after the notice, so a spot declined there leaves no benchmark entry. The steps from
    // here on may use failSend.
    send->log = std::make_shared<Log>(
        a.destination == PTSLSpotDestination::newTrack ? SpotBenchmarkLog::Operation::newTrack
                                                       : SpotBenchmarkLog::Operation::currentTrack,
        QString::number(context.hostMajorVersion) + QLatin1Char('.') + QString::number(context.hostMinorVersion));
    if (context.sessionDirectorySource != QLatin1String("unknown")) {
        send->log->recordSessionDirectory(context.sessionDirectorySource, context.sessionDirectoryDurationMs);
    }
    if (a.contextDurationMs) send->log->record(SpotBenchmarkLog::Phase::context, *a.contextDurationMs);

    TransferRequest working = prepared;
    if (a.placementMode == SpotPlacementMode::fillSelection) {
        // The fill request is derived from the captured selection and may throw when it does not
        // fit the sound; the message then reaches the user through failSend.
        try {
            working = PTSLService::modernFillRequest(prepared, context, a.record.duration, a.sourceRate);
        } catch (...) {
            failSend(send, std::current_exception());
            return;
        }
    }

    // A range or a channel choice means that only part of the source is sent. Two parts of one
    // file would otherwise have the same name, so the code goes into the file name. On the Apple
    // Events route a code is reserved for whole files too, but serves only as the marker.
    const bool partial = working.range.has_value() || !working.channels.empty();
    send->codeInFileName = partial;
    if (context.usesLegacyAppleEvents() || partial) {
        const uint64_t started = monotonicNanoseconds();
        try {
            send->nameCode = reserveSpotNameCode(a.record, context);
        } catch (...) {
            failSend(send, std::current_exception());
            return;
        }
        send->log->record(SpotBenchmarkLog::Phase::reserveName, millisecondsSince(started));
        if (partial) working.spotNameCode = send->nameCode;
    }
    send->effective = working;

    // A track whose channel count is unknown is let through. With a known count, a stereo sound on
    // a mono track compares 2 with 1 and stops here, before anything is rendered.
    if (a.destination == PTSLSpotDestination::currentTrack && context.selectedTrackChannelCount &&
        *context.selectedTrackChannelCount != a.requestedChannelCount) {
        if (activeSpotOperationID_) progressPanel_->end(*activeSpotOperationID_);
        const int trackChannels = *context.selectedTrackChannelCount;
        Diagnostics::library(QStringLiteral("spot_channel_mismatch"),
                             {{QStringLiteral("record_channels"), QString::number(a.requestedChannelCount)},
                              {QStringLiteral("track_channels"), QString::number(trackChannels)},
                              {QStringLiteral("reason_code"), QStringLiteral("channel_mismatch")},
                              {QStringLiteral("evidence"), QStringLiteral("observed")}});
        if (hooks_.bringToFront) hooks_.bringToFront();
        AlertRequest alert;
        alert.messageText = channelMismatchTitle;
        alert.informativeText = channelMismatchText(fileName(a.record), a.requestedChannelCount, trackChannels);
        alert.buttons = {QStringLiteral("OK"), QStringLiteral("Spot to New Track")};
        const bool toNewTrack = AlertPresenter::shared().runModal(alert) == AlertPresenter::firstButtonReturn + 1;
        // Closed as cancelled for both answers, because a spot to a new track opens a log of its
        // own.
        send->log->finish(SpotBenchmarkLog::Outcome::cancelled);
        if (toNewTrack) {
            SpotArguments again;
            // Passes on prepared, the batch item and the completion, but no context, so the cursor
            // is read again for the new track. The batch has the active operation's id, which lets
            // renderForSpot accept it. The item is not completed here, as the second attempt will
            // do that.
            again.request = prepared;
            again.record = a.record;
            again.destination = PTSLSpotDestination::newTrack;
            again.batch = a.batch;
            again.childID = a.childID;
            again.completion = a.completion;
            again.placementMode = SpotPlacementMode::fullClip;
            again.isFinalSendInPackage = a.isFinalSendInPackage;
            again.preassessedMetadataIssues = a.metadataIssues;
            renderForSpot(std::move(again));
            return;
        }
        send->end(std::make_exception_ptr(
            DiagnosticFailure(DiagnosticReason::channelMismatch, DiagnosticArea::transfer, DiagnosticStage::validate)));
        return;
    }

    const Preferences& preferences = services_.preferences ? *services_.preferences : Preferences::standard();
    // Hosts before 2025.6 always use beforeSend; the user's preference counts only for newer ones.
    send->timing = legacyHost ? Timing::beforeSend : SpotSpeedPreferences::activationTiming(preferences);
    // For keypress this is the second chance, taken when the host could not be activated at the
    // start. afterSend waits for the onSent callback, and Apple Events sends are not activated
    // from here at all.
    if (!context.usesLegacyAppleEvents() && !a.alreadyActivated &&
        (send->timing == Timing::keypress || send->timing == Timing::beforeSend)) {
        activate(SpotMessages::proToolsIdentifiers);
    }

    if (!services_.resolveDestination) {
        // Without a resolver the send continues with no folder, which leaves the place of the
        // render to the renderer.
        destinationResolved(send, std::optional<std::filesystem::path>());
        return;
    }
    QPointer<SpotFlow> weak(this);
    services_.resolveDestination(context.sessionAudioFilesDirectory,
                                 [weak, send](const DragPreparationServices::Destination& result) {
                                     if (!weak) {
                                         send->log->finish(SpotBenchmarkLog::Outcome::cancelled);
                                         send->end(cancelledFailure());
                                         return;
                                     }
                                     weak->destinationResolved(send, result);
                                 });
}

// Picks the folder for the render and starts it. A failed lookup is shown through the general
// error presentation, since there is no prepared audio to offer yet.
void SpotFlow::destinationResolved(const std::shared_ptr<Send>& send, const DragPreparationServices::Destination& result) {
    const SendArguments& a = send->arguments;
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        send->log->recordFailure(*error, false);
        send->log->finish(SpotBenchmarkLog::Outcome::failure);
        if (a.batch) a.batch->complete(a.childID, *error);
        showError(*error, QStringLiteral("Spot"));
        if (a.resultCompletion) a.resultCompletion(*error);
        if (a.completion) a.completion(false);
        return;
    }
    const std::optional<std::filesystem::path> folder = std::get<std::optional<std::filesystem::path>>(result);
    const PTSLSpotContext& context = a.context;
    const TransferDestinationMode mode = destinationMode();
    // The chosen folder does not apply to an existing track on a host before 2025.6; those renders
    // get no folder, and the diagnostics then name the default one.
    const bool routeUsesFolder = a.destination == PTSLSpotDestination::newTrack || !context.isBefore2025_6();
    const std::optional<std::filesystem::path> renderFolder =
        routeUsesFolder ? transferRenderDirectory(mode, folder, a.sourceRate, context.sessionSampleRate) : std::nullopt;
    recordTransfer(QStringLiteral("spot_render_routed"),
                   {{QStringLiteral("path"), pathText(a.request.sourceURL)},
                    {QStringLiteral("render_directory"),
                     renderFolder ? pathText(*renderFolder) : SpotSendTexts::defaultRenderDirectory},
                    {QStringLiteral("source_rate"), a.sourceRate ? decimalText(*a.sourceRate) : QStringLiteral("unknown")},
                    {QStringLiteral("session_rate"),
                     context.sessionSampleRate ? decimalText(*context.sessionSampleRate) : QStringLiteral("unknown")}});
    if (activeSpotOperationID_) showSpotStage(SpotSendTexts::preparingStage(context.samplePosition), *activeSpotOperationID_);
    if (!services_.renderer) {
        rendered(send, folder, {});
        return;
    }
    const uint64_t started = monotonicNanoseconds();
    QPointer<SpotFlow> weak(this);
    services_.renderer->render(
        send->effective, renderFolder, [weak, send, folder, renderFolder, started](const TransferRenderer::Result& result) {
            // Recorded before the outcome is looked at, so failed and abandoned renders have their
            // time in the log too.
            send->log->record(SpotBenchmarkLog::Phase::render, millisecondsSince(started));
            if (!weak) {
                send->log->finish(SpotBenchmarkLog::Outcome::cancelled);
                send->end(cancelledFailure());
                return;
            }
            if (!result.succeeded()) {
                const SendArguments& a = send->arguments;
                send->log->recordFailure(result.error, false);
                send->log->finish(SpotBenchmarkLog::Outcome::failure);
                if (a.batch) a.batch->complete(a.childID, result.error);
                recordTransfer(QStringLiteral("spot_render_failed"),
                               {{QStringLiteral("path"), pathText(send->prepared.sourceURL)},
                                {QStringLiteral("channels"), channelsText(send->prepared.channels)},
                                {QStringLiteral("has_range"), boolText(send->prepared.range.has_value())},
                                {QStringLiteral("error"), describeError(result.error)}});
                // Drops what the renderer has cached for this request, so that a retry does not
                // start from the failed result.
                if (weak->services_.renderer) weak->services_.renderer->discardCachedArtifacts(send->effective);
                weak->showError(result.error, QStringLiteral("Spot"));
                if (a.resultCompletion) a.resultCompletion(result.error);
                if (a.completion) a.completion(false);
                return;
            }
            send->renderFolderChosen = renderFolder.has_value();
            weak->rendered(send, folder, result.file);
        });
}

// Builds the host request from the rendered file and sends it. onSent fires when the audio has
// gone out and updates only the display; the result callback decides the outcome, closes the batch
// item and calls the completions.
void SpotFlow::rendered(const std::shared_ptr<Send>& send, const std::optional<std::filesystem::path>& folder,
                        const std::filesystem::path& file) {
    const SendArguments& a = send->arguments;
    const PTSLSpotContext& context = a.context;
    // Kept by value, because another operation may be active when onSent fires; ending the card by
    // this id cannot touch the other one's.
    send->activeAtRender = activeSpotOperationID_;
    if (activeSpotOperationID_) showSpotStage(SpotSendTexts::sendingStage(a.destination), *activeSpotOperationID_);
    if (!context.usesLegacyAppleEvents() && context.isBefore2025_6()) activate(SpotMessages::proToolsIdentifiers);

    PTSLService::SpotRequest request;
    request.fileURL = file;
    request.context = context;
    request.sourceSampleRate = a.sourceRate;
    request.audioDurationSeconds = audioDurationSeconds(send->effective, a.record);
    // The folder is passed as a media directory only when the user chose one. In the other modes
    // it stays unset here.
    if (destinationMode() == TransferDestinationMode::customFolder) request.legacyMediaDirectory = folder;
    if (send->nameCode) {
        // The marker has to match the name the clip will get. For a partial sound the code is
        // already in the file name, so the stem is the marker; for a whole file it is built from
        // the file and the code.
        request.legacyMarkerOverride = send->codeInFileName ? QString::fromStdString(file.stem().string())
                                                            : PTSLAppleEvents::legacyAppleEventNumericMarker(file, *send->nameCode);
    }
    // True for a file made for this spot: one that had to be rendered, or a copy in the chosen
    // folder under another path. When the user's own source is sent directly both tests fail, so
    // it is not marked as owned.
    request.deliveryIsOwned = send->effective.needsRender() ||
                              (send->renderFolderChosen && standardized(file) != standardized(send->effective.sourceURL));
    request.legacyReservedMarkers = a.legacyReservedMarkers;
    request.placementMode = a.placementMode;
    request.deferLegacyVerificationToGroup = a.deferredLegacyVerification;
    request.benchmark = send->log;
    QPointer<SpotFlow> weak(this);
    request.onSent = [weak, send] {
        if (!weak) return;
        const PTSLSpotContext& context = send->arguments.context;
        if (send->timing == Timing::afterSend && !context.usesLegacyAppleEvents()) {
            weak->activate(SpotMessages::proToolsIdentifiers);
        }
        // Withdraws the pending stage text first, or it could appear over "sent" a moment later.
        weak->cancelStage();
        weak->setStatus(SpotSendTexts::audioSent);
        // On older hosts the card goes away as soon as the last send of the package is out.
        // Earlier sends leave it up, since more are to follow.
        if (send->activeAtRender && context.isBefore2025_6() && send->arguments.isFinalSendInPackage) {
            weak->progressPanel_->end(*send->activeAtRender);
        }
    };
    if (!services_.ptsl) {
        failSend(send, std::make_exception_ptr(PTSLError::bridgeMissing()));
        return;
    }
    services_.ptsl->spot(std::move(request), [weak, send, file](PTSLService::SpotResult result) {
        const SendArguments& a = send->arguments;
        const PTSLSpotContext& context = a.context;
        if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
            // The file stays where it is after a failure, because the report passes it to the drag
            // panel as the way out.
            recordTransfer(QStringLiteral("spot_prepared_audio_retained"), {{QStringLiteral("path"), pathText(file)}});
            send->log->finish(SpotCancellation::isCancellation(*error) ? SpotBenchmarkLog::Outcome::cancelled
                                                                       : SpotBenchmarkLog::Outcome::failure);
            if (a.batch) a.batch->complete(a.childID, *error);
            if (weak) weak->reportSpotFailure(*error, file, context.usesLegacyAppleEvents(), a.partialPlacementNotice);
            if (a.resultCompletion) a.resultCompletion(*error);
            if (a.completion) a.completion(false);
            return;
        }
        const auto& bridge = std::get<PTSLService::BridgeResult>(result);
        // Activated once more when the result is in, in addition to onSent, for the afterSend
        // timing only.
        if (weak && send->timing == Timing::afterSend && !context.usesLegacyAppleEvents()) {
            weak->activate(SpotMessages::proToolsIdentifiers);
        }
        const bool receipt = hasLegacyReceipt(bridge);
        send->log->recordComplete(a.benchmarkEmitter);
        send->log->finish(receipt ? SpotBenchmarkLog::Outcome::sent : SpotBenchmarkLog::Outcome::success);
        // A receipt goes to whoever collects them (a planned run checks its group itself); otherwise it is
        // checked later where a check runs, and the batch item waits for that check.
        if (receipt && a.onLegacyReceipt) a.onLegacyReceipt(*bridge.legacyReceipt);
        const bool checks = receipt && !a.onLegacyReceipt && weak && weak->placementCheckRuns();
        // The batch item is completed by the check's callback, not here. The spot itself still
        // settles below without waiting for it.
        if (checks) {
            weak->verifyAppleEventPassively({*bridge.legacyReceipt}, context,
                                            [batch = a.batch, childID = a.childID](const std::exception_ptr& error) {
                                                if (batch) batch->complete(childID, error);
                                            });
        } else if (a.batch) {
            a.batch->complete(a.childID, nullptr);
        }
        if (weak) {
            if (a.countUse && weak->hooks_.recordUse) weak->hooks_.recordUse(send->effective.sourceURL);
            // The text speaks of a placement check only when one runs for this receipt.
            QString text = SpotSendTexts::result(context.samplePosition, receipt, checks);
            const bool transformed =
                send->effective.needsRender() || rateDiffers(a.sourceRate, context.sessionSampleRate);
            // A metadata notice takes the place of the placement text, while a notice from the
            // host is added to whichever text was chosen.
            if (const auto notice = metadataNotice(a.metadataIssues, a.destination, file, transformed)) text = *notice;
            if (bridge.notice) text = SpotSendTexts::withNotice(text, *bridge.notice);
            weak->setStatus(text);
        }
        // Called after the status is written, since the completion may finish the operation and
        // then show a deferred placement warning in its stead.
        if (a.resultCompletion) a.resultCompletion(nullptr);
        if (a.completion) a.completion(true);
    });
}

// ---- The REAPER branch

void SpotFlow::reaperCaptured(const std::shared_ptr<Job>& job, const ReaperService::CaptureResult& result) {
    const SpotArguments& a = job->arguments;
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        if (a.batch) a.batch->complete(a.childID, *error);
        reportSpotFailure(*error, std::nullopt, false, std::nullopt);
        job->settle(false);
        return;
    }
    job->reaperContext = std::get<ReaperSpotContext>(result);
    activate(SpotMessages::reaperIdentifiers);
    QPointer<SpotFlow> weak(this);
    auto resolved = [weak, job](const DragPreparationServices::Destination& destination) {
        if (!weak) {
            job->abandon();
            return;
        }
        const SpotArguments& a = job->arguments;
        if (const auto* error = std::get_if<std::exception_ptr>(&destination)) {
            // A failed lookup is shown as a general error, not as a spot failure, because nothing
            // has been handed to REAPER at this point.
            if (a.batch) a.batch->complete(a.childID, *error);
            weak->showError(*error, QStringLiteral("Spot"));
            job->settle(false);
            return;
        }
        weak->setStatus(renderingForReaper);
        if (!weak->services_.renderer) {
            job->abandon();
            return;
        }
        const auto folder = std::get<std::optional<std::filesystem::path>>(destination);
        weak->services_.renderer->render(a.request, folder, [weak, job](const TransferRenderer::Result& rendered) {
            if (!weak) {
                job->abandon();
                return;
            }
            const SpotArguments& a = job->arguments;
            if (!rendered.succeeded()) {
                if (a.batch) a.batch->complete(a.childID, rendered.error);
                weak->services_.renderer->discardCachedArtifacts(a.request);
                weak->showError(rendered.error, QStringLiteral("Spot"));
                job->settle(false);
                return;
            }
            weak->setStatus(a.destination == PTSLSpotDestination::newTrack
                                ? QStringLiteral("Spotting to new Reaper track…")
                                : QStringLiteral("Spotting to selected Reaper track…"));
            // Runs for success and failure alike, and also when the flow has gone, so the batch
            // item and settle are answered in each case. The cached render is dropped first, as
            // REAPER has answered by then. A use is counted only after success.
            auto done = [weak, job](std::exception_ptr error) {
                const SpotArguments& a = job->arguments;
                if (weak && weak->services_.renderer) weak->services_.renderer->discardCachedArtifacts(a.request);
                if (a.batch) a.batch->complete(a.childID, error);
                if (weak) {
                    if (error) {
                        weak->reportSpotFailure(error, std::nullopt, false, std::nullopt);
                    } else {
                        if (weak->hooks_.recordUse) weak->hooks_.recordUse(a.request.sourceURL);
                        weak->setStatus(QStringLiteral("Spotted at ") +
                                        lumeretTimestamp(job->reaperContext->cursorPositionSeconds));
                    }
                }
                job->settle(!error);
            };
            if (!weak->services_.reaperSpot) {
                // A missing spot service takes the same way out as a failed spot, so the cached
                // render is released there too.
                done(std::make_exception_ptr(PTSLError::execution(QStringLiteral("Reaper is not available."))));
                return;
            }
            weak->services_.reaperSpot(rendered.file, *job->reaperContext, a.destination, std::move(done));
        });
    };
    if (!services_.resolveDestination) {
        resolved(std::optional<std::filesystem::path>());
        return;
    }
    // No session folder is passed, because there is no Pro Tools session to take it from.
    services_.resolveDestination(std::nullopt, std::move(resolved));
}

}  // namespace lumeret
