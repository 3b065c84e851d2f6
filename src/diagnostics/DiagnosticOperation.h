#pragma once

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/taxonomy/DiagnosticArea.h"
#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/taxonomy/DiagnosticStage.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

namespace lumeret {

// One unit of work the diagnostic history follows from start to end: "operation_started", one
// "operation_step" per stage entered and exactly one "operation_finished". Shared by reference
// (std::shared_ptr); may be stepped, warned and finished from several threads.
class DiagnosticOperation {
public:
    // Records "operation_started" with the given fields.
    DiagnosticOperation(DiagnosticArea area, QString action, std::optional<QString> parentID,
                        const DiagnosticDetails& fields = {});
    DiagnosticOperation(const DiagnosticOperation&) = delete;
    DiagnosticOperation& operator=(const DiagnosticOperation&) = delete;

    const QString& id() const { return id_; }
    const std::optional<QString>& parentID() const { return parentID_; }
    DiagnosticArea area() const { return area_; }
    const QString& action() const { return action_; }
    uint64_t started() const { return started_; }
    // The stage last entered.
    DiagnosticStage stage() const;
    bool isFinished() const;

    // Enters a stage and records "operation_step" (also after the end).
    void step(DiagnosticStage stage, const DiagnosticDetails& fields = {});
    // Notes a problem that does not end the operation; it shows in "operation_finished".
    void warning(const std::exception_ptr& error);
    // The error the caller should throw for this operation: a DiagnosticFailure naming it, or a
    // cancellation unchanged. Records nothing.
    std::exception_ptr failure(const std::exception_ptr& error) const;
    // The failure a traced step hands on, cancellations included: the error's reason in the given
    // area, at the stage a DiagnosticFailure names (else the operation's), with the error's fields and
    // this operation's id, the error underneath.
    DiagnosticFailure handedOn(const std::exception_ptr& error, DiagnosticArea area) const;
    // Ends the operation once and records "operation_finished"; later calls do nothing. `result` is
    // "success" normally, or the outcome the caller imposes. A null error means none.
    void finish(const std::exception_ptr& error, const QString& result, const DiagnosticDetails& fields = {});

private:
    void event(const QString& name, DiagnosticDetails fields) const;

    const QString id_;
    const std::optional<QString> parentID_;
    const DiagnosticArea area_;
    const QString action_;
    const uint64_t started_;

    // Guards the five fields below. Nothing is recorded while it is held.
    mutable std::mutex lock_;
    bool finished_ = false;
    DiagnosticStage stage_ = DiagnosticStage::start;
    int64_t warnings_ = 0;
    int64_t imported_ = 0;
    DiagnosticDetails retained_;
};

}  // namespace lumeret
