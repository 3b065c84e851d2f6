// The one place that maps errors onto the diagnostic taxonomy: classified errors by their own
// classification, and what no subsystem owns (cancellation, JSON, native error domains) by the rules here.
#include "diagnostics/DiagnosticErrorRecord.h"

#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/taxonomy/ClassifiedError.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <vector>

namespace lumeret {
namespace {

// Applied after a classified error has put its own codes in front of its cause's, so the codes
// dropped are the innermost ones.
constexpr qsizetype maximumCauses = 3;
// Counts levels visited, not codes collected: an error from an unlisted domain uses up a level
// without adding a code.
constexpr int nativeWalkDepth = 3;
// Failures wrap failures; a chain this deep only arises from a cycle someone built by hand.
constexpr int maximumNesting = 64;

// Evidence grade for errors whose type or native code was recognised here; unknownEvidence marks
// records that rest on nothing but the context.
const QString observed = QStringLiteral("observed");
const QString unknownEvidence = QStringLiteral("unknown");

// Declared ahead because captureClassified and captureAt call each other, one level deeper for
// each cause.
DiagnosticErrorRecord captureAt(const std::exception_ptr& error, const QString& context, int depth);

// The native error an error bridges to: native errors themselves, and standard system errors as
// POSIX errors. Other errors have no native form.
std::shared_ptr<const NativeError> bridged(const std::exception_ptr& error) {
    // Handler order matters: filesystem_error derives from system_error, so it has to be caught
    // first or it would lose its own conversion and be reduced to a bare error number.
    try {
        std::rethrow_exception(error);
    } catch (const NativeError& native) {
        // Copied to the heap because the result must outlive this handler.
        return std::make_shared<NativeError>(native);
    } catch (const std::filesystem::filesystem_error& failure) {
        return std::make_shared<NativeError>(NativeError::fromFilesystem(failure));
    } catch (const std::system_error& failure) {
        // Only these two categories carry operating system error numbers. A system_error of
        // another category falls through to the null result, since its value would be misread as a
        // POSIX code.
        if (failure.code().category() == std::generic_category() ||
            failure.code().category() == std::system_category()) {
            return std::make_shared<NativeError>(NativeError::posix(failure.code().value()));
        }
    } catch (...) {
    }
    return nullptr;
}

// Native codes of the error and at most two underlying errors, outermost first; only listed domains.
QList<NativeDiagnosticCode> nativeCodes(const std::exception_ptr& error) {
    QList<NativeDiagnosticCode> codes;
    std::vector<const NativeError*> visited;
    // Kept in a local for the whole walk, because current and visited hold raw pointers into the
    // chain that hangs from it.
    const std::shared_ptr<const NativeError> outermost = bridged(error);
    const NativeError* current = outermost.get();
    for (int level = 0; level < nativeWalkDepth && current != nullptr; ++level) {
        // Compares addresses, so a chain that loops back ends here instead of reporting the same
        // error twice.
        if (std::find(visited.begin(), visited.end(), current) != visited.end()) {
            break;
        }
        visited.push_back(current);
        // An unlisted domain is skipped but the walk goes on below it. With an unlisted error over
        // a POSIX error with code 2, the result is the single POSIX code.
        if (DiagnosticCatalog::domains().contains(current->domain())) {
            codes.append(NativeDiagnosticCode {current->domain(), current->code(), std::nullopt});
        }
        current = current->underlying().get();
    }
    return codes;
}

// The reason a native code gives, if any; a URL-domain code also moves the area to update.
std::optional<DiagnosticReason> nativeReason(const NativeDiagnosticCode& cause, bool& urlDomain) {
    const int64_t code = cause.code;
    if (cause.domain == NativeError::fileDomain) {
        switch (code) {
        case 4:
        case 260: return DiagnosticReason::fileMissing;
        case 257:
        case 513: return DiagnosticReason::permissionDenied;
        case 259: return DiagnosticReason::corruptFile;
        case 640: return DiagnosticReason::diskFull;
        case 3072: return DiagnosticReason::cancelled;
        default: return std::nullopt;
        }
    }
    if (cause.domain == NativeError::posixDomain) {
        switch (code) {
        case 1:
        case 13: return DiagnosticReason::permissionDenied;
        case 2: return DiagnosticReason::fileMissing;
        case 28: return DiagnosticReason::diskFull;
        default: return std::nullopt;
        }
    }
    // Both domains share one recognised code; any other value in them yields no reason.
    if (cause.domain == NativeError::audioDomain || cause.domain == NativeError::statusDomain) {
        return code == NativeError::audioUnsupportedFormat ? std::optional(DiagnosticReason::unsupportedFormat)
                                                           : std::nullopt;
    }
    // Unlike the other domains, this one gives a reason for any code: -1001 becomes
    // networkTimeout, -1200 and -1202 become networkTLS, and the rest become networkUnavailable.
    if (cause.domain == NativeError::urlDomain) {
        urlDomain = true;
        if (code == -1200 || code == -1202) {
            return DiagnosticReason::networkTLS;
        }
        return code == -1001 ? DiagnosticReason::networkTimeout : DiagnosticReason::networkUnavailable;
    }
    return std::nullopt;
}

// Exact, case-sensitive match against the four grades a record may carry. An absent "evidence"
// field arrives as an empty string and is refused, which lets the classification's own grade
// stand.
bool isGraded(const QString& evidence) {
    return evidence == QLatin1String("observed") || evidence == QLatin1String("cached") ||
           evidence == QLatin1String("inferred") || evidence == QLatin1String("unknown");
}

// A classified error as it classifies itself; its cause adds native causes and, when the error
// defers to it, the reason.
DiagnosticErrorRecord captureClassified(const ClassifiedError& error, const QString& context, int depth) {
    const DiagnosticClassification classification = error.classification();
    DiagnosticErrorRecord record;
    record.reason = classification.reason;
    record.area = classification.areaFromContext ? DiagnosticErrorRecord::contextArea(context) : classification.area;
    record.stage = classification.stage;
    // Of the cause's record only the native codes and, on request, the reason are taken over. Its
    // area, stage, evidence and fields are dropped, because the outer error describes where the
    // failure belongs.
    if (const std::exception_ptr cause = error.cause()) {
        const DiagnosticErrorRecord underlying = captureAt(cause, context, depth + 1);
        record.causes = underlying.causes;
        // An unknown reason underneath is no improvement, so the error's own reason stays in that
        // case.
        if (classification.reasonFromCause && underlying.reason != DiagnosticReason::unknownReason) {
            record.reason = underlying.reason;
        }
    }
    // The code named in the fields is read from the unfiltered fields, before the sanitizing
    // further down. It counts only when the domain is listed and the code parses as an integer;
    // otherwise no cause is added.
    const DiagnosticDetails& fields = classification.fields;
    const auto domain = fields.constFind(QStringLiteral("domain"));
    const auto code = fields.constFind(QStringLiteral("code"));
    if (domain != fields.constEnd() && DiagnosticCatalog::domains().contains(domain.value()) &&
        code != fields.constEnd()) {
        if (const auto value = DiagnosticCatalog::parseInteger(code.value())) {
            NativeDiagnosticCode cause {domain.value(), *value, std::nullopt};
            const auto extended = fields.constFind(QStringLiteral("extended_code"));
            if (extended != fields.constEnd()) {
                cause.extendedCode = DiagnosticCatalog::parseInteger(extended.value());
            }
            record.causes.prepend(cause);
        }
    }
    // Prepended last, so an explicit native code ends up ahead of the one from the fields, which
    // in turn precedes the cause's codes.
    if (const auto& native = classification.nativeCode) {
        record.causes.prepend(NativeDiagnosticCode {native->domain, native->code, native->extendedCode});
    }
    // With three codes from the cause, one from the fields and an explicit one, the list holds
    // five; the explicit code, the field code and the cause's outermost code remain.
    record.causes = record.causes.first(std::min(record.causes.size(), maximumCauses));
    const QString evidence = fields.value(QStringLiteral("evidence"));
    record.evidence = isGraded(evidence) ? evidence : classification.evidence;
    // Fields declared to be rule codes are kept verbatim; all others pass through the privacy
    // filter before they enter the record.
    record.fields = classification.fieldsAreRuleCodes ? fields : Diagnostics::sanitizedDetails(fields);
    return record;
}

void set(DiagnosticErrorRecord& record, DiagnosticReason reason, DiagnosticArea area, DiagnosticStage stage,
         const QString& evidence) {
    record.reason = reason;
    record.area = area;
    record.stage = stage;
    record.evidence = evidence;
}

// Handles errors that carry no classification. Type is tested first, then native codes; if neither
// tells anything, the record keeps the area from the context, an unknown reason and unknown
// evidence.
DiagnosticErrorRecord captureOther(const std::exception_ptr& error, const QString& context) {
    DiagnosticErrorRecord record;
    record.area = DiagnosticErrorRecord::contextArea(context);
    record.evidence = unknownEvidence;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        set(record, DiagnosticReason::cancelled, record.area, DiagnosticStage::unknown, observed);
        return record;
    } catch (const nlohmann::json::exception&) {
        // "list" is tested separately because contextArea lets "index" win: a context with both
        // words gives exchange there, but lists for a JSON error.
        const DiagnosticArea area = context.contains(QLatin1String("list")) ? DiagnosticArea::lists : record.area;
        set(record, DiagnosticReason::invalidJSON, area, DiagnosticStage::validate, observed);
        return record;
    } catch (const DiagnosticDecodingError&) {
        // Same outcome as for the JSON library's own exceptions: text that parses but has the
        // wrong shape is reported as invalid JSON too.
        const DiagnosticArea area = context.contains(QLatin1String("list")) ? DiagnosticArea::lists : record.area;
        set(record, DiagnosticReason::invalidJSON, area, DiagnosticStage::validate, observed);
        return record;
    } catch (...) {
    }

