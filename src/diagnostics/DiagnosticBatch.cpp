/*
 * Follows a group of items from one user command to a single closing record. create() opens the
 * batch and schedules its time-out, complete() counts distinct children, and finish() ends it. The
 * last expected item, an explicit call, the time-out and the destructor all go through finish(),
 * where finished_ lets only the first one act. Both methods copy what they need under lock_ and
 * record after releasing it. A process-wide count of open batches decides when the privacy aliases
 * are cleared.
 */
#include "diagnostics/DiagnosticBatch.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumeret {
namespace {

const QString transferCategory = QStringLiteral("transfer");

// The queue on which time-outs fire; it lives as long as the process.
SerialQueue& timeoutQueue() {
    // Never deleted, so no destructor runs at exit while time-outs may still be pending.
    static SerialQueue* const queue = new SerialQueue("lumeret.diagnostics.batch-timeout");
    return *queue;
}

void recordBatchEvent(const QString& event, const DiagnosticDetails& details) {
    Diagnostics::store().record(event, transferCategory, details);
}

// A null error gives an empty text, so "reason_code" is present in successful records too.
QString reasonCode(const std::exception_ptr& error) {
    return error ? rawValue(DiagnosticErrorRecord::capture(error, QString()).reason) : QString();
}

}  // namespace

// Packed as an exception_ptr so that finish() handles it like an error an item reported; its
// processTimeout reason is what later gives the outcome "timeout".
std::exception_ptr DiagnosticBatch::timeoutFailure() {
    return std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::processTimeout, DiagnosticArea::transfer,
                                                     DiagnosticStage::awaitResult,
                                                     {{QStringLiteral("evidence"), QStringLiteral("unknown")}}));
}

// Counts of 1, 0 or -3 all give expected_ 1 and the name "spot"; 2 gives "spot_all". operation_ is
// declared before expected_, so it is built in the body, where expected_ already has its value.
DiagnosticBatch::DiagnosticBatch(int64_t expected, DiagnosticSpotDestination destination, std::optional<QString> parentID)
    : expected_(expected < 2 ? 1 : expected) {
    const QString destinationText = destination == DiagnosticSpotDestination::newTrack ? QStringLiteral("new_track")
                                                                                : QStringLiteral("current_track");
    operation_ = std::make_shared<DiagnosticOperation>(
        DiagnosticArea::transfer, expected < 2 ? QStringLiteral("spot") : QStringLiteral("spot_all"), parentID,
        DiagnosticDetails {{QStringLiteral("expected_count"), QString::number(expected_)},
                           {QStringLiteral("destination"), destinationText}});
    {
        // Paired with the one decrement in finish(), which finished_ keeps from running twice.
        std::lock_guard guard(activeLock());
        activeCount += 1;
    }
    recordBatchEvent(QStringLiteral("batch_intent"),
                     {{QStringLiteral("operation_id"), operation_->id()},
                      {QStringLiteral("parent_operation_id"), parentID.value_or(QString())},
                      {QStringLiteral("expected_count"), QString::number(expected_)},
                      {QStringLiteral("destination"), destinationText}});
}

std::shared_ptr<DiagnosticBatch> DiagnosticBatch::create(int64_t expected, DiagnosticSpotDestination destination,
                                                         std::optional<QString> parentID, double timeout) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<DiagnosticBatch> batch(new DiagnosticBatch(expected, destination, std::move(parentID)));
    // NaN is replaced first because std::max would return it unchanged. NaN and -5 both become
    // 0.01; 30 stays 30.
    const double seconds = std::max(std::isnan(timeout) ? 0.0 : timeout, 0.01);
    // Far beyond any real time-out; keeps the conversion to the queue's clock in range.
    const double bounded = std::min(seconds, 1.0e9);
    // A strong reference here would keep an abandoned batch alive until the time-out and delay the
    // destructor's finish().
    const std::weak_ptr<DiagnosticBatch> weak = batch;
    timeoutQueue().asyncAfter(std::chrono::duration_cast<SerialQueue::Clock::duration>(std::chrono::duration<double>(bounded)),
                              [weak] {
                                  // The strong reference lasts through finish(). If the batch is
                                  // gone nothing happens, and if it has already ended finish()
                                  // returns at once.
                                  if (const auto alive = weak.lock()) {
                                      alive->finish(timeoutFailure());
                                  }
                              });
    return batch;
}

DiagnosticBatch::~DiagnosticBatch() {
    try {
        // Does nothing after a normal end. Otherwise missing items usually make the outcome
        // "abandoned", unless the last item error names a more specific one.
        finish(nullptr);
    } catch (...) {
        // Recording never throws by design; a destructor must not either.
    }
}

