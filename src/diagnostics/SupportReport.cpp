/*
 * Turns an error into an incident record that can be stored as JSON, read back and rendered as
 * plain text. make() fills the record from the live error, clock, launch and environment, while
 * fromJson() rebuilds it from stored JSON by filtering against DiagnosticCatalog and classifying
 * again. Both text() overloads share one header, and the longer one adds the crash summary and the
 * snapshot's history. Events reach the text only as lines made by safeEventLine() or confirmed by
 * validatedEventLine(), which renders a line anew and compares. The catalogue's sets therefore
 * decide which names and keys get through.
 */
#include "diagnostics/SupportReport.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticEnvironment.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/JsonReader.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace lumeret {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of stored report dates.
constexpr double referenceDateOffset = 978307200.0;
// Both limits count UTF-8 bytes: 131072 is 128 KiB and the cut at 130048 is 127 KiB, which leaves
// 1024 bytes for the closing note, so a shortened text still ends below the limit.
constexpr qsizetype historyTextLimit = 131072;
constexpr qsizetype historyTextCut = 130048;

// Replaces a context that the catalogue does not list, in make() and fromJson() alike. It is
// itself a catalogue entry, so a stored report keeps it when read back.
const QString supportContext = QStringLiteral("Support");
// Start of a sanitised value that fromJson() and safeEventLine() leave out; what follows the #
// plays no part.
const QString valuePrefix = QStringLiteral("value#");

// The result refers into json, so it must not outlive that object.
const nlohmann::json& member(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end()) throw DiagnosticDecodingError(std::string("support report has no \"") + key + "\"");
    return *it;
}

// The type test precedes get(), which would otherwise throw nlohmann's own type error instead of a
// DiagnosticDecodingError.
QString stringMember(const nlohmann::json& json, const char* key) {
    const auto& value = member(json, key);
    if (!value.is_string()) throw DiagnosticDecodingError(std::string("support report \"") + key + "\" is not a string");
    return QString::fromStdString(value.get<std::string>());
}

DiagnosticDetails stringMap(const nlohmann::json& value, const char* key) {
    auto map = detailsFromJson(value);
    if (!map) throw DiagnosticDecodingError(std::string("support report \"") + key + "\" is not an object of strings");
    return *map;
}

// Unreadable text gives a null QUuid, which is how a 36-character string that is no UUID gets
// refused.
bool isUuidText(const QString& text) {
    // QUuid accepts braces; a launch identifier is the bare 36-character form.
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

// Optional "+", then digits only; fits in 64 unsigned bits.
bool isUnsignedDecimal(QStringView text) {
    // Only one sign is taken off: "+7" passes, "++7" fails at the second plus, and a lone "+" is
    // empty by the next test.
    if (text.startsWith(u'+')) text = text.mid(1);
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return false;
    }
    // The loop has already ruled out minus signs and whitespace, so overflow is what can still
    // fail: 18446744073709551615 passes and 18446744073709551616 does not.
    bool ok = false;
    (void)text.toULongLong(&ok);  // only whether it fits
    return ok;
}

// The keys an event line may carry, built once from the catalogue. Opaque keys are not added, so
// free text has no key to appear under.
const QStringList& eventLineKeys() {
    static const QStringList keys = [] {
        QSet<QString> all = DiagnosticCatalog::numericKeys();
        all.unite(DiagnosticCatalog::booleanKeys());
        for (auto it = DiagnosticCatalog::enums().constBegin(); it != DiagnosticCatalog::enums().constEnd(); ++it) {
            all.insert(it.key());
        }
        all.unite(DiagnosticCatalog::idKeys());
        all.unite(DiagnosticCatalog::versionKeys());
        all.unite(DiagnosticCatalog::resourceKeys());
        QStringList sorted(all.begin(), all.end());
        // QSet has no stable order. Sorting fixes the order of the key=value parts, on which the
        // exact comparison in validatedEventLine() depends.
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    return keys;
}

// Nothing is sorted here; the lines follow the iteration order of the map itself.
void appendSorted(QStringList& lines, const DiagnosticDetails& map, const QString& prefix = {}) {
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        lines << prefix + it.key() + QStringLiteral(": ") + it.value();
    }
}

}  // namespace

SupportReport SupportReport::make(const SupportIssue& issue, const std::exception_ptr& error, const QString& context) {
    SupportReport report;
    report.issue = issue;
    report.incidentID = QUuid::createUuid();
    report.occurredAt = DiagnosticClock::now();
    report.uptimeNanoseconds = DiagnosticClock::uptimeNanoseconds();
    report.launchID = Diagnostics::store().launchID();
    // The record is captured with the context as given, while the report's own context below may
    // fall back to "Support".
    report.error = DiagnosticErrorRecord::capture(error, context);
    report.environment = DiagnosticEnvironment::capture();
    report.context = DiagnosticCatalog::contexts().contains(context) ? context : supportContext;
    // Derived from the area exactly as in fromJson(), so a report reads the same before and after
    // storage.
    report.errorKind = rawValue(report.error.area);
    return report;
}

