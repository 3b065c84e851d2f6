/*
 * Follows one operation and turns its progress into history events. Steps and warnings collect
 * state under a lock: the current stage, sanitized fields, the highest import count and the number
 * of warnings. Finishing merges that state with the final error and settles one outcome. Each
 * event goes through a common method that stamps it with the operation's identity, and is sent
 * after the lock is released. Errors passed through failure or handedOn come back wrapped with the
 * operation's id, so that an outer handler can tie them to this history.
 */
#include "diagnostics/DiagnosticOperation.h"

#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/internal/DiagnosticText.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/CancellationError.h"

#include <algorithm>

namespace lumeret {
DiagnosticOperation::DiagnosticOperation(DiagnosticArea area, QString action, std::optional<QString> parentID,
                                         const DiagnosticDetails& fields)
    : id_(DiagnosticStore::newLaunchID()), parentID_(std::move(parentID)), area_(area), action_(std::move(action)),
      started_(DiagnosticClock::uptimeNanoseconds()) {
    // Sent from the body because the event reads the id, parent, area and action, which must be
    // initialised by then.
    event(QStringLiteral("operation_started"), fields);
}

DiagnosticStage DiagnosticOperation::stage() const {
    // The value is a snapshot; another thread may enter a new stage as soon as the lock is
    // released.
    std::lock_guard guard(lock_);
    return stage_;
}

bool DiagnosticOperation::isFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

// The identity keys are written last and overwrite whatever the caller supplied under the same
// names. Without a parent, an inherited "parent_operation_id" is removed, so the event cannot be
// attached to another operation. Only constant members are read, so no lock is needed.
void DiagnosticOperation::event(const QString& name, DiagnosticDetails fields) const {
    fields.insert(QStringLiteral("operation_id"), id_);
    if (parentID_) {
        fields.insert(QStringLiteral("parent_operation_id"), *parentID_);
    } else {
        fields.remove(QStringLiteral("parent_operation_id"));
    }
    fields.insert(QStringLiteral("area"), rawValue(area_));
    fields.insert(QStringLiteral("action"), action_);
    Diagnostics::library(name, fields);
}

void DiagnosticOperation::step(DiagnosticStage stage, const DiagnosticDetails& fields) {
    {
        std::lock_guard guard(lock_);
        stage_ = stage;
        const DiagnosticDetails filtered = Diagnostics::sanitizedDetails(fields);
        // A later step replaces retained values of the same key and leaves the others, so the
        // finished event shows the latest value of each.
        for (auto it = filtered.constBegin(); it != filtered.constEnd(); ++it) {
            retained_.insert(it.key(), it.value());
        }
        // Read from the unfiltered fields; a missing or unparsable count is taken as 0. The
        // maximum is kept, not the sum: steps reporting 3 and then 1 leave 3.
        const auto count = fields.constFind(QStringLiteral("imported_count"));
        const int64_t imported =
            count == fields.constEnd() ? 0 : DiagnosticCatalog::parseInteger(count.value()).value_or(0);
        imported_ = std::max(imported_, imported);
    }
    DiagnosticDetails details = fields;
    // Inserted after the copy so that the entered stage wins over a "stage" field from the caller.
    details.insert(QStringLiteral("stage"), rawValue(stage));
    event(QStringLiteral("operation_step"), details);
}

void DiagnosticOperation::warning(const std::exception_ptr& error) {
    // Classified before the lock is taken, so other threads do not wait for it.
    const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(error, QString());
    std::lock_guard guard(lock_);
    warnings_ += 1;
    // Warnings share one set of keys, so the most recent reason replaces earlier ones; only the
    // count reflects them all.
    retained_.insert(QStringLiteral("reason_code"), rawValue(record.reason));
    if (!record.causes.isEmpty()) {
        retained_.insert(QStringLiteral("domain"), record.causes.front().domain);
        retained_.insert(QStringLiteral("code"), QString::number(record.causes.front().code));
    }
}

std::exception_ptr DiagnosticOperation::failure(const std::exception_ptr& error) const {
    // Passed on unwrapped so that callers who catch cancellation by its type still recognise it.
    if (CancellationError::isCancellation(error)) {
        return error;
    }
    const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(error, QString());
    // The error's own stage is more precise and goes first; the operation's current stage only
    // fills in when it is unknown. The area is always the operation's.
    const DiagnosticStage stage = record.stage == DiagnosticStage::unknown ? this->stage() : record.stage;
    DiagnosticDetails fields = record.fields;
    fields.insert(QStringLiteral("operation_id"), id_);
    return std::make_exception_ptr(DiagnosticFailure(record.reason, area_, stage, fields, error));
}

DiagnosticFailure DiagnosticOperation::handedOn(const std::exception_ptr& error, DiagnosticArea area) const {
    const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(error, QString());
    DiagnosticStage stage = this->stage();
    // Only a DiagnosticFailure at the top of the chain overrides the stage; the stage of any other
    // classified error is not used, unlike in failure(). The error must not be null, since it is
    // rethrown here.
    try {
        std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        stage = failure.stage();
    } catch (...) {
    }
    DiagnosticDetails fields = record.fields;
    fields.insert(QStringLiteral("operation_id"), id_);
    return DiagnosticFailure(record.reason, area, stage, fields, error);
}

void DiagnosticOperation::finish(const std::exception_ptr& error, const QString& result,
                                 const DiagnosticDetails& fields) {
    DiagnosticStage stage {};
    {
        std::lock_guard guard(lock_);
        // The flag is tested and set under one lock, so of several threads finishing at once
        // exactly one goes on. The stage is taken in the same step, and a stage entered later does
        // not alter the one reported.
        if (finished_) {
            return;
        }
        finished_ = true;
        stage = stage_;
    }
    DiagnosticDetails details;
    int64_t warnings = 0;
    int64_t imported = 0;
    {
        std::lock_guard guard(lock_);
        details = retained_;
        warnings = warnings_;
        imported = imported_;
    }
    // Layers are applied from weakest to strongest: retained values, then these fields, then
    // computed values, then what the error says.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        details.insert(it.key(), it.value());
    }
    if (warnings > 0) {
        details.insert(QStringLiteral("warning_count"), QString::number(warnings));
    }
    details.insert(QStringLiteral("stage"), rawValue(stage));
    // Nanoseconds to milliseconds: 2500000 becomes 2.5.
    const double elapsed = static_cast<double>(DiagnosticClock::uptimeNanoseconds() - started_) / 1e6;
    details.insert(QStringLiteral("duration_ms"), DiagnosticText::shortestDecimal(elapsed));
    // A success with at least one warning is reported as partial; other results pass unchanged and
    // may still be replaced below.
    details.insert(QStringLiteral("outcome"),
                   result == QLatin1String("success") && warnings > 0 ? QStringLiteral("partial") : result);

