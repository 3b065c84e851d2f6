/*
 * Feeds a support payload function a report and a snapshot filled with private text, an oversized
 * log and counters out of range, then parses the JSON it returns and checks what got through.
 * run() builds one main fixture for most of the checks and then four small reports without a
 * snapshot, each aimed at one exclusion rule. Parsed gives typed lookups that turn empty on a
 * missing key or a wrong type, so a malformed section fails the checks that expect a value. The
 * payload is written to disk only after all checks have passed.
 */
#include "selfcheck/security/SupportSubmissionSelfCheck.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/SupportIssue.h"
#include "diagnostics/SupportReport.h"
#include "diagnostics/store/DiagnosticSnapshot.h"
#include "platform/AppInfo.h"
#include "platform/FileOps.h"
#include "platform/NativeError.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "support/SupportSubmission.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace lumeret::SupportSubmissionSelfCheck {

namespace {

// Everything that must never leave the application: a path and an e-mail-like token (78 characters).
const QString privateText =
    QStringLiteral("/Users/PrivateClient/PrivateProject/PrivateAudio.wav private-token@example.com");

// Throws on the first false condition and keeps no count.
void verify(bool condition, const char* message) {
    expect(condition, QStringLiteral("support submission: ") + QString::fromUtf8(message));
}

// A payload read with the types the contract gives its values.
struct Parsed {
    // Holds the payload twice: as a tree for lookups by key, and as text so that a search for
    // leaks covers keys and values at every depth.
    nlohmann::json object;
    QString text;

    // All or nothing: one value that is not a string empties the whole result. An empty map can
    // therefore mean a missing key, a wrong type or a mixed object as well as an object with no
    // entries.
    std::map<std::string, std::string> texts(const char* key) const {
        std::map<std::string, std::string> values;
        const auto found = object.find(key);
        if (found == object.end() || !found->is_object()) {
            return {};
        }
        for (const auto& [name, value] : found->items()) {
            if (!value.is_string()) {
                return {};
            }
            values[name] = value.get<std::string>();
        }
        return values;
    }
    // Follows the same all-or-nothing rule as texts(). A number written with a fraction, such as
    // 1.0, is not an integer here and empties the result.
    std::map<std::string, int64_t> integers(const char* key) const {
        std::map<std::string, int64_t> values;
        const auto found = object.find(key);
        if (found == object.end() || !found->is_object()) {
            return {};
        }
        for (const auto& [name, value] : found->items()) {
            if (!value.is_number_integer()) {
                return {};
            }
            values[name] = value.get<int64_t>();
        }
        return values;
    }
    // Gives an empty array unless the value is an array made up of objects only, so callers must
    // check the size before they index it.
    nlohmann::json list(const char* key) const {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_array()) {
            return nlohmann::json::array();
        }
        for (const auto& item : *found) {
            if (!item.is_object()) {
                return nlohmann::json::array();
            }
        }
        return *found;
    }
    // A missing key and a wrong type both give an empty string, which cannot equal the non-empty
    // texts run() compares it with.
    std::string string(const char* key) const {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }
};

// Malformed JSON, or anything but white space after the first value, makes the library throw its
// own exception, which passes through run() unchanged.
Parsed parse(const QByteArray& bytes) {
    nlohmann::json object = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    verify(object.is_object(), "JSON object expected");
    return Parsed{std::move(object), QString::fromUtf8(bytes)};
}

// Uses the same error and context for the classification and for the report, so the two cannot
// drift apart.
SupportReport report(const std::exception_ptr& error, const QString& context) {
    return SupportReport::make(SupportIssue::classify(error, context), error, context);
}

// The type counts as well as the value: 5 matches, while 5.0 and "5" do not.
bool hasInteger(const nlohmann::json& object, const char* key, int64_t value) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() && found->get<int64_t>() == value;
}

