/*
 * Implements the failure that wraps another error, and the helpers that look through such
 * wrappers. An error is inspected by rethrowing its exception_ptr and catching it by type, so
 * handler order decides which view of it counts. Wrappers form a chain through their underlying
 * error; the static queries walk it in a loop with a bound, while the user message descends by
 * recursion.
 */
#include "diagnostics/DiagnosticFailure.h"

#include "platform/NativeError.h"

#include <utility>

namespace lumeret {
namespace {

const QString unconfirmedHostOutcomeText = QStringLiteral(
    "Pro Tools did not confirm the command result. It may still be processing audio or may have imported it. "
    "Check the Clip List and timeline before trying again. Prepared media was kept to protect any host references.");

bool fieldsSayUnknownOutcome(const DiagnosticDetails& fields) {
    const auto it = fields.constFind(QStringLiteral("host_outcome"));
    return it != fields.constEnd() && it.value() == QLatin1String("unknown");
}

}  // namespace

DiagnosticFailure::DiagnosticFailure(DiagnosticReason reason, DiagnosticArea area, DiagnosticStage stage,
                                     DiagnosticDetails fields, std::exception_ptr underlying)
    : fields(std::move(fields)), underlying(std::move(underlying)), reason_(reason), area_(area), stage_(stage) {}

// Text is chosen by priority: an underlying message marked to survive, then this failure's own
// unknown host outcome, then one deeper in the chain, and last the generic line.
QString DiagnosticFailure::userMessage() const {
    if (underlying) {
        try {
            std::rethrow_exception(underlying);
        } catch (const ClassifiedError& classified) {
            if (classified.classification().userMessageSurvivesWrapping) {
                return classified.userMessage();
            }
        } catch (...) {
        }
    }
    if (fieldsSayUnknownOutcome(fields)) {
        return unconfirmedHostOutcomeText;
    }
    // Describing the underlying failure runs this same method one level down, so the text for the
    // unknown outcome rises through the wrappers.
    if (underlying && hasUnconfirmedHostOutcome(underlying)) {
        return describeError(underlying);
    }
    return rawValue(area_) + QStringLiteral(": ") + rawValue(reason_) + QLatin1Char(' ') + QLatin1Char('(') +
           rawValue(stage_) + QLatin1Char(')');
}

// Rebuilt on each call because fields and underlying can change after creation. The returned
// pointer holds until the next call on this object or its destruction. As noexcept forbids letting
// an exception out, a failed build gives an empty string.
const char* DiagnosticFailure::what() const noexcept {
    try {
        what_ = userMessage().toStdString();
    } catch (...) {
        what_.clear();
    }
    return what_.c_str();
}

// Only an unbroken run of DiagnosticFailure wrappers is searched; the first error of another type
// ends the walk with false.
bool DiagnosticFailure::hasUnconfirmedHostOutcome(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    // Each step goes one error deeper; chains are finite, the bound only guards against a cycle.
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const DiagnosticFailure& failure) {
            if (fieldsSayUnknownOutcome(failure.fields)) {
                return true;
            }
            current = failure.underlying;
            continue;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// The first error that is not a wrapper decides. DiagnosticFailure is itself a ClassifiedError, so
// its handler must come first, or the walk would stop at the outermost wrapper and never reach the
// real cause.
bool DiagnosticFailure::isOutcomeUnverified(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const DiagnosticFailure& failure) {
            current = failure.underlying;
            continue;
        } catch (const ClassifiedError& classified) {
            return classified.classification().outcomeUnverified;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// The underlying error is not part of this result; it is reached through cause().
DiagnosticClassification DiagnosticFailure::classification() const {
    DiagnosticClassification result {reason_, area_, stage_};
    result.fields = fields;
    result.keepsPlaceWhenTraced = true;
    return result;
}

// A type that is both a ClassifiedError and a std::exception is described by userMessage(),
// because that handler comes first. A null error gives an empty string, and a native error without
// a message falls back to what().
QString describeError(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const ClassifiedError& e) {
        return e.userMessage();
    } catch (const NativeError& e) {
        return e.message().isEmpty() ? QString::fromUtf8(e.what()) : e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace lumeret