    if (error) {
        const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(error, QString());
        for (auto it = record.fields.constBegin(); it != record.fields.constEnd(); ++it) {
            details.insert(it.key(), it.value());
        }
        // Replaces a reason left behind by a warning, since the error that ended the operation
        // matters more.
        details.insert(QStringLiteral("reason_code"), rawValue(record.reason));
        details.insert(QStringLiteral("evidence"), record.evidence);
        QString outcome;
        if (record.reason == DiagnosticReason::cancelled) {
            outcome = QStringLiteral("cancelled");
        } else if (record.reason == DiagnosticReason::superseded) {
            outcome = QStringLiteral("superseded");
        } else {
            // An error after three imported items gives partial, and with none imported failure.
            // Cancelled and superseded ignore the count.
            outcome = imported < 1 ? QStringLiteral("failure") : QStringLiteral("partial");
        }
        details.insert(QStringLiteral("outcome"), outcome);
        if (!record.causes.isEmpty()) {
            const NativeDiagnosticCode& cause = record.causes.front();
            details.insert(QStringLiteral("domain"), cause.domain);
            details.insert(QStringLiteral("code"), QString::number(cause.code));
            if (cause.extendedCode) {
                details.insert(QStringLiteral("extended_code"), QString::number(*cause.extendedCode));
            } else {
                // Drops an extended code left from earlier fields, which would otherwise appear to
                // belong to this cause's code.
                details.remove(QStringLiteral("extended_code"));
            }
        }
    }
    // Written last so that these imposed outcomes beat the one derived from the error: an error
    // with three items imported gives partial above, but a result of "timeout" makes it timeout.
    if (result == QLatin1String("timeout") || result == QLatin1String("abandoned") ||
        result == QLatin1String("unverified") || result == QLatin1String("cancelled")) {
        details.insert(QStringLiteral("outcome"), result);
    }
    event(QStringLiteral("operation_finished"), details);
}

}  // namespace lumeret
