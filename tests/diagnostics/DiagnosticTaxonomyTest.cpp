/*
 * Pins the vocabulary of diagnostics and the two types built on it. Areas, stages and reasons
 * convert to and from fixed snake_case strings, which DiagnosticErrorRecord uses in its JSON form
 * and DiagnosticFailure uses in its default message. Decoding is strict throughout: unknown
 * strings, missing keys and wrong types are refused, not replaced by a default. The last tests
 * cover how DiagnosticFailure searches its chain of underlying errors for a message or for an
 * unverified outcome.
 */
#include "ClassifiedErrorTestSupport.h"

#include "diagnostics/taxonomy/DiagnosticArea.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/taxonomy/DiagnosticReason.h"
#include "diagnostics/taxonomy/DiagnosticStage.h"

#include <gtest/gtest.h>

#include <QSet>

#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

// Adding or removing an enumerator means updating these counts. The front and back checks catch a
// list that has the right size but starts or ends with the wrong case.
TEST(DiagnosticTaxonomyTest, CaseListsAreCompleteOrderedAndRoundTripThroughRawValues) {
    EXPECT_EQ(allCases<DiagnosticArea>().size(), 16u);
    EXPECT_EQ(allCases<DiagnosticStage>().size(), 32u);
    EXPECT_EQ(allCases<DiagnosticReason>().size(), 44u);
    EXPECT_EQ(allCases<DiagnosticArea>().front(), DiagnosticArea::proTools);
    EXPECT_EQ(allCases<DiagnosticStage>().back(), DiagnosticStage::unknown);
    EXPECT_EQ(allCases<DiagnosticReason>().back(), DiagnosticReason::loggingUnavailable);

    // A set drops duplicates, so a size of 44 at the end proves that no two reasons share a raw
    // value.
    QSet<QString> seen;
    for (auto value : allCases<DiagnosticReason>()) {
        EXPECT_EQ(fromRawValue<DiagnosticReason>(rawValue(value)), value);
        seen.insert(rawValue(value));
    }
    for (auto value : allCases<DiagnosticStage>()) {
        EXPECT_EQ(fromRawValue<DiagnosticStage>(rawValue(value)), value);
    }
    EXPECT_EQ(seen.size(), 44);
}

// A run of capitals counts as one word: invalidJSON becomes invalid_json, with a single underscore
// before the run.
TEST(DiagnosticTaxonomyTest, RawValuesAreSnakeCaseWithCapitalRunsAsOneWord) {
    EXPECT_EQ(rawValue(DiagnosticArea::proTools), QStringLiteral("pro_tools"));
    EXPECT_EQ(rawValue(DiagnosticReason::invalidJSON), QStringLiteral("invalid_json"));
    EXPECT_EQ(rawValue(DiagnosticReason::sqliteIO), QStringLiteral("sqlite_io"));
    EXPECT_EQ(rawValue(DiagnosticReason::networkTLS), QStringLiteral("network_tls"));
    EXPECT_EQ(rawValue(DiagnosticStage::awaitResult), QStringLiteral("await_result"));
    // The exception to the naming rule. Since export is a C++ keyword, the enumerator has a longer
    // name than its raw value.
    EXPECT_EQ(rawValue(DiagnosticStage::exportStage), QStringLiteral("export"));
    EXPECT_EQ(rawValue(DiagnosticReason::uncleanTermination), QStringLiteral("unclean_termination"));
}

TEST(DiagnosticTaxonomyTest, ConstructionAcceptsExactlyARawValue) {
    EXPECT_EQ(fromRawValue<DiagnosticArea>(u"pro_tools"), DiagnosticArea::proTools);
    // Matching is exact: wrong case, the enumerator's own spelling, a trailing space and an empty
    // string each give nullopt, with no trimming or case folding.
    for (const char16_t* text : {u"Pro_tools", u"proTools", u"pro_tools ", u""}) {
        EXPECT_FALSE(fromRawValue<DiagnosticArea>(text).has_value()) << QString::fromUtf16(text).toStdString();
    }
}

TEST(DiagnosticTaxonomyTest, EnumerationsEncodeAsRawValueStringsAndRefuseUnknownOnes) {
    const nlohmann::json encoded = DiagnosticStage::readDestination;
    EXPECT_EQ(encoded, "read_destination");
    EXPECT_EQ(nlohmann::json("disk_full").get<DiagnosticReason>(), DiagnosticReason::diskFull);
    // An enumerator name is not a raw value, and a number is not an index into the list. Both must
    // throw, so bad input cannot turn into some valid case unnoticed.
    EXPECT_THROW(nlohmann::json("diskFull").get<DiagnosticReason>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<DiagnosticArea>(), nlohmann::json::exception);
}

