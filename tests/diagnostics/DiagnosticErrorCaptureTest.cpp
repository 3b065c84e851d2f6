/*
 * Checks how a caught error becomes a DiagnosticErrorRecord with a reason, area, stage, evidence
 * grade and native codes. Errors without a classification are judged by their type, their chain of
 * native codes and the context text, while DiagnosticFailure and classified errors bring their own
 * answers. The native codes are collected from the outside inwards, at most three of them, and
 * fields pass a filter unless the error marks them as rule codes. Most tests are tables whose rows
 * are run through capture; the last ones check the helpers for descriptions, context areas and
 * SQLite codes directly.
 */
#include "ClassifiedErrorTestSupport.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumeret {
namespace {

using lumeret::testing::TestClassifiedError;

// The argument's static type is what gets stored, so pass the concrete error type: through a
// reference to a base class the derived part would be sliced off.
template <typename E>
std::exception_ptr errorOf(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Lets the library throw its own parse error, so the test sees the real exception type. The null
// at the end is reached only if parsing unexpectedly succeeds.
std::exception_ptr jsonError() {
    try {
        const auto parsed = nlohmann::json::parse("{not json");
        (void)parsed;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

NativeDiagnosticCode code(const QString& domain, int64_t value, std::optional<int64_t> extended = std::nullopt) {
    return NativeDiagnosticCode {domain, value, extended};
}

// Builds from the last pair to the first, because an error needs its inner error at construction.
// The first pair thus ends up outermost: {cocoa, 260}, {posix, 13} gives 260 wrapping 13. An empty
// list gives null, which must not be dereferenced.
std::shared_ptr<const NativeError> nativeChain(const std::vector<std::pair<QString, int64_t>>& codes) {
    std::shared_ptr<const NativeError> inner;
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        inner = std::make_shared<NativeError>(it->first, it->second, QString(), inner);
    }
    return inner;
}

// One row for errors without a classification of their own: what goes in, then the record expected
// from it. The causes are listed from the outermost inwards.
struct Case {
    const char* name;
    std::exception_ptr error;
    QString context;
    DiagnosticReason reason;
    DiagnosticArea area;
    DiagnosticStage stage;
    QString evidence;
    QList<NativeDiagnosticCode> causes;
};

TEST(DiagnosticErrorCaptureTest, ClassifiesWhatNoSubsystemOwns) {
    const QString posix = NativeError::posixDomain;
    const QString cocoa = NativeError::fileDomain;
    const QString url = NativeError::urlDomain;
    using R = DiagnosticReason;
    using A = DiagnosticArea;
    using S = DiagnosticStage;
    // The deepest listed code with a rule decides the reason. In the chain 1, 2, 28, 13 the walk
    // ends after three levels, so 28 gives diskFull and 13 is never seen. A code from an unlisted
    // domain is left out of the causes, but the errors inside it are still read. URL codes replace
    // the context's area with update, as "Scan library" shows. Evidence is "observed" except in
    // the last row, where nothing about the error is recognised.
    const std::vector<Case> cases = {
        {"cancellation keeps the context's area", errorOf(CancellationError()), "Search", R::cancelled, A::search,
         S::unknown, "observed", {}},
        {"json error in a list context", jsonError(), "Import sound list", R::invalidJSON, A::lists, S::validate,
         "observed", {}},
        {"json error in an index context", jsonError(), "Import index", R::invalidJSON, A::exchange, S::validate,
         "observed", {}},
        {"decoding error: \"list\" wins over \"index\"", errorOf(DiagnosticDecodingError("bad")),
         "Import favorite list index", R::invalidJSON, A::lists,
         S::validate, "observed", {}},
        {"later native code decides", errorOf(*nativeChain({{cocoa, 260}, {posix, 13}})), "Relink file",
         R::permissionDenied, A::library, S::unknown, "observed", {code(cocoa, 260), code(posix, 13)}},
        {"url code moves the area to update", errorOf(NativeError(url, -1009)), "Scan library", R::networkUnavailable,
         A::update, S::unknown, "observed", {code(url, -1009)}},
        {"url timeout", errorOf(NativeError(url, -1001)), "", R::networkTimeout, A::update, S::unknown, "observed",
         {code(url, -1001)}},
        {"url tls", errorOf(NativeError(url, -1202)), "", R::networkTLS, A::update, S::unknown, "observed",
         {code(url, -1202)}},
        {"unsupported audio format", errorOf(NativeError(NativeError::audioDomain, NativeError::audioUnsupportedFormat)),
         "Playback", R::unsupportedFormat, A::audio, S::unknown, "observed",
         {code(NativeError::audioDomain, NativeError::audioUnsupportedFormat)}},
        {"disk full", errorOf(NativeError::fileWrite(ENOSPC)), "", R::diskFull, A::ui, S::unknown, "observed",
         {code(cocoa, 640), code(posix, 28)}},
        {"user cancelled by code", errorOf(NativeError(cocoa, 3072)), "", R::cancelled, A::ui, S::unknown, "observed",
         {code(cocoa, 3072)}},
        {"listed domain without a rule", errorOf(NativeError(cocoa, 9999)), "", R::unknownReason, A::ui, S::unknown,
         "observed", {code(cocoa, 9999)}},
        {"unlisted domain adds nothing but is walked through",
         errorOf(*nativeChain({{QStringLiteral("Elsewhere"), 1}, {posix, 2}})), "", R::fileMissing, A::ui, S::unknown,
         "observed", {code(posix, 2)}},
        {"walk stops after three levels", errorOf(*nativeChain({{posix, 1}, {posix, 2}, {posix, 28}, {posix, 13}})), "",
         R::diskFull, A::ui, S::unknown, "observed", {code(posix, 1), code(posix, 2), code(posix, 28)}},
        {"standard file-system error bridges to POSIX",
         errorOf(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory))),
         "", R::fileMissing, A::ui, S::unknown, "observed", {code(posix, 2)}},
        {"anything else", errorOf(std::runtime_error("boom")), "Waveform", R::unknownReason, A::waveform, S::unknown,
         "unknown", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = DiagnosticErrorRecord::capture(c.error, c.context);
        EXPECT_EQ(record.reason, c.reason) << rawValue(record.reason).toStdString();
        EXPECT_EQ(record.area, c.area) << rawValue(record.area).toStdString();
        EXPECT_EQ(record.stage, c.stage) << rawValue(record.stage).toStdString();
        EXPECT_EQ(record.evidence, c.evidence);
        EXPECT_EQ(record.causes, c.causes);
        // None of these errors carries fields, so the record must not invent any.
        EXPECT_TRUE(record.fields.isEmpty());
    }
}

// The reason, area and stage are fixed and say nothing of SQLite; a native code comes in through
// the fields given by the caller. The differing classification shows that capture takes it from
// the failure and does not derive it from the codes.
DiagnosticFailure sqliteFailure(DiagnosticDetails fields, std::exception_ptr underlying) {
    return DiagnosticFailure(DiagnosticReason::importFailed, DiagnosticArea::proTools, DiagnosticStage::importAudio,
                             std::move(fields), std::move(underlying));
}

TEST(DiagnosticErrorCaptureTest, FailureFieldsPutTheirNativeCodeFirst) {
    const auto diskFull = errorOf(NativeError(NativeError::posixDomain, 28));
    // These strings are read back as a native code. 517 is an extended SQLite code: 5 in the low
    // byte plus 2 times 256, so both values describe the same busy state.
    const DiagnosticDetails fields {{"domain", "SQLite"}, {"code", "5"}, {"extended_code", "517"}, {"evidence", "cached"}};
    const auto record = DiagnosticErrorRecord::capture(errorOf(sqliteFailure(fields, diskFull)), "Search");
    EXPECT_EQ(record.reason, DiagnosticReason::importFailed);
    // The failure's own area stands although the context says "Search".
    EXPECT_EQ(record.area, DiagnosticArea::proTools);
    EXPECT_EQ(record.stage, DiagnosticStage::importAudio);
    EXPECT_EQ(record.evidence, "cached");
    // The code from the fields stands for the outer error, so it comes before the code of the
    // underlying one.
    EXPECT_EQ(record.causes, (QList {code("SQLite", 5, 517), code(NativeError::posixDomain, 28)}));
    // The filter keeps what the catalogue allows, in the form it allows.
    EXPECT_EQ(record.fields.value("code"), "5");
    EXPECT_EQ(record.fields.value("domain"), "SQLite");
}

// The same disk-full error lies beneath each row. Its code must remain in the causes whatever
// happens to the fields, so that unreadable fields never hide the underlying error.
TEST(DiagnosticErrorCaptureTest, FailureFieldsThatDoNotReadAsACodeAddNone) {
    const auto diskFull = errorOf(NativeError(NativeError::posixDomain, 28));
    struct FieldCase {
        const char* name;
        DiagnosticDetails fields;
        QList<NativeDiagnosticCode> causes;
        QString evidence;
    };
    // A code that does not read as a number drops the whole entry, even beside a good extended
    // code. A bad extended code costs just itself: "+5" with "5x" still gives 5. The value
    // 9223372036854775808 is one more than a signed 64-bit integer holds and is refused, not
    // wrapped. Evidence outside the known grades falls back to "observed".
    const std::vector<FieldCase> cases = {
        {"code in letters", {{"domain", "SQLite"}, {"code", "five"}, {"extended_code", "517"}},
         {code(NativeError::posixDomain, 28)}, "observed"},
        {"extended code not a number", {{"domain", "SQLite"}, {"code", "+5"}, {"extended_code", "5x"}},
         {code("SQLite", 5), code(NativeError::posixDomain, 28)}, "observed"},
        {"domain not listed", {{"domain", "Elsewhere"}, {"code", "5"}}, {code(NativeError::posixDomain, 28)}, "observed"},
        {"code past the 64-bit range", {{"domain", "SQLite"}, {"code", "9223372036854775808"}},
         {code(NativeError::posixDomain, 28)}, "observed"},
        {"evidence outside the grades", {{"evidence", "certain"}}, {code(NativeError::posixDomain, 28)}, "observed"},
        {"evidence inferred", {{"evidence", "inferred"}}, {code(NativeError::posixDomain, 28)}, "inferred"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = DiagnosticErrorRecord::capture(errorOf(sqliteFailure(c.fields, diskFull)), "");
        EXPECT_EQ(record.causes, c.causes);
        EXPECT_EQ(record.evidence, c.evidence);
    }
}

// There are four codes in all: 1 from the outer fields, 7 from the inner failure's fields, then
// 260 and 2 from the native chain. The limit of three cuts off the 2.
TEST(DiagnosticErrorCaptureTest, FailureKeepsAtMostThreeCausesAndFiltersItsFields) {
    const auto chain = errorOf(*nativeChain({{NativeError::fileDomain, 260}, {NativeError::posixDomain, 2}}));
    const auto inner = errorOf(sqliteFailure({{"domain", "PTSL"}, {"code", "7"}}, chain));
    const DiagnosticDetails fields {{"domain", "SQLite"}, {"code", "1"}, {"secret_key", "/Users/me"},
                                    {"operation_id", "0F2C4F5E-8B1A-4C2D-9E3F-112233445566"}};
    const auto record = DiagnosticErrorRecord::capture(errorOf(sqliteFailure(fields, inner)), "");
    EXPECT_EQ(record.causes, (QList {code("SQLite", 1), code("PTSL", 7), code(NativeError::fileDomain, 260)}));
    EXPECT_FALSE(record.fields.contains("secret_key"));
    // An identifier in UUID form passes the filter, unlike the unknown key above it.
    EXPECT_EQ(record.fields.value("operation_id"), "0F2C4F5E-8B1A-4C2D-9E3F-112233445566");
}

TEST(DiagnosticErrorCaptureTest, ClassifiedErrorsAreRecordedAsTheyClassifyThemselves) {
    using R = DiagnosticReason;
    using A = DiagnosticArea;
    using S = DiagnosticStage;
    // Yields two native codes, 260 in the file domain wrapping POSIX 2, which is why rows with
    // this cause expect a pair.
    const auto missing = errorOf(NativeError::fileRead(ENOENT));
    // Has neither a native code nor a reason, so it shows what remains when the cause tells
    // nothing.
    const auto odd = errorOf(std::runtime_error("odd"));
    // The expected record is given whole, in the order reason, area, stage, evidence, fields,
    // causes.
    struct ClassifiedCase {
        const char* name;
        DiagnosticClassification classification;
        std::exception_ptr cause;
        QString context;
        DiagnosticErrorRecord expected;
    };
    // Takes the base by value and returns the changed copy, so a row can set a few members beyond
    // the first three inside the table's initialiser.
    const auto make = [](DiagnosticClassification base, auto&& adjust) {
        adjust(base);
        return base;
    };
    // The first row is the baseline, and the others mostly change one property. Evidence among the
    // fields beats the member: "cached" wins over "unknown". With reasonFromCause the missing file
    // turns unsupportedFormat into fileMissing, while a cause without a reason leaves
    // unsupportedFormat in place. Without that flag the cause still adds its codes but leaves the
    // reason alone. A native code of the error's own goes ahead of those from its cause.
    const std::vector<ClassifiedCase> cases = {
        {"plain", {R::hostRejected, A::reaper, S::importAudio}, nullptr, "Search",
         {R::hostRejected, A::reaper, S::importAudio, "observed", {}, {}}},
        {"own evidence", make(DiagnosticClassification {R::placementFailed, A::proTools, S::place},
                              [](auto& c) { c.evidence = "unknown"; }),
         nullptr, "", {R::placementFailed, A::proTools, S::place, "unknown", {}, {}}},
        {"graded evidence in the fields wins",
         make(DiagnosticClassification {R::invalidSchema, A::exchange, S::validate},
              [](auto& c) { c.evidence = "unknown"; c.fields = {{"evidence", "cached"}}; }),
         nullptr, "", {R::invalidSchema, A::exchange, S::validate, "cached", {{"evidence", "cached"}}, {}}},
        {"area from the context", make(DiagnosticClassification {R::unknownReason, A::proTools, S::unknown},
                                       [](auto& c) { c.areaFromContext = true; c.evidence = "unknown"; }),
         nullptr, "Waveform", {R::unknownReason, A::waveform, S::unknown, "unknown", {}, {}}},
        {"own native code first", make(DiagnosticClassification {R::sqliteBusy, A::database, S::execute},
                                       [](auto& c) { c.nativeCode = DiagnosticClassification::NativeCode {"SQLite", 517, 517}; }),
         missing, "", {R::sqliteBusy, A::database, S::execute, "observed", {},
                       {code("SQLite", 517, 517), code(NativeError::fileDomain, 260), code(NativeError::posixDomain, 2)}}},
        {"reason from the cause", make(DiagnosticClassification {R::unsupportedFormat, A::transfer, S::prepare},
                                       [](auto& c) { c.reasonFromCause = true; }),
         missing, "", {R::fileMissing, A::transfer, S::prepare, "observed", {},
                       {code(NativeError::fileDomain, 260), code(NativeError::posixDomain, 2)}}},
        {"a cause without a reason leaves the fallback",
         make(DiagnosticClassification {R::unsupportedFormat, A::transfer, S::prepare},
              [](auto& c) { c.reasonFromCause = true; }),
         odd, "", {R::unsupportedFormat, A::transfer, S::prepare, "observed", {}, {}}},
        {"the cause gives codes, not its reason, unless asked",
         DiagnosticClassification {R::invalidSchema, A::exchange, S::validate}, missing, "",
         {R::invalidSchema, A::exchange, S::validate, "observed", {},
          {code(NativeError::fileDomain, 260), code(NativeError::posixDomain, 2)}}},
        {"rule codes pass unfiltered", make(DiagnosticClassification {R::unsupportedFormat, A::transfer, S::prepare},
                                            [](auto& c) {
                                                c.fields = {{"validation_rule", "free text rule"}};
                                                // Without this flag fields go through the filter, as
                                                // the next row shows by losing its key.
                                                c.fieldsAreRuleCodes = true;
                                            }),
         nullptr, "", {R::unsupportedFormat, A::transfer, S::prepare, "observed",
                       {{"validation_rule", "free text rule"}}, {}}},
        {"other fields pass the filter", make(DiagnosticClassification {R::invalidSchema, A::exchange, S::validate},
                                              [](auto& c) { c.fields = {{"secret_key", "/Users/me"}}; }),
         nullptr, "", {R::invalidSchema, A::exchange, S::validate, "observed", {}, {}}},
    };
    for (const ClassifiedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record =
            DiagnosticErrorRecord::capture(errorOf(TestClassifiedError(c.classification, "text", c.cause)), c.context);
        // Compares the complete record, so an unexpected extra field or cause fails the row too.
        // The JSON is there to show the difference.
        EXPECT_EQ(record, c.expected) << record.toJson().dump();
    }
}

// The text comes from the user message of a classified error, the message of a native error, or
// what() of any other standard exception.
TEST(DiagnosticErrorCaptureTest, DescriptionOfClassifiedErrorsIsTheirUserMessage) {
    const DiagnosticClassification plain {DiagnosticReason::invalidSchema, DiagnosticArea::exchange,
                                          DiagnosticStage::validate};
    EXPECT_EQ(describeError(errorOf(TestClassifiedError(plain, "Scan failed."))), "Scan failed.");
    EXPECT_EQ(describeError(errorOf(NativeError(NativeError::posixDomain, 2, "No such file"))), "No such file");
    EXPECT_EQ(describeError(errorOf(std::runtime_error("boom"))), "boom");
    // An int can be thrown but has no message to ask for, hence the fixed text.
    EXPECT_EQ(describeError(std::make_exception_ptr(42)), "Unknown error");
    // No error at all gives an empty text, which keeps it apart from an error that cannot be
    // described.
    EXPECT_EQ(describeError(nullptr), "");
}

TEST(DiagnosticErrorCaptureTest, ContextAreaTakesTheFirstMatchingSubstring) {
    // The order of the tests inside contextArea matters where several words match. "Scan library"
    // must give scan, not library, and "Update favorite list" gives lists, not update. "Import
    // favorite list index" gives exchange here, whereas the JSON error table above expects lists
    // for the same text: decoding errors choose their area by a rule of their own. Texts without a
    // known word, the empty one included, fall back to ui.
    const std::vector<std::pair<QString, DiagnosticArea>> cases = {
        {"Import favorite list index", DiagnosticArea::exchange},
        {"", DiagnosticArea::ui},
        {"Relaunch", DiagnosticArea::lifecycle},
        {"Update favorite list", DiagnosticArea::lists},
        {"Check for updates", DiagnosticArea::update},
        {"Search", DiagnosticArea::search},
        {"Scan library", DiagnosticArea::scan},
        {"Organize libraries", DiagnosticArea::library},
        {"Refresh file", DiagnosticArea::library},
        {"Waveform", DiagnosticArea::waveform},
        {"Prepare channel preview", DiagnosticArea::audio},
        {"Playback", DiagnosticArea::audio},
        {"Prepare Drag & Drop", DiagnosticArea::transfer},
        {"Recovered session", DiagnosticArea::ui},
    };
    for (const auto& [context, area] : cases) {
        EXPECT_EQ(DiagnosticErrorRecord::contextArea(context), area) << context.toStdString();
    }
}

// An extended SQLite code carries its primary code in the low byte: 517 is 2 * 256 + 5 and counts
// as 5, and 266 is 256 + 10 and counts as 10. Codes without a reason of their own, such as 1 and
// 19, give sqliteFailure, and so does 0, although SQLite uses it for success.
TEST(DiagnosticErrorCaptureTest, SqliteReasonReadsThePrimaryCode) {
    const std::vector<std::pair<int64_t, DiagnosticReason>> cases = {
        {5, DiagnosticReason::sqliteBusy},     {6, DiagnosticReason::sqliteBusy},    {517, DiagnosticReason::sqliteBusy},
        {8, DiagnosticReason::sqliteReadonly}, {10, DiagnosticReason::sqliteIO},     {266, DiagnosticReason::sqliteIO},
        {11, DiagnosticReason::sqliteCorrupt}, {26, DiagnosticReason::sqliteCorrupt}, {13, DiagnosticReason::diskFull},
        {1, DiagnosticReason::sqliteFailure},  {0, DiagnosticReason::sqliteFailure}, {19, DiagnosticReason::sqliteFailure},
    };
    for (const auto& [value, reason] : cases) {
        EXPECT_EQ(DiagnosticErrorRecord::sqliteReason(value), reason) << value;
    }
}

}  // namespace
}  // namespace lumeret