// Reports made this way cannot be recognised as repeats: each call counts as another item.
void DiagnosticBatch::complete(const std::exception_ptr& error) { complete(QUuid::createUuid(), error); }

void DiagnosticBatch::complete(const QUuid& childID, const std::exception_ptr& error) {
    int64_t completed = 0;
    {
        std::lock_guard guard(lock_);
        // Test and insertion share one lock, so two threads reporting the same child count it
        // once.
        if (finished_ || children_.contains(childID)) {
            return;
        }
        children_.insert(childID);
        completed_ += 1;
        if (error) {
            failed_ += 1;
            // A later failure replaces an earlier one; finish() falls back on this error when it
            // is given none.
            lastError_ = error;
        }
        // Copied under the lock, so each accepted report carries its own count, even if records
        // are written in another order.
        completed = completed_;
    }
    recordBatchEvent(QStringLiteral("batch_child"),
                     {{QStringLiteral("operation_id"), operation_->id()},
                      {QStringLiteral("child_id"), childID.toString(QUuid::WithoutBraces).toUpper()},
                      {QStringLiteral("completed_count"), QString::number(completed)},
                      {QStringLiteral("outcome"), error ? QStringLiteral("failure") : QStringLiteral("success")},
                      {QStringLiteral("reason_code"), reasonCode(error)}});
    // A further child accepted before finish() closes the batch can bring the count past
    // expected_, which >= also covers.
    if (completed >= expected_) {
        finish(nullptr);
    }
}

void DiagnosticBatch::finish(const std::exception_ptr& error) {
    int64_t completed = 0;
    int64_t failed = 0;
    std::exception_ptr deciding;
    {
        std::lock_guard guard(lock_);
        if (finished_) {
            return;
        }
        // Set in the same locked section as the test above, so of several threads ending the batch
        // just one goes on to record.
        finished_ = true;
        completed = completed_;
        failed = failed_;
        // An error passed in outranks those of the items. With null, the last item error still
        // takes part in choosing the outcome.
        deciding = error ? error : lastError_;
    }
    {
        std::lock_guard guard(activeLock());
        activeCount -= 1;
    }
    int64_t open = 0;
    {
        std::lock_guard guard(activeLock());
        open = activeCount;
    }
    // With no batch open the aliases are dropped. activeLock() is already released here, so the
    // two locks are never nested.
    if (open < 1) {
        std::lock_guard guard(Diagnostics::aliasLock());
        Diagnostics::activeAliases().clear();
    }

    const int64_t succeeded = std::max<int64_t>(completed - failed, 0);
    QString outcome;
    // Just three kinds of error name the outcome directly, and they come before the counts: with
    // two items done and the third cancelled, the batch is "cancelled". Other errors leave the
    // text empty.
    if (deciding) {
        const DiagnosticReason reason = DiagnosticErrorRecord::capture(deciding, QString()).reason;
        if (reason == DiagnosticReason::cancelled) {
            outcome = QStringLiteral("cancelled");
        } else if (reason == DiagnosticReason::processTimeout) {
            outcome = QStringLiteral("timeout");
        } else if (DiagnosticFailure::isOutcomeUnverified(deciding)) {
            outcome = QStringLiteral("unverified");
        }
    }
    if (outcome.isEmpty()) {
        // For three expected items: two reported is "abandoned", three reported with three
        // failures "failure", with one failure "partial", with none "success".
        if (completed < expected_) {
            outcome = QStringLiteral("abandoned");
        } else if (failed > 0) {
            outcome = succeeded < 1 ? QStringLiteral("failure") : QStringLiteral("partial");
        } else {
            outcome = QStringLiteral("success");
        }
    }

    recordBatchEvent(QStringLiteral("batch_terminal"),
                     {{QStringLiteral("operation_id"), operation_->id()},
                      {QStringLiteral("expected_count"), QString::number(expected_)},
                      {QStringLiteral("completed_count"), QString::number(completed)},
                      {QStringLiteral("failed_count"), QString::number(failed)},
                      {QStringLiteral("outcome"), outcome},
                      {QStringLiteral("reason_code"), reasonCode(deciding)}});
    operation_->step(DiagnosticStage::finish, {{QStringLiteral("completed_count"), QString::number(completed)},
                                               {QStringLiteral("failed_count"), QString::number(failed)},
                                               {QStringLiteral("imported_count"), QString::number(succeeded)}});
    operation_->finish(deciding, outcome, {{QStringLiteral("expected_count"), QString::number(expected_)}});
}

}  // namespace lumeret