QString SupportReport::incidentText() const { return incidentID.toString(QUuid::WithoutBraces).toUpper(); }

nlohmann::json SupportReport::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["issue"] = issue.toJson();
    json["incidentID"] = incidentText().toStdString();
    // Storage counts from 2001: an occurredAt of 978307260 is written as 60, and fromJson() adds
    // the same offset back.
    json["occurredAt"] = occurredAt - referenceDateOffset;
    json["uptimeNanoseconds"] = uptimeNanoseconds;
    json["launchID"] = launchID.toStdString();
    json["error"] = error.toJson();
    json["environment"] = detailsToJson(environment);
    json["context"] = context.toStdString();
    json["errorKind"] = errorKind.toStdString();
    return json;
}

SupportReport SupportReport::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw DiagnosticDecodingError("a support report is not an object");
    SupportReport report;
    const QString incident = stringMember(json, "incidentID");
    report.incidentID = QUuid::fromString(incident);
    // The length test keeps out the 38-character braced form, which QUuid would accept.
    if (report.incidentID.isNull() || incident.size() != 36) {
        throw DiagnosticDecodingError("support report \"incidentID\" is not a UUID");
    }
    const auto& occurred = member(json, "occurredAt");
    // JSON text cannot express NaN or infinity, but a json value built in memory can hold them as
    // a number.
    if (!occurred.is_number() || !std::isfinite(occurred.get<double>())) {
        throw DiagnosticDecodingError("support report \"occurredAt\" is not a number");
    }
    report.occurredAt = occurred.get<double>() + referenceDateOffset;
    const auto& uptime = member(json, "uptimeNanoseconds");
    // nlohmann keeps the signedness of a number, so a non-negative value built from a signed
    // integer is accepted too, while negative numbers and fractions are refused.
    if (!uptime.is_number_unsigned() && !(uptime.is_number_integer() && uptime.get<int64_t>() >= 0)) {
        throw DiagnosticDecodingError("support report \"uptimeNanoseconds\" is not an unsigned integer");
    }
    report.uptimeNanoseconds = uptime.get<uint64_t>();
    report.launchID = stringMember(json, "launchID");
    if (!isUuidText(report.launchID)) throw DiagnosticDecodingError("Invalid launch identifier");
    report.context = stringMember(json, "context");
    // An unknown context is replaced rather than refused, and this happens before classify() uses
    // it below.
    if (!DiagnosticCatalog::contexts().contains(report.context)) report.context = supportContext;

    DiagnosticErrorRecord record = DiagnosticErrorRecord::fromJson(member(json, "error"));
    DiagnosticDetails fields;
    // Stored fields are sanitised again, then opaque keys and marked values are dropped, so an
    // altered file cannot bring them back in.
    const DiagnosticDetails sanitized = Diagnostics::sanitizedDetails(record.fields);
    for (auto it = sanitized.constBegin(); it != sanitized.constEnd(); ++it) {
        if (!DiagnosticCatalog::opaqueKeys().contains(it.key()) && !it.value().startsWith(valuePrefix)) {
            fields.insert(it.key(), it.value());
        }
    }
    record.fields = fields;
    QList<NativeDiagnosticCode> causes;
    for (const auto& cause : record.causes) {
        // Keeps the first three causes whose domain is listed. An unlisted one takes no slot: of
        // five causes with the second unlisted, the first, third and fourth stay.
        if (causes.size() < 3 && DiagnosticCatalog::domains().contains(cause.domain)) causes << cause;
    }
    record.causes = causes;
    static const QStringList evidences = {QStringLiteral("observed"), QStringLiteral("cached"),
                                          QStringLiteral("inferred"), QStringLiteral("unknown")};
    if (!evidences.contains(record.evidence)) record.evidence = QStringLiteral("unknown");
    report.error = record;
    report.errorKind = rawValue(record.area);

    const DiagnosticDetails environment = Diagnostics::sanitizedDetails(stringMap(member(json, "environment"), "environment"));
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
        // Of the environment only version keys and these two names survive; other keys are dropped
        // without an error.
        const bool allowedKey = DiagnosticCatalog::versionKeys().contains(it.key()) ||
                                it.key() == QLatin1String("architecture") || it.key() == QLatin1String("translated");
        if (allowedKey && !it.value().startsWith(valuePrefix)) report.environment.insert(it.key(), it.value());
    }

    // The issue comes from a failure rebuilt out of the filtered record, so this step must follow
    // the filtering of the fields and the choice of context.
    report.issue = SupportIssue::classify(
        std::make_exception_ptr(DiagnosticFailure(record.reason, record.area, record.stage, record.fields)),
        report.context);
    return report;
}