    record.causes = nativeCodes(error);
    if (record.causes.isEmpty()) {
        return record;
    }
    // A listed native code counts as observed even if no reason can be derived from it; the reason
    // then stays unknown.
    record.evidence = observed;
    // Runs from the outermost cause inwards and overwrites, so the innermost code that gives a
    // reason decides. A file-domain 260 over a POSIX 13 first yields fileMissing and ends as
    // permissionDenied.
    for (const NativeDiagnosticCode& cause : record.causes) {
        bool urlDomain = false;
        if (const auto reason = nativeReason(cause, urlDomain)) {
            record.reason = *reason;
            if (urlDomain) {
                // Once moved, the area stays update, even if a deeper cause from another domain
                // replaces the reason.
                record.area = DiagnosticArea::update;
            }
        }
    }
    return record;
}

DiagnosticErrorRecord captureAt(const std::exception_ptr& error, const QString& context, int depth) {
    // Beyond the nesting limit the record has no reason and no causes, so the enclosing
    // captureClassified keeps its own reason and the recursion ends.
    if (!error || depth > maximumNesting) {
        DiagnosticErrorRecord record;
        record.area = DiagnosticErrorRecord::contextArea(context);
        record.evidence = unknownEvidence;
        return record;
    }
    try {
        // Catching by the ClassifiedError interface covers exceptions of unrelated class
        // hierarchies. The recursion into the cause happens inside this handler, which keeps the
        // classified object alive meanwhile.
        std::rethrow_exception(error);
    } catch (const ClassifiedError& classified) {
        return captureClassified(classified, context, depth);
    } catch (...) {
    }
    return captureOther(error, context);
}

}  // namespace

