// The one place that maps the application's error types, SQLite codes and native error domains onto
// the diagnostic taxonomy.
#include "diagnostics/DiagnosticErrorRecord.h"

#include "app/UpdateCheckError.h"
#include "catalogue/CatalogueFailure.h"
#include "catalogue/DatabaseError.h"
#include "diagnostics/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"
#include "protools/PTSLError.h"
#include "spot/ReaperError.h"
#include "transfer/TransferErrors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <vector>

namespace lumeret {
namespace {

constexpr qsizetype maximumCauses = 3;
constexpr int nativeWalkDepth = 3;
// Failures wrap failures; a chain this deep only arises from a cycle someone built by hand.
constexpr int maximumNesting = 64;

const QString observed = QStringLiteral("observed");
const QString unknownEvidence = QStringLiteral("unknown");

DiagnosticErrorRecord captureAt(const std::exception_ptr& error, const QString& context, int depth);

// The native error an error bridges to: native errors themselves, and standard system errors as
// POSIX errors. Other errors have no native form.
std::shared_ptr<const NativeError> bridged(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NativeError& native) {
        return std::make_shared<NativeError>(native);
    } catch (const std::filesystem::filesystem_error& failure) {
        return std::make_shared<NativeError>(NativeError::fromFilesystem(failure));
    } catch (const std::system_error& failure) {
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
    const std::shared_ptr<const NativeError> outermost = bridged(error);
    const NativeError* current = outermost.get();
    for (int level = 0; level < nativeWalkDepth && current != nullptr; ++level) {
        if (std::find(visited.begin(), visited.end(), current) != visited.end()) {
            break;
        }
        visited.push_back(current);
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
    if (cause.domain == NativeError::audioDomain || cause.domain == NativeError::statusDomain) {
        return code == NativeError::audioUnsupportedFormat ? std::optional(DiagnosticReason::unsupportedFormat)
                                                           : std::nullopt;
    }
    if (cause.domain == NativeError::urlDomain) {
        urlDomain = true;
        if (code == -1200 || code == -1202) {
            return DiagnosticReason::networkTLS;
        }
        return code == -1001 ? DiagnosticReason::networkTimeout : DiagnosticReason::networkUnavailable;
    }
    return std::nullopt;
}

DiagnosticReason ptslMessageReason(const PTSLError& error) {
    const QString message = error.text().toLower();
    if (message.contains(QLatin1String("select exactly one destination track"))) {
        return DiagnosticReason::noSelectedTracks;
    }
    if (message.contains(QLatin1String("track list")) || message.contains(QLatin1String("track without"))) {
        return DiagnosticReason::invalidTrackResponse;
    }
    if (message.contains(QLatin1String("not available"))) {
        return DiagnosticReason::hostUnavailable;
    }
    if (message.contains(QLatin1String("timed out"))) {
        return DiagnosticReason::processTimeout;
    }
    if (message.contains(QLatin1String("permission")) || message.contains(QLatin1String("eacces"))) {
        return DiagnosticReason::permissionDenied;
    }
    return error.value() == PTSLError::Case::rejected ? DiagnosticReason::hostRejected
                                                      : DiagnosticReason::unknownReason;
}

DiagnosticErrorRecord captureFailure(const DiagnosticFailure& failure, const QString& context, int depth) {
    DiagnosticErrorRecord record;
    record.reason = failure.reason();
    record.area = failure.area();
    record.stage = failure.stage();
    if (failure.underlying) {
        record.causes = captureAt(failure.underlying, context, depth + 1).causes;
    }
    const auto domain = failure.fields.constFind(QStringLiteral("domain"));
    const auto code = failure.fields.constFind(QStringLiteral("code"));
    if (domain != failure.fields.constEnd() && DiagnosticCatalog::domains().contains(domain.value()) &&
        code != failure.fields.constEnd()) {
        if (const auto value = DiagnosticCatalog::parseInteger(code.value())) {
            NativeDiagnosticCode cause {domain.value(), *value, std::nullopt};
            const auto extended = failure.fields.constFind(QStringLiteral("extended_code"));
            if (extended != failure.fields.constEnd()) {
                cause.extendedCode = DiagnosticCatalog::parseInteger(extended.value());
            }
            record.causes.prepend(cause);
        }
    }
    record.causes = record.causes.first(std::min(record.causes.size(), maximumCauses));
    const QString evidence = failure.fields.value(QStringLiteral("evidence"));
    const bool graded = evidence == QLatin1String("observed") || evidence == QLatin1String("cached") ||
                        evidence == QLatin1String("inferred") || evidence == QLatin1String("unknown");
    record.evidence = graded ? evidence : observed;
    record.fields = Diagnostics::sanitizedDetails(failure.fields);
    return record;
}

// The catalogue names its failures by raw values because it sits above diagnostics; an absent or
// unknown reason defers to the underlying error's classification.
DiagnosticErrorRecord captureCatalogue(const CatalogueFailure& failure, const QString& context, int depth) {
    const auto area = fromRawValue<DiagnosticArea>(failure.area());
    const auto stage = fromRawValue<DiagnosticStage>(failure.stage());
    std::optional<DiagnosticReason> reason;
    if (failure.reason()) {
        reason = fromRawValue<DiagnosticReason>(*failure.reason());
    }
    if (!reason) {
        reason = failure.underlying() ? captureAt(failure.underlying(), context, depth + 1).reason
                                      : DiagnosticReason::unknownReason;
    }
    const DiagnosticFailure translated(*reason, area.value_or(DiagnosticErrorRecord::contextArea(context)),
                                       stage.value_or(DiagnosticStage::unknown), failure.fields(),
                                       failure.underlying());
    return captureFailure(translated, context, depth);
}

DiagnosticErrorRecord capturePreparation(const TransferPreparationError& error, const QString& context, int depth) {
    DiagnosticErrorRecord underlying;
    if (error.underlying) {
        underlying = captureAt(error.underlying, context, depth + 1);
    }
    DiagnosticErrorRecord record;
    record.reason = underlying.reason == DiagnosticReason::unknownReason ? DiagnosticReason::unsupportedFormat
                                                                         : underlying.reason;
    record.area = DiagnosticArea::transfer;
    record.stage = DiagnosticStage::prepare;
    record.evidence = observed;
    record.fields.insert(QStringLiteral("validation_rule"), error.validationRule);
    record.causes = underlying.causes.first(std::min(underlying.causes.size(), maximumCauses));
    return record;
}

void set(DiagnosticErrorRecord& record, DiagnosticReason reason, DiagnosticArea area, DiagnosticStage stage,
         const QString& evidence) {
    record.reason = reason;
    record.area = area;
    record.stage = stage;
    record.evidence = evidence;
}

DiagnosticErrorRecord captureOther(const std::exception_ptr& error, const QString& context) {
    DiagnosticErrorRecord record;
    record.area = DiagnosticErrorRecord::contextArea(context);
    record.evidence = unknownEvidence;
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& database) {
        if (database.kind() == DatabaseError::Kind::sqlite) {
            const auto stage = fromRawValue<DiagnosticStage>(DatabaseError::rawValue(database.stage()));
            set(record, DiagnosticErrorRecord::sqliteReason(database.code()), DiagnosticArea::database,
                stage.value_or(DiagnosticStage::unknown), observed);
            record.causes.append(NativeDiagnosticCode {NativeError::sqliteDomain, database.code(), database.extended()});
            return record;
        }
        // Other cases carry no code: only the area is known.
        record.area = DiagnosticArea::database;
    } catch (const PTSLError& ptsl) {
        switch (ptsl.value()) {
        case PTSLError::Case::bridgeMissing:
            set(record, DiagnosticReason::bridgeMissing, DiagnosticArea::proTools, DiagnosticStage::open, observed);
            break;
        case PTSLError::Case::placementUnverified:
        case PTSLError::Case::legacyPlacementUnverified:
        case PTSLError::Case::appleEventPlacementUnverified:
            set(record, DiagnosticReason::placementFailed, DiagnosticArea::proTools, DiagnosticStage::place,
                unknownEvidence);
            break;
        case PTSLError::Case::execution:
        case PTSLError::Case::rejected:
            set(record, ptslMessageReason(ptsl), DiagnosticArea::proTools, DiagnosticStage::unknown,
                QStringLiteral("inferred"));
            break;
        }
        return record;
    } catch (const ReaperError& reaper) {
        switch (reaper.value()) {
        case ReaperError::Case::notRunning:
            set(record, DiagnosticReason::hostUnavailable, DiagnosticArea::reaper, DiagnosticStage::connect, observed);
            break;
        case ReaperError::Case::scriptTimedOut:
            set(record, DiagnosticReason::processTimeout, DiagnosticArea::reaper, DiagnosticStage::awaitResult,
                observed);
            break;
        case ReaperError::Case::rejected:
            set(record, DiagnosticReason::hostRejected, DiagnosticArea::reaper, DiagnosticStage::importAudio, observed);
            break;
        }
        return record;
    } catch (const TransferDestinationError&) {
        set(record, DiagnosticReason::folderMissing, DiagnosticArea::transfer, DiagnosticStage::unknown, observed);
        return record;
    } catch (const UpdateCheckError&) {
        set(record, DiagnosticReason::invalidManifest, DiagnosticArea::update, DiagnosticStage::validate, observed);
        return record;
    } catch (const CancellationError&) {
        set(record, DiagnosticReason::cancelled, record.area, DiagnosticStage::unknown, observed);
        return record;
    } catch (const nlohmann::json::exception&) {
        const DiagnosticArea area = context.contains(QLatin1String("list")) ? DiagnosticArea::lists : record.area;
        set(record, DiagnosticReason::invalidJSON, area, DiagnosticStage::validate, observed);
        return record;
    } catch (const DiagnosticDecodingError&) {
        const DiagnosticArea area = context.contains(QLatin1String("list")) ? DiagnosticArea::lists : record.area;
        set(record, DiagnosticReason::invalidJSON, area, DiagnosticStage::validate, observed);
        return record;
    } catch (...) {
    }

    record.causes = nativeCodes(error);
    if (record.causes.isEmpty()) {
        return record;
    }
    record.evidence = observed;
    for (const NativeDiagnosticCode& cause : record.causes) {
        bool urlDomain = false;
        if (const auto reason = nativeReason(cause, urlDomain)) {
            record.reason = *reason;
            if (urlDomain) {
                record.area = DiagnosticArea::update;
            }
        }
    }
    return record;
}

DiagnosticErrorRecord captureAt(const std::exception_ptr& error, const QString& context, int depth) {
    if (!error || depth > maximumNesting) {
        DiagnosticErrorRecord record;
        record.area = DiagnosticErrorRecord::contextArea(context);
        record.evidence = unknownEvidence;
        return record;
    }
    try {
        std::rethrow_exception(error);
    } catch (const DiagnosticFailure& failure) {
        return captureFailure(failure, context, depth);
    } catch (const TransferPreparationError& preparation) {
        return capturePreparation(preparation, context, depth);
    } catch (const CatalogueFailure& failure) {
        return captureCatalogue(failure, context, depth);
    } catch (...) {
    }
    return captureOther(error, context);
}

}  // namespace

DiagnosticErrorRecord DiagnosticErrorRecord::capture(const std::exception_ptr& error, const QString& context) {
    try {
        return captureAt(error, context, 0);
    } catch (...) {
        // Classification never fails; an allocation failure leaves the plainest record.
        DiagnosticErrorRecord record;
        record.evidence = unknownEvidence;
        return record;
    }
}

DiagnosticArea DiagnosticErrorRecord::contextArea(const QString& context) {
    struct Rule {
        std::initializer_list<const char*> substrings;
        DiagnosticArea area;
    };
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

DiagnosticReason DiagnosticErrorRecord::sqliteReason(int64_t code) {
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
