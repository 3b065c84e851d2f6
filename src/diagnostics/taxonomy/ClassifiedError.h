#pragma once

#include "diagnostics/taxonomy/DiagnosticArea.h"
#include "diagnostics/taxonomy/DiagnosticReason.h"
#include "diagnostics/taxonomy/DiagnosticStage.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace lumeret {

// How an error classifies itself. reason, area and stage are what every error gives; the members after
// them default to what most errors need.
struct DiagnosticClassification {
    DiagnosticClassification() = default;
    DiagnosticClassification(DiagnosticReason reason, DiagnosticArea area, DiagnosticStage stage)
        : reason(reason), area(area), stage(stage) {}

    DiagnosticReason reason = DiagnosticReason::unknownReason;
    DiagnosticArea area = DiagnosticArea::ui;
    DiagnosticStage stage = DiagnosticStage::unknown;

    // "observed", "cached", "inferred" or "unknown". A graded "evidence" in fields takes precedence.
    QString evidence = QStringLiteral("observed");
    // Detail fields; they pass the privacy filter before they are recorded, unless fieldsAreRuleCodes.
    // A "domain" and "code" pair of a known native domain is recorded as a native cause.
    QMap<QString, QString> fields;
    // The fields are fixed rule codes of our own and are recorded as they are.
    bool fieldsAreRuleCodes = false;

    // A code of a native error domain the error carries itself, recorded as its first cause.
    struct NativeCode {
        QString domain;
        int64_t code = 0;
        std::optional<int64_t> extendedCode;
    };
    std::optional<NativeCode> nativeCode;

    // The reason is the one cause() classifies as, unless that is unknownReason; then `reason` holds.
    bool reasonFromCause = false;
    // The area is the one the user-facing context implies; `area` is ignored.
    bool areaFromContext = false;
    // userMessage() stays what the user sees when a DiagnosticFailure wraps this error.
    bool userMessageSurvivesWrapping = false;
    // A traced operation that fails with this error records the error's area and stage, not its own.
    bool keepsPlaceWhenTraced = false;
    // The host may have done the work, but nobody could confirm it.
    bool outcomeUnverified = false;
};

// An error that knows its own diagnostic classification and its text for the user. Every error type of
// a subsystem derives from it (and from std::exception), so diagnostics classifies and describes them
// without knowing them.
class ClassifiedError {
public:
    virtual ~ClassifiedError() = default;

    virtual DiagnosticClassification classification() const = 0;
    // The text the user sees for this error.
    virtual QString userMessage() const = 0;
    // The error that caused this one, if any; classified in turn for its native causes.
    virtual std::exception_ptr cause() const { return nullptr; }

protected:
    ClassifiedError() = default;
    ClassifiedError(const ClassifiedError&) = default;
    ClassifiedError& operator=(const ClassifiedError&) = default;
};

// The reason of a SQLite result code; only its primary (low 8 bits) part counts.
inline DiagnosticReason sqliteDiagnosticReason(int64_t code) {
    switch (code & 0xff) {
    case 5:
    case 6: return DiagnosticReason::sqliteBusy;
    case 8: return DiagnosticReason::sqliteReadonly;
    case 10: return DiagnosticReason::sqliteIO;
    case 11:
    case 26: return DiagnosticReason::sqliteCorrupt;
    case 13: return DiagnosticReason::diskFull;
    default: return DiagnosticReason::sqliteFailure;
    }
}

}  // namespace lumeret