// The error is examined by rethrowing it, so this can be called from inside or outside a handler.
// A null pointer is accepted and gives an unknown reason with the area of the context.
DiagnosticErrorRecord DiagnosticErrorRecord::capture(const std::exception_ptr& error, const QString& context) {
    try {
        return captureAt(error, context, 0);
    } catch (...) {
        // Classification never fails; an allocation failure leaves the plainest record.
        DiagnosticErrorRecord record;
        // The area is left at its default, ui, rather than derived from the context, because that
        // derivation allocates and could fail again.
        record.evidence = unknownEvidence;
        return record;
    }
}

DiagnosticArea DiagnosticErrorRecord::contextArea(const QString& context) {
    struct Rule {
        std::initializer_list<const char*> substrings;
        DiagnosticArea area;
    };
    // The first matching rule wins, so order is meaning. "Playlist" contains both "list" and
    // "play" and becomes lists, because that rule comes earlier; moving the audio rule up would
    // change it. "librar" also catches "libraries".
    static const Rule rules[] = {
        {{"index"}, DiagnosticArea::exchange},
        {{"list"}, DiagnosticArea::lists},
        {{"favorite"}, DiagnosticArea::lists},
        {{"search"}, DiagnosticArea::search},
        {{"scan"}, DiagnosticArea::scan},
        {{"library", "librar", "relink", "refresh file"}, DiagnosticArea::library},
        {{"waveform"}, DiagnosticArea::waveform},
        {{"play", "audition", "channel preview"}, DiagnosticArea::audio},
        {{"spot", "drag"}, DiagnosticArea::transfer},
        {{"update"}, DiagnosticArea::update},
        {{"launch"}, DiagnosticArea::lifecycle},
    };
    // The table is in lower case, so the phrase is lowered once and matching ignores case.
    const QString lowered = context.toLower();
    for (const Rule& rule : rules) {
        for (const char* substring : rule.substrings) {
            if (lowered.contains(QLatin1String(substring))) {
                return rule.area;
            }
        }
    }
    return DiagnosticArea::ui;
}

DiagnosticReason DiagnosticErrorRecord::sqliteReason(int64_t code) { return sqliteDiagnosticReason(code); }

}  // namespace lumeret