SupportReport SupportReport::fromData(const QByteArray& data) {
    // The size is tested before parsing, so oversized input never costs a parse; exactly 524288
    // bytes still pass.
    if (data.size() > storedReportLimit) throw DiagnosticDecodingError("a stored support report is too large");
    const nlohmann::json json = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
    if (json.is_discarded()) throw DiagnosticDecodingError("a stored support report is not JSON");
    return fromJson(json);
}

// Renders one event as "#sequence event key=value ...", for example "#42 scan_started". An
// unlisted event name or a bad sequence rejects the whole event, while an unsuitable detail is
// merely left out.
std::optional<QString> SupportReport::safeEventLine(const QVariantMap& object) {
    const QVariant event = object.value(QStringLiteral("event"));
    if (event.typeId() != QMetaType::QString || !DiagnosticCatalog::events().contains(event.toString())) {
        return std::nullopt;
    }
    const QVariant sequence = object.value(QStringLiteral("sequence"));
    if (sequence.typeId() != QMetaType::QString || !isUnsignedDecimal(sequence.toString())) return std::nullopt;
    DiagnosticDetails texts;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Values of other types are skipped, not converted, so a number stored as an integer does
        // not show up in the line.
        if (it.value().typeId() == QMetaType::QString) texts.insert(it.key(), it.value().toString());
    }
    const DiagnosticDetails sanitized = Diagnostics::sanitizedDetails(texts);
    QStringList parts{QStringLiteral("#") + sequence.toString(), event.toString()};
    for (const QString& key : eventLineKeys()) {
        const auto found = sanitized.constFind(key);
        if (found == sanitized.constEnd()) continue;
        // Parts are separated by spaces and validatedEventLine() splits on them, so a value that
        // contains one, such as the context "Refresh file", cannot be carried.
        if (found->startsWith(valuePrefix) || found->contains(u' ')) continue;
        parts << key + u'=' + *found;
    }
    return parts.join(u' ');
}

std::optional<QString> SupportReport::safeEventLine(const DiagnosticDetails& object) {
    QVariantMap map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) map.insert(it.key(), it.value());
    return safeEventLine(map);
}

// Accepts a line only if it is exactly what safeEventLine() would produce. The pieces go into a
// map, are rendered again and compared, which refuses double spaces, unknown or repeated keys, a
// different key order and values that the sanitiser changes.
std::optional<QString> SupportReport::validatedEventLine(const QString& line) {
    const QStringList pieces = line.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2) return std::nullopt;
    if (!pieces[0].startsWith(u'#')) return std::nullopt;
    const QString sequence = pieces[0].mid(1);
    if (!isUnsignedDecimal(sequence)) return std::nullopt;
    if (!DiagnosticCatalog::events().contains(pieces[1])) return std::nullopt;
    QVariantMap map{{QStringLiteral("sequence"), sequence}, {QStringLiteral("event"), pieces[1]}};
    for (qsizetype index = 2; index < pieces.size(); ++index) {
        const qsizetype equals = pieces[index].indexOf(u'=');
        // Refuses a piece with no "=", an empty key or an empty value. The first "=" separates, so
        // a value may contain more of them.
        if (equals <= 0 || equals == pieces[index].size() - 1) return std::nullopt;
        map.insert(pieces[index].left(equals), pieces[index].mid(equals + 1));
    }
    const auto rendered = safeEventLine(map);
    if (!rendered || *rendered != line) return std::nullopt;
    return line;
}

QString SupportReport::text(const QStringList& events) const {
    QStringList lines;
    lines << QStringLiteral("Lumeret support report — schema 2") << QStringLiteral("Incident: ") + incidentText()
          << QStringLiteral("Issue: ") + issue.code << QStringLiteral("Time: ") + DiagnosticClock::stamp(occurredAt)
          << QStringLiteral("Launch: ") + launchID << QStringLiteral("Context: ") + context
          << QStringLiteral("Error type: ") + errorKind << QStringLiteral("Reason: ") + rawValue(error.reason)
          << QStringLiteral("Evidence: ") + error.evidence << QStringLiteral("Stage: ") + rawValue(error.stage);
    appendSorted(lines, environment);
    if (error.causes.isEmpty()) {
        lines << QStringLiteral("Native code: not applicable / no native host code captured");
    }
    for (const auto& cause : error.causes) {
        QString line = QStringLiteral("Native code: ") + cause.domain + u'=' + QString::number(cause.code);
        if (cause.extendedCode) line += QStringLiteral(" extended=") + QString::number(*cause.extendedCode);
        lines << line;
    }
    appendSorted(lines, error.fields);
    lines << QStringLiteral("Suggested action: ") + issue.guidance << QStringLiteral("Recent event codes:");
    for (const QString& event : events) {
        // A line that fails validation is dropped silently; the remaining ones keep their order.
        if (validatedEventLine(event)) lines << event;
    }
    return lines.join(u'\n');
}