// Writing a record and reading it back must give an equal record, including the order and optional
// parts of its causes.
TEST(DiagnosticErrorRecordTest, JsonRoundTripsAndLeavesOutAnAbsentExtendedCode) {
    DiagnosticErrorRecord record;
    record.reason = DiagnosticReason::sqliteBusy;
    record.area = DiagnosticArea::database;
    record.stage = DiagnosticStage::execute;
    record.evidence = QStringLiteral("observed");
    record.fields = {{QStringLiteral("code"), QStringLiteral("5")}};
    // One cause has an extended code and the other has none, so a single record covers both the
    // written and the omitted key.
    record.causes = {{QStringLiteral("SQLite"), 5, 261}, {QStringLiteral("NSPOSIXErrorDomain"), 13, std::nullopt}};

    const nlohmann::json json = record.toJson();
    EXPECT_EQ(json["reason"], "sqlite_busy");
    EXPECT_EQ(json["causes"][0]["extendedCode"], 261);
    EXPECT_FALSE(json["causes"][1].contains("extendedCode"));
    EXPECT_EQ(DiagnosticErrorRecord::fromJson(json), record);
}

// Starts from a minimal record that decodes, then breaks one thing at a time, so each throw can be
// put down to that one change. Empty fields and causes are valid, but the keys themselves must be
// present.
TEST(DiagnosticErrorRecordTest, DecodingRefusesMissingKeysAndUnknownValues) {
    const nlohmann::json valid = {{"reason", "cancelled"}, {"area", "scan"}, {"stage", "read"}, {"evidence", "unknown"},
                                  {"fields", nlohmann::json::object()}, {"causes", nlohmann::json::array()}};
    EXPECT_NO_THROW(DiagnosticErrorRecord::fromJson(valid));
    for (const char* key : {"reason", "area", "stage", "evidence", "fields", "causes"}) {
        nlohmann::json missing = valid;
        missing.erase(key);
        EXPECT_THROW(DiagnosticErrorRecord::fromJson(missing), DiagnosticDecodingError) << key;
    }
    // In order: a string that is not a reason, a field value that is a number instead of text, a
    // cause without a domain, and a cause whose code is not a whole number. They must surface as
    // DiagnosticDecodingError, not as the JSON library's own exception.
    const std::vector<std::pair<const char*, nlohmann::json>> broken = {
        {"reason", "timeout"},
        {"fields", {{"code", 5}}},
        {"causes", {{{"code", 1}}}},
        {"causes", {{{"domain", "SQLite"}, {"code", 1.5}}}},
    };
    for (const auto& [key, value] : broken) {
        nlohmann::json changed = valid;
        changed[key] = value;
        EXPECT_THROW(DiagnosticErrorRecord::fromJson(changed), DiagnosticDecodingError) << changed.dump();
    }
    nlohmann::json withoutExtended = valid;
    // The additional brace level makes this an array holding one object. A cause without
    // extendedCode is valid and decodes to an empty optional, unlike a missing domain.
    withoutExtended["causes"] = {{{"domain", "SQLite"}, {"code", 26}}};
    EXPECT_FALSE(DiagnosticErrorRecord::fromJson(withoutExtended).causes.front().extendedCode.has_value());
}

