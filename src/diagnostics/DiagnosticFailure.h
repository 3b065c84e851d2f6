#pragma once

#include "diagnostics/taxonomy/DiagnosticArea.h"
#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/taxonomy/ClassifiedError.h"
#include "diagnostics/taxonomy/DiagnosticReason.h"
#include "diagnostics/taxonomy/DiagnosticStage.h"

#include <exception>
#include <string>

namespace lumeret {

// The error that traced code throws: a classified failure with detail fields and the error that caused
// it. reason, area and stage are fixed at creation; fields and underlying may change afterwards.
class DiagnosticFailure : public std::exception, public ClassifiedError {
public:
    DiagnosticFailure(DiagnosticReason reason, DiagnosticArea area, DiagnosticStage stage,
                      DiagnosticDetails fields = {}, std::exception_ptr underlying = nullptr);

    DiagnosticReason reason() const { return reason_; }
    DiagnosticArea area() const { return area_; }
    DiagnosticStage stage() const { return stage_; }

    DiagnosticDetails fields;
    std::exception_ptr underlying;

    // "area: reason (stage)", unless the underlying error's text survives wrapping or the host outcome
    // is unknown.
    QString userMessage() const override;
    DiagnosticClassification classification() const override;
    std::exception_ptr cause() const override { return underlying; }
    const char* what() const noexcept override;

    // True when the error is a DiagnosticFailure whose fields hold "host_outcome" "unknown", or, failing
    // that, when the same holds for its underlying error, followed down the chain.
    static bool hasUnconfirmedHostOutcome(const std::exception_ptr& error);
    // True when the error classifies as an unverified outcome, looking through DiagnosticFailure wrappers.
    static bool isOutcomeUnverified(const std::exception_ptr& error);

private:
    DiagnosticReason reason_;
    DiagnosticArea area_;
    DiagnosticStage stage_;
    mutable std::string what_;
};

// The user-facing description of any error: userMessage() of classified errors, the message of native
// errors, else what().
QString describeError(const std::exception_ptr& error);

}  // namespace lumeret