QString SupportReport::text(const DiagnosticSnapshot* snapshot, bool includeHistory, const DiagnosticDetails& crash) const {
    QStringList lines{text(QStringList{})};
    if (!crash.isEmpty()) {
        lines << QStringLiteral("Optional crash summary:");
        appendSorted(lines, crash);
    }
    // The user's choice is tested before the snapshot, so an excluded history is reported as
    // excluded even when no snapshot exists.
    if (!includeHistory) {
        lines << QStringLiteral("History: excluded by user");
        return lines.join(u'\n');
    }
    if (!snapshot) {
        lines << QStringLiteral("History: unavailable; this is a minimal report.");
        return lines.join(u'\n');
    }
    const DiagnosticCoverage& coverage = snapshot->coverage;
    const QString dash = QStringLiteral(" — ");
    lines << QStringLiteral("Last-hour environment:");
    appendSorted(lines, snapshot->environment);
    lines << QStringLiteral("Requested interval: ") + coverage.requestedStart + dash + coverage.requestedEnd;
    lines << QStringLiteral("Available interval: ") + coverage.availableStart.value_or(QStringLiteral("unknown")) + dash +
                 coverage.availableEnd.value_or(QStringLiteral("unknown"));
    lines << QStringLiteral("Coverage: ") + (coverage.complete ? QStringLiteral("complete for recorded app sessions")
                                                               : QStringLiteral("partial / see notes"));
    // Each arg() fills the lowest placeholder left, so the calls must stay in the order of the
    // numbers.
    lines << QStringLiteral("Events: %1; grouped: %2; discarded: %3; invalid: %4; segments: %5")
                 .arg(coverage.events).arg(coverage.grouped).arg(coverage.discarded).arg(coverage.invalidLines)
                 .arg(coverage.segments);
    for (const QString& note : coverage.notes) lines << QStringLiteral("Coverage note: ") + note;
    lines << QStringLiteral("Last-hour summary (event counts):");
    for (auto it = snapshot->counts.constBegin(); it != snapshot->counts.constEnd(); ++it) {
        lines << QStringLiteral("  ") + it.key() + QStringLiteral(": ") + QString::number(it.value());
    }
    lines << QStringLiteral("Relevant failures:");
    for (const auto& event : snapshot->errors) {
        if (const auto line = safeEventLine(event)) lines << *line;
    }
    lines << QStringLiteral("Recent technical timeline:");
    for (const auto& event : snapshot->recent) {
        const auto line = safeEventLine(event);
        if (!line) continue;
        QString prefix;
        if (const auto time = DiagnosticClock::date(event.value(QStringLiteral("time")))) {
            // Time relative to the incident, cut towards zero: an event 1.5 s earlier gives "-1500
            // ms ". An event without a readable time gets no prefix.
            const auto milliseconds = static_cast<int64_t>(std::trunc((*time - occurredAt) * 1000.0));
            prefix = QString::number(milliseconds) + QStringLiteral(" ms ");
        }
        lines << prefix + *line;
    }
    QString joined = lines.join(u'\n');
    const QByteArray utf8 = joined.toUtf8();
    if (utf8.size() > historyTextLimit) {
        // The cut is by bytes and may split a character, in which case fromUtf8 puts a replacement
        // character at the end.
        joined = QString::fromUtf8(utf8.left(historyTextCut)) +
                 QStringLiteral("\nText reduced to 128 KiB. Save the diagnostic archive for available history.");
    }
    return joined;
}

// Compares whole lines, so a line changed by even one character disappears. Lines may be deleted,
// reordered or repeated by the edit, but new text cannot enter.
QString SupportReport::reviewedText(const QString& edited, const QString& original) {
    const QStringList originalLines = original.split(u'\n');
    const QSet<QString> known(originalLines.begin(), originalLines.end());
    QStringList kept;
    for (const QString& line : edited.split(u'\n')) {
        if (known.contains(line)) kept << line;
    }
    return kept.join(u'\n');
}

// These forward references to the catalogue's own sets, so both sides check against the same data.
const QSet<QString>& SupportReport::AllowLists::numericKeys() { return DiagnosticCatalog::numericKeys(); }
const QSet<QString>& SupportReport::AllowLists::domains() { return DiagnosticCatalog::domains(); }
const QSet<QString>& SupportReport::AllowLists::events() { return DiagnosticCatalog::events(); }
const QHash<QString, QSet<QString>>& SupportReport::AllowLists::enums() { return DiagnosticCatalog::enums(); }

}  // namespace lumeret
