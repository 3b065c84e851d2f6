// Decoding of the output text both transports give back: response documents, bodies, values by
// pattern, the excerpt, the host version, validation and the error predicates.
#include "protools/PTSLService.h"
#include "protools/internal/JsonMembers.h"

#include "protools/PTSLDiagnosticCode.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticScope.h"
#include "diagnostics/Diagnostics.h"
#include "transfer/PTSLError.h"
#include "platform/JsonReader.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <limits>

namespace lumeret {

namespace {

// Kept in lower case because validatedOutput searches the lowered text for it.
const QString notAvailablePhrase = QStringLiteral("pro tools is not available");
const QString notAvailableMessage =
    QStringLiteral("Pro Tools is not available. Open a session, bring it to the foreground, then try Spot again.");

using PTSLJson::member;

// Gives nothing unless the header is an object and its command is a string, so responseBody skips
// documents that can't be tied to a command.
std::optional<QString> headerCommand(const nlohmann::json& document) {
    const auto* header = member(document, "header");
    if (header == nullptr || !header->is_object()) return std::nullopt;
    const auto* command = member(*header, "command");
    if (command == nullptr || !command->is_string()) return std::nullopt;
    return QString::fromStdString(command->get<std::string>());
}

// A missing or non-string status counts as not completed; the comparison ignores case, so
// "COMPLETED" passes.
bool isCompletedStatus(const nlohmann::json& document) {
    const auto* header = member(document, "header");
    if (header == nullptr) return false;
    const auto* status = member(*header, "status");
    return status != nullptr && status->is_string() &&
           QString::fromStdString(status->get<std::string>()).compare(QLatin1String("Completed"), Qt::CaseInsensitive) == 0;
}

// The fallback is used only when no diagnostic operation is current on entry.
DiagnosticStage currentStage(DiagnosticStage fallback) {
    const auto operation = DiagnosticScope::current();
    return operation ? operation->stage() : fallback;
}

}  // namespace

QString PTSLService::withoutCIdPrefix(const QString& name) {
    // The prefix is four characters long, so "CId_GetTrackList" becomes "GetTrackList"; a name
    // without it comes back unchanged.
    return name.startsWith(QLatin1String("CId_")) ? name.mid(4) : name;
}

// Accepts names with or without the prefix. A name missing from the set counts as changing
// something, so a new query command has to be added here before PTSLHelperRequest::isReadOnly will
// accept it.
bool PTSLService::isReadOnlyCommand(const QString& name) {
    static const QSet<QString> readOnly = {
        QStringLiteral("HostReadyCheck"),     QStringLiteral("RegisterConnection"),   QStringLiteral("GetPTSLVersion"),
        QStringLiteral("GetSessionName"),     QStringLiteral("GetSessionSampleRate"), QStringLiteral("GetSessionPath"),
        QStringLiteral("GetTrackList"),       QStringLiteral("GetTimelineSelection"), QStringLiteral("GetTimeAsType"),
        QStringLiteral("GetEditSelection"),   QStringLiteral("GetTaskStatus")};
    return readOnly.contains(withoutCIdPrefix(name));
}

// Splits the text at the separator lines and keeps the pieces that parse to a JSON object, in
// their order of appearance. Log lines and other plain text between separators fail the "{" test
// and are dropped, as is a piece with text in front of its brace.
std::vector<nlohmann::json> PTSLService::jsonDocuments(const QString& text) {
    std::vector<nlohmann::json> documents;
    // A run of exactly 50 hyphens: longer runs do not split, so their leftovers stop the "{" test.
    static const QRegularExpression separator(QStringLiteral("(?<!-)-{50}(?!-)"));
    const QStringList pieces = text.split(separator);
    for (const QString& raw : pieces) {
        const QString piece = raw.trimmed();
        if (!piece.startsWith(QLatin1Char('{'))) continue;
        const QByteArray bytes = piece.toUtf8();
        auto parsed = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (parsed.is_object()) documents.push_back(std::move(parsed));
    }
    return documents;
}

// Looks for the answer to one command among all documents in the text. The first completed,
// non-empty body is returned at once; failing that, the best fallback is used, and nothing is
// returned if no document names the command with an object body.
std::optional<nlohmann::json> PTSLService::responseBody(const QString& command, const QString& text) {
    const QString wanted = withoutCIdPrefix(command);
    std::optional<nlohmann::json> fallback;
    for (const auto& document : jsonDocuments(text)) {
        const auto name = headerCommand(document);
        if (!name || withoutCIdPrefix(*name) != wanted) continue;
        const auto* body = member(document, "responseBodyJson");
        if (body == nullptr || !body->is_object()) continue;
        if (isCompletedStatus(document) && !body->empty()) return *body;
        // A non-empty body replaces an empty fallback, but a later one never replaces a non-empty
        // one. Uncompleted bodies {}, {"a":1}, {"b":2} therefore give {"a":1}.
        if (!fallback || (fallback->empty() && !body->empty())) fallback = *body;
    }
    return fallback;
}

std::optional<int64_t> PTSLService::integer(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    // Booleans are tested before the numbers and become 1 or 0.
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer()) return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        const auto v = value->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (value->is_number_float()) {
        // Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
        const double v = std::trunc(value->get<double>());
        // The limit is 2 to the power 63. It is excluded at the top, since the largest int64_t is
        // one less, and allowed at the bottom, where it fits exactly. Casting a value outside the
        // range, or a NaN, would be undefined behaviour.
        if (!std::isfinite(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (value->is_string()) {
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = QString::fromStdString(value->get<std::string>());
        // Text such as "12.5", "0x10" or an empty string is refused here. Digits too many for 64
        // bits pass the pattern but fail the conversion, and so end in no value.
        if (!digits.match(text).hasMatch()) return std::nullopt;
        bool ok = false;
        const qlonglong parsed = text.toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

std::optional<int64_t> PTSLService::jsonInteger(const QString& name, const QString& text) {
    // Searches raw text, so it works even where the output isn't valid JSON. The closing quote in
    // the pattern keeps "version" from matching "version_minor", and the name is escaped so that
    // its characters are taken literally. The first match in the text wins; a quoted number or a
    // negative one doesn't match.
    const QRegularExpression pattern(QLatin1Char('"') + QRegularExpression::escape(name) +
                                     QStringLiteral("\"\\s*:\\s*([0-9]+)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong value = match.captured(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<QString> PTSLService::jsonString(const QString& name, const QString& text) {
    // The captured part is the whole string literal with its quotes. A backslash always takes the
    // next character with it, so an escaped quote doesn't end the match: "a\"b" is captured
    // complete.
    const QRegularExpression pattern(QLatin1Char('"') + QRegularExpression::escape(name) +
                                     QStringLiteral("\"\\s*:\\s*(\"(?:\\\\.|[^\"\\\\])*\")"),
                                     QRegularExpression::DotMatchesEverythingOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // Wrapping the literal in brackets makes it a one-element array, which lets the JSON reader
    // decode the escapes instead of doing it by hand here.
    const QByteArray wrapped = "[" + match.captured(1).toUtf8() + "]";
    const auto parsed = JsonReader::parse(std::string_view(wrapped.constData(), size_t(wrapped.size())));
    if (!parsed.is_array() || parsed.size() != 1 || !parsed[0].is_string()) return std::nullopt;
    return QString::fromStdString(parsed[0].get<std::string>());
}

// Builds the short excerpt used in results and error messages: lines of only spaces and tabs are
// dropped, and the rest are joined with a middle dot.
QString PTSLService::concise(const QString& text) {
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        bool blank = true;
        for (const QChar c : line) {
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) {
                blank = false;
                break;
            }
        }
        if (!blank) kept.append(line);
    }
    // The end of the output is kept, not the start. Of 12 remaining lines, the third to the
    // twelfth survive.
    if (kept.size() > 10) kept = kept.mid(kept.size() - 10);
    return kept.join(QStringLiteral(" \u00B7 "));
}

// Reads the version from the parsed response first and falls back to a pattern search over the raw
// text. A version of 2025 with version_minor 6 gives {2025, 6}. A missing minor becomes 0, and {0,
// 0} means that no version was found.
std::pair<int, int> PTSLService::hostVersion(const QString& text) {
    if (const auto body = responseBody(QStringLiteral("GetPTSLVersion"), text)) {
        const auto major = integer(member(*body, "version"));
        // A zero, negative or unreadable major isn't accepted from the body; the pattern search
        // below then gets its turn.
        if (major && *major > 0) {
            const auto minor = integer(member(*body, "version_minor"));
            return {static_cast<int>(*major), minor ? static_cast<int>(*minor) : 0};
        }
    }
    const auto major = jsonInteger(QStringLiteral("version"), text);
    const auto minor = jsonInteger(QStringLiteral("version_minor"), text);
    return {major ? static_cast<int>(*major) : 0, minor ? static_cast<int>(*minor) : 0};
}

// Returns the excerpt if the command succeeded and throws otherwise. A zero exit code isn't
// enough: the text is also searched for failure phrases and a failed status. Causes are tried from
// the most specific down: host not available, an error code from a response, the process exit
// code, and last a rejection carrying the excerpt.
QString PTSLService::validatedOutput(const BridgeResult& result, const QString& operation) {
    const QString text = result.joined();
    const QString excerpt = concise(text);
    const QString lowered = text.toLower();
    static const QRegularExpression failedStatus(QStringLiteral("\"status\"\\s*:\\s*\"failed\""));
    const bool failed = result.exitCode != 0 || lowered.contains(QLatin1String("command failed")) ||
                        lowered.contains(QLatin1String("couldn't get response")) ||
                        failedStatus.match(lowered).hasMatch();
    if (!failed) {
        // The phrase counts as a failure even when the exit code is 0 and no other failure sign is
        // present.
        if (lowered.contains(notAvailablePhrase)) throw PTSLError::execution(notAvailableMessage);
        return excerpt;
    }
    const auto documents = jsonDocuments(text);
    // Shared by all documents, so a file and message pair repeated in a later response is logged
    // only once.
    QSet<QPair<QString, QString>> seen;
    for (const auto& document : documents) {
        const auto* body = member(document, "responseBodyJson");
        const auto* list = body ? member(*body, "failure_list") : nullptr;
        if (list == nullptr || !list->is_array()) continue;
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            const auto* path = member(entry, "file_path");
            const auto* message = member(entry, "failure_message");
            const QString pathText = path && path->is_string() ? QString::fromStdString(path->get<std::string>()) : QString();
            const QString messageText =
                message && message->is_string() ? QString::fromStdString(message->get<std::string>()) : QString();
            if (seen.contains({pathText, messageText})) continue;
            seen.insert({pathText, messageText});
            // These records are written before any throw below, so the per-file details are logged
            // whichever error is finally raised. A message containing a slash is replaced by a
            // fixed text.
            Diagnostics::library(QStringLiteral("ptsl_import_failure_detail"),
                                 {{QStringLiteral("operation"), operation},
                                  {QStringLiteral("source_path"), pathText},
                                  {QStringLiteral("failure_message"),
                                   messageText.contains(QLatin1Char('/')) ? QStringLiteral("(path-bearing message omitted)")
                                                                          : messageText}});
        }
    }
    if (lowered.contains(notAvailablePhrase)) throw PTSLError::execution(notAvailableMessage);
    // The stage of the running operation goes into the failure; execute is used when there is
    // none.
    const DiagnosticStage stage = currentStage(DiagnosticStage::execute);
    // Goes from the last document to the first, so the latest usable error decides.
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
        const auto* errorJson = member(*it, "responseErrorJson");
        const auto* errors = errorJson ? member(*errorJson, "errors") : nullptr;
        if (errors == nullptr || !errors->is_array() || errors->empty()) continue;
        const nlohmann::json* chosen = nullptr;
        for (const auto& entry : *errors) {
            if (!entry.is_object()) continue;
            const auto* warning = member(entry, "is_warning");
            // Only an explicit true marks a warning. An entry without the flag is treated as an
            // error, and the first such entry in the list is chosen.
            if (warning != nullptr && warning->is_boolean() && warning->get<bool>()) continue;
            chosen = &entry;
            break;
        }
        if (chosen == nullptr) continue;
        const auto code = PTSLDiagnosticCode::parse(member(*chosen, "command_error_type"));
        // Without a readable code the search moves on to the document before this one.
        if (!code) continue;
        // Code 0 is a real value here and becomes permissionDenied, which isPermissionDenied later
        // recognises by its reason; it doesn't mean success.
        const DiagnosticReason reason = *code == 0     ? DiagnosticReason::permissionDenied
                                        : *code == 106 ? DiagnosticReason::hostUnavailable
                                                       : DiagnosticReason::hostRejected;
        const auto command = headerCommand(*it);
        throw DiagnosticFailure(reason, DiagnosticArea::proTools, stage,
                                {{QStringLiteral("domain"), QStringLiteral("PTSL")},
                                 {QStringLiteral("code"), QString::number(*code)},
                                 {QStringLiteral("exit_code"), QString::number(result.exitCode)},
                                 {QStringLiteral("command"), command ? withoutCIdPrefix(*command) : QStringLiteral("unknown")}});
    }
    if (result.exitCode != 0) {
        throw DiagnosticFailure(DiagnosticReason::commandFailed, DiagnosticArea::proTools, stage,
                                {{QStringLiteral("domain"), QStringLiteral("Process")},
                                 {QStringLiteral("code"), QString::number(result.exitCode)},
                                 {QStringLiteral("exit_code"), QString::number(result.exitCode)}});
    }
    // Reached with exit code 0 when the text shows a failure but no response carries a usable
    // error code.
    throw PTSLError::rejected(operation + QStringLiteral(" failed: ") + excerpt);
}

bool PTSLService::isUnconfirmedHostOutcome(const std::exception_ptr& error) {
    return DiagnosticFailure::hasUnconfirmedHostOutcome(error);
}

bool PTSLService::isPermissionDenied(const std::exception_ptr& error) {
    if (!error) return false;
    // The structured reason is tried first. The lowered description is a second chance for errors
    // that state the cause only in words, such as "Permission denied" or "EACCES".
    if (DiagnosticErrorRecord::capture(error, QString()).reason == DiagnosticReason::permissionDenied) return true;
    const QString description = describeError(error).toLower();
    return description.contains(QLatin1String("permission denied")) || description.contains(QLatin1String("eacces"));
}

// Adds a note while keeping the kind of error, so callers that test the case still work. The
// pointer must hold an exception, because rethrowing a null one is undefined behaviour.
std::exception_ptr PTSLService::annotate(const std::exception_ptr& error, const QString& note) {
    try {
        std::rethrow_exception(error);
    } catch (const PTSLError& ptsl) {
        if (ptsl.value() == PTSLError::Case::execution)
            return std::make_exception_ptr(PTSLError::execution(ptsl.text() + QLatin1Char(' ') + note));
        if (ptsl.value() == PTSLError::Case::rejected)
            return std::make_exception_ptr(PTSLError::rejected(ptsl.text() + QLatin1Char(' ') + note));
        // Other PTSLError cases are wrapped with the original as the underlying error. The two
        // unverified checks below follow that link, so they still recognise the case after
        // wrapping.
        return std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::placementFailed, DiagnosticArea::proTools,
                                                         DiagnosticStage::place, {}, error));
    } catch (...) {
        return error;
    }
}

bool PTSLService::isLegacyPlacementUnverified(const std::exception_ptr& error) {
    try {
        // A null pointer skips the rethrow and ends in false.
        if (error) std::rethrow_exception(error);
    } catch (const PTSLError& ptsl) {
        return ptsl.value() == PTSLError::Case::legacyPlacementUnverified;
    } catch (const DiagnosticFailure& failure) {
        // Recursion walks through any number of nested failures until it meets a PTSLError,
        // another type or the end of the chain.
        return failure.underlying && isLegacyPlacementUnverified(failure.underlying);
    } catch (...) {
    }
    return false;
}

bool PTSLService::isPlacementUnverified(const std::exception_ptr& error) {
    // The legacy case counts as unverified too, so this answers true wherever the narrower check
    // does.
    if (isLegacyPlacementUnverified(error)) return true;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PTSLError& ptsl) {
        return ptsl.value() == PTSLError::Case::placementUnverified ||
               ptsl.value() == PTSLError::Case::appleEventPlacementUnverified;
    } catch (const DiagnosticFailure& failure) {
        return failure.underlying && isPlacementUnverified(failure.underlying);
    } catch (...) {
    }
    return false;
}

}  // namespace lumeret