// The fixture folder, owned by the snapshot from then on.
std::filesystem::path fixtureFolder() {
    // The fresh UUID keeps runs that overlap from meeting in one folder.
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("lumeret-outgoing-test-") + newUUIDText());
    // mkdir also fails when the folder already exists, so the fixture never adopts one it did not
    // create. Access is limited to the owner, and the message names the last component instead of
    // the full path.
    expect(QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
           QStringLiteral("could not create the temporary folder ") + QFileInfo(path).fileName());
    return localPath(path);
}

}  // namespace

void run(const std::optional<QString>& output, const Payload& payloadFunction) {
    // An empty std::function tests false, so the default argument selects the support service's
    // own payload.
    const Payload payload = payloadFunction ? payloadFunction : Payload(&SupportSubmission::payload);

    // Builds a chain of three layers: this error is the cause of the file error, which in turn is
    // the cause of the diagnostic failure. Private text sits in both native messages, and the
    // checks below expect the codes of the chain without those messages.
    const auto inner = std::make_shared<const NativeError>(NativeError::posixDomain, 13, privateText);
    const auto outer = NativeError(NativeError::fileDomain, NativeError::fileReadNoPermission, privateText, inner);
    // Mixes private text under four keys with values that should survive, and adds two numeric
    // traps: "1,2" is a list and not a single number, and the count has 21 digits, more than a
    // 64-bit integer can hold.
    const std::exception_ptr failure = std::make_exception_ptr(DiagnosticFailure(
        DiagnosticReason::permissionDenied, DiagnosticArea::proTools, DiagnosticStage::importAudio,
        DiagnosticDetails{
            {QStringLiteral("path"), privateText},
            {QStringLiteral("error"), privateText},
            {QStringLiteral("track_name"), privateText},
            {QStringLiteral("query"), privateText},
            {QStringLiteral("selected_track_count"), QStringLiteral("1")},
            {QStringLiteral("duration_ms"), QStringLiteral("1.125")},
            {QStringLiteral("channels"), QStringLiteral("1,2")},
            {QStringLiteral("count"), QStringLiteral("123456789012345678901")},
            {QStringLiteral("operation"), QStringLiteral("CopyAudio")},
            {QStringLiteral("destination"), QStringLiteral("new_track")},
            {QStringLiteral("target"), QStringLiteral("proTools")},
            {QStringLiteral("outcome"), QStringLiteral("failure")},
            {QStringLiteral("domain"), QStringLiteral("SQLite")},
            {QStringLiteral("code"), QStringLiteral("5")},
            {QStringLiteral("extended_code"), QStringLiteral("261")},
        },
        std::make_exception_ptr(outer)));
    const SupportReport main = report(failure, QStringLiteral("Spot"));

    DiagnosticCoverage coverage;
    coverage.requestedStart = QStringLiteral("unknown");
    coverage.requestedEnd = QStringLiteral("unknown");
    DiagnosticSnapshot snapshot(fixtureFolder(), coverage);
    // An oversized local log, private errors, untrusted environment text and counters out of bounds.
    snapshot.recent = {DiagnosticDetails{{QStringLiteral("error"), privateText.repeated(5000)}}};
    snapshot.errors = {DiagnosticDetails{{QStringLiteral("private_event"), privateText}}};
    // Four of the five values are private text, three of them under ordinary names such as
    // bridge_version, so a harmless key is no sign of a harmless value.
    snapshot.environment = DiagnosticDetails{
        {QStringLiteral("bridge_version"), privateText},
        {QStringLiteral("pro_tools_version"), privateText},
        {QStringLiteral("reaper_version"), QStringLiteral("6.8.0")},
        {QStringLiteral("private"), privateText},
        {QStringLiteral("source_revision"), privateText},
    };
    const QSet<QString>& registered = SupportReport::AllowLists::events();
    // Gives every registered event the highest count the checks below accept, which also makes the
    // history section as large as it can validly get.
    for (const QString& event : registered) {
        snapshot.counts[event] = 10000000;
    }
    // Must follow the loop, which would otherwise overwrite it. This value and the next lie just
    // outside the two ends of the accepted range, 0 to 10000000, and both names have to be
    // registered for the size check below to hold.
    snapshot.counts[QStringLiteral("search_started")] = -1;
    snapshot.counts[QStringLiteral("operation_finished")] = 10000001;
    // These names are not registered. Any that slipped through would upset the number of history
    // entries and also be caught by the search for "Private".
    for (int n = 0; n < 1000; ++n) {
        snapshot.counts[QStringLiteral("PrivateClientEvent") + QString::number(n)] = n;
    }

    const QByteArray bytes = payload(main, &snapshot);
    const Parsed fixture = parse(bytes);

    std::set<std::string> keys;
    for (const auto& item : fixture.object.items()) {
        keys.insert(item.key());
    }
    // Comparing whole sets catches a missing key as well as an extra one, whatever order the keys
    // are written in.
    verify(keys == std::set<std::string>{"schema_version", "product", "incident_id", "occurred_at", "issue_code",
                                         "reason_code", "area", "stage", "evidence", "context", "environment",
                                         "native_codes", "fields", "history_counts"},
           "only declared contract keys are emitted");
    verify(hasInteger(fixture.object, "schema_version", 1) && fixture.string("product") == "Lumeret",
           "schema and product match the worker");
    // contains() comes first because indexing a const JSON object with an absent key is undefined
    // behaviour.
    verify(fixture.object.contains("incident_id") && fixture.object["incident_id"].is_string() &&
               fixture.string("incident_id") == main.incidentID.toString(QUuid::WithoutBraces).toLower().toStdString(),
           "incident identifier is stable and canonical");
    verify(DiagnosticClock::date(QString::fromStdString(fixture.string("occurred_at"))).has_value(),
           "timestamp is UTC and parseable");
    verify(fixture.string("reason_code") == "permission_denied" && fixture.string("issue_code") == "PT-104" &&
               fixture.string("context") == "Spot",
           "typed incident codes survive");
    // Searches the raw payload text, so a leak is found wherever it sits, key names included.
    bool leaks = false;
    for (const char* fragment : {"Private", "private-token", "/Users/", "resource#", "message#", "value#"}) {
        leaks = leaks || fixture.text.contains(QString::fromLatin1(fragment));
    }
    verify(!leaks, "paths, raw errors, aliases, and unknown history never leave the app");
    const auto fields = fixture.texts("fields");
    // Returns an optional so that an absent field compares unequal to any text and stays distinct
    // from an empty one.
    const auto field = [&](const std::string& key) {
        const auto found = fields.find(key);
        return found == fields.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
    };
    verify(field("selected_track_count") == "1" && field("duration_ms") == "1.125", "bounded observed counters survive");
    verify(!fields.contains("channels") && !fields.contains("count"),
           "channel lists and overlong numeric components are excluded");
    verify(field("operation") == "CopyAudio" && field("destination") == "new_track" && field("target") == "proTools" &&
               field("outcome") == "failure",
           "supported categorical values survive");
    const auto environment = fixture.texts("environment");
    // Falls back to an empty string, which matches none of the three accepted names, so an absent
    // architecture fails the check instead of throwing from at().
    const auto architecture = environment.contains("architecture") ? environment.at("architecture") : std::string();
    verify(environment.contains("version") && environment.at("version") == AppInfo::version().toStdString() &&
               (architecture == "arm64" || architecture == "x86_64" || architecture == "unknown"),
           "version and architecture match the server contract");
    verify(!environment.contains("bridge_version") && !environment.contains("pro_tools_version") &&
               !environment.contains("private"),
           "untrusted environment text is excluded");
    const auto counts = fixture.integers("history_counts");
    // Of N registered events, the two given values out of range must vanish and the 1000
    // unregistered ones must add nothing, which leaves N - 2.
    verify(!counts.empty() && qsizetype(counts.size()) == registered.size() - 2 && counts.contains("scan_started") &&
               counts.at("scan_started") == 10000000 && !counts.contains("search_started") &&
               !counts.contains("operation_finished"),
           "history only contains registered, bounded, nonnegative event counts");
    const nlohmann::json codes = fixture.list("native_codes");
    // Three entries are expected: the SQLite codes from the details, then one for each of the two
    // native errors. The size and type tests come first because the indexing after them relies on
    // the entry and its key being there.
    verify(codes.size() == 3 && codes[0].value("domain", nlohmann::json()).is_string() &&
               codes[0]["domain"] == "SQLite" && hasInteger(codes[0], "extended_code", 261),
           "bounded native error chain preserves real domain and codes");
    // The limit is 32 * 1024 = 32768 bytes and must not be reached. The recent log alone holds 78
    // * 5000 = 390000 characters, so including it would break this at once.
    verify(bytes.size() < 32768,
           "all catalog counters plus oversized local logs stay under the server's 32 KiB limit");
    // Anything generated per call, such as a new identifier or the current time, would make the
    // two results differ.
    verify(payload(main, &snapshot) == bytes, "frozen payload serialization is deterministic for manual retries");

    // Without a snapshot the key must be absent altogether; an empty object would fail.
    verify(!parse(payload(main, nullptr)).object.contains("history_counts"), "minimal report does not invent history");
    // Private text serves as domain, message and context at once. The domain must yield no code
    // entry, and the context must fall back to "Support".
    const Parsed unknownDomain = parse(payload(
        report(std::make_exception_ptr(NativeError(privateText, 1, privateText)), privateText), nullptr));
    verify(unknownDomain.list("native_codes").empty() && unknownDomain.string("context") == "Support",
           "unknown native domains and contexts are excluded");
    // The domain is a known one, so only the size can exclude this code: 9223372036854775807 lies
    // far above 2^53 - 1 = 9007199254740991, the largest integer JavaScript holds exactly.
    const Parsed huge = parse(payload(report(std::make_exception_ptr(NativeError(
                                                 NativeError::posixDomain, std::numeric_limits<int64_t>::max())),
                                             QStringLiteral("Support")),
                                      nullptr));
    verify(huge.list("native_codes").empty(), "native integers outside JavaScript's safe range are excluded");
    // Two rules in one report: "outcome" is an accepted key but "unknown" is not an accepted value
    // for it, and an extended code that is too large must be dropped without taking the valid code
    // 5 with it.
    const Parsed unknownOutcome = parse(payload(
        report(std::make_exception_ptr(DiagnosticFailure(
                   DiagnosticReason::unknownReason, DiagnosticArea::support, DiagnosticStage::validate,
                   DiagnosticDetails{{QStringLiteral("outcome"), QStringLiteral("unknown")},
                                     {QStringLiteral("domain"), QStringLiteral("SQLite")},
                                     {QStringLiteral("extended_code"), QString::number(std::numeric_limits<int64_t>::max())},
                                     {QStringLiteral("code"), QStringLiteral("5")}})),
               QStringLiteral("Support")),
        nullptr));
    verify(!unknownOutcome.texts("fields").contains("outcome"), "outcome unknown cannot violate the worker catalog");
    const nlohmann::json outcomeCodes = unknownOutcome.list("native_codes");
    verify(!outcomeCodes.empty() && hasInteger(outcomeCodes[0], "code", 5) && !outcomeCodes[0].contains("extended_code"),
           "safe native code survives when its extended code is too large");

    if (output) {
        // absolutePath() resolves a relative output against the working directory, so a bare file
        // name also gets a usable folder. mkpath() succeeds when the folder already exists.
        const QString folder = QFileInfo(*output).absolutePath();
        expect(QDir().mkpath(folder), QStringLiteral("could not create the folder of the support fixture"));
        FileOps::atomicWrite(localPath(*output), std::string_view(bytes.constData(), size_t(bytes.size())));
    }
    // The 20 is written by hand and counts the verify() calls made directly in run(), not the one
    // inside parse(). It has to change whenever an assertion is added or removed.
    printLine(QStringLiteral("Support submission assertions passed: 20; outgoing fixture ") +
              QString::number(bytes.size()) + QStringLiteral(" bytes"));
}

}  // namespace lumeret::SupportSubmissionSelfCheck