// Pins the precedence of messages: a surviving text from the underlying error, then an unconfirmed
// host outcome here or deeper in the chain, and last the form "area: reason (stage)". what() gives
// the same text as userMessage() for the plain failure.
TEST(DiagnosticFailureTest, DescriptionFollowsTheFirstRuleThatApplies) {
    // The expected wording is spelled out in full, so a change to the user-visible text has to be
    // made here too.
    const QString confirmation = QStringLiteral(
        "Pro Tools did not confirm the command result. It may still be processing audio or may have imported it. "
        "Check the Clip List and timeline before trying again. Prepared media was kept to protect any host references.");

    DiagnosticFailure plain(DiagnosticReason::placementFailed, DiagnosticArea::proTools, DiagnosticStage::place);
    EXPECT_EQ(plain.userMessage(), QStringLiteral("pro_tools: placement_failed (place)"));
    EXPECT_STREQ(plain.what(), "pro_tools: placement_failed (place)");

    DiagnosticFailure unknownOutcome(DiagnosticReason::processTimeout, DiagnosticArea::proTools,
                                     DiagnosticStage::awaitResult, {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}});
    EXPECT_EQ(unknownOutcome.userMessage(), confirmation);

    // Having the host_outcome field is not enough. Its value must be unknown, so this failure
    // falls back to the default form although its reason, area and stage equal those above.
    DiagnosticFailure otherOutcome(DiagnosticReason::processTimeout, DiagnosticArea::proTools,
                                   DiagnosticStage::awaitResult, {{QStringLiteral("host_outcome"), QStringLiteral("known")}});
    EXPECT_EQ(otherOutcome.userMessage(), QStringLiteral("pro_tools: process_timeout (await_result)"));

    // An error whose text survives wrapping wins even over an unconfirmed outcome; others do not.
    DiagnosticClassification surviving {DiagnosticReason::unsupportedFormat, DiagnosticArea::transfer,
                                        DiagnosticStage::prepare};
    // Set on this classification only. The same kind of error without the flag, further down, has
    // its text left out of the message.
    surviving.userMessageSurvivesWrapping = true;
    DiagnosticFailure preparation(DiagnosticReason::unsupportedFormat, DiagnosticArea::transfer, DiagnosticStage::prepare,
                                  {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}},
                                  std::make_exception_ptr(testing::TestClassifiedError(
                                      surviving, QStringLiteral("Turn off pitch processing."))));
    EXPECT_EQ(preparation.userMessage(), QStringLiteral("Turn off pitch processing."));
    DiagnosticFailure hidden(DiagnosticReason::unsupportedFormat, DiagnosticArea::transfer, DiagnosticStage::prepare, {},
                             std::make_exception_ptr(testing::TestClassifiedError(
                                 {DiagnosticReason::unsupportedFormat, DiagnosticArea::transfer, DiagnosticStage::prepare},
                                 QStringLiteral("Hidden."))));
    EXPECT_EQ(hidden.userMessage(), QStringLiteral("transfer: unsupported_format (prepare)"));

    // An unconfirmed outcome further down the chain lends its own description.
    DiagnosticFailure inner(DiagnosticReason::commandFailed, DiagnosticArea::proTools, DiagnosticStage::execute,
                            {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}});
    // Has no host_outcome itself, so the outer failure must look through two levels, first this
    // one and then the inner one, to find the unconfirmed outcome.
    DiagnosticFailure middle(DiagnosticReason::commandFailed, DiagnosticArea::proTools, DiagnosticStage::execute, {},
                             std::make_exception_ptr(inner));
    DiagnosticFailure outer(DiagnosticReason::placementFailed, DiagnosticArea::transfer, DiagnosticStage::place, {},
                            std::make_exception_ptr(middle));
    EXPECT_EQ(outer.userMessage(), confirmation);
    // The query follows the same chain as the message: true for the outer failure because of the
    // innermost one, false for a failure with nothing beneath it.
    EXPECT_TRUE(DiagnosticFailure::hasUnconfirmedHostOutcome(std::make_exception_ptr(outer)));
    EXPECT_FALSE(DiagnosticFailure::hasUnconfirmedHostOutcome(std::make_exception_ptr(plain)));
}

// The unverified flag belongs to the classification of the original error, and wrapping must not
// hide it. Callers can therefore ask the outermost error directly.
TEST(DiagnosticFailureTest, UnverifiedOutcomeIsSeenThroughDiagnosticFailures) {
    // Adds one DiagnosticFailure layer around an error. Its reason and place equal those of the
    // unverified error, so a match on them alone would wrongly report the verified case as
    // unverified too.
    const auto wrapped = [](std::exception_ptr error) {
        return std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::placementFailed, DiagnosticArea::proTools,
                                                         DiagnosticStage::place, {}, std::move(error)));
    };
    DiagnosticClassification unverifiedClassification {DiagnosticReason::placementFailed, DiagnosticArea::proTools,
                                                       DiagnosticStage::place};
    unverifiedClassification.outcomeUnverified = true;
    const auto unverified = std::make_exception_ptr(testing::TestClassifiedError(unverifiedClassification));
    const auto verified = std::make_exception_ptr(
        testing::TestClassifiedError({DiagnosticReason::bridgeMissing, DiagnosticArea::proTools, DiagnosticStage::open}));
    EXPECT_TRUE(DiagnosticFailure::isOutcomeUnverified(unverified));
    // Two layers show that the search goes on past the first underlying error.
    EXPECT_TRUE(DiagnosticFailure::isOutcomeUnverified(wrapped(wrapped(unverified))));
    EXPECT_FALSE(DiagnosticFailure::isOutcomeUnverified(wrapped(verified)));
    // The remaining cases end the search without a classified error: a wrapper with nothing
    // inside, an ordinary standard exception, and a null pointer. Each must answer false without
    // throwing.
    EXPECT_FALSE(DiagnosticFailure::isOutcomeUnverified(wrapped(nullptr)));
    EXPECT_FALSE(DiagnosticFailure::isOutcomeUnverified(std::make_exception_ptr(std::runtime_error("other"))));
    EXPECT_FALSE(DiagnosticFailure::isOutcomeUnverified(nullptr));
}

}  // namespace
}  // namespace lumeret
