/*
 * Checks how a support report is written to JSON and read back, how an error is turned into a
 * support issue, and which launch facts are captured. The report tests start from sample(), which
 * builds a new report at each call, so a test may damage its JSON without touching another's.
 * Encoding is compared key by key; decoding is fed altered JSON to show what is filtered, what is
 * required and what is worked out again from the error.
 */
#include "diagnostics/DiagnosticEnvironment.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "diagnostics/SupportReport.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

SupportReport sample() {
    SupportReport report;
    // A complete issue goes in, yet after decoding the issue comes from the error, so these texts
    // need not match what a decoded report holds.
    report.issue = {QStringLiteral("PT-101"), QStringLiteral("Select a track in Pro Tools"),
                    QStringLiteral("Select the destination track and place the edit cursor, then try Spot again."),
                    SupportIssue::Action::proTools};
    // Lower case and in braces here; the JSON is expected to hold it in upper case without braces.
    report.incidentID = QUuid(QStringLiteral("{6f1c8b1e-0b7a-4d0e-9c55-2d4c2e1a9b10}"));
    // The offset is written apart from the 1.5 because the encoder takes 978307200 off:
    // 978307201.5 here becomes 1.5 in the JSON, and decoding adds it back.
    report.occurredAt = 978307200.0 + 1.5;
    // The largest unsigned 64-bit value. A detour through a signed integer or a double would
    // change it, so it proves the number stays an unsigned integer.
    report.uptimeNanoseconds = 18446744073709551615ull;
    report.launchID = QStringLiteral("0F2C4F5E-8B1A-4C2D-9E3F-112233445566");
    report.error.reason = DiagnosticReason::noSelectedTracks;
    report.error.area = DiagnosticArea::proTools;
    report.error.stage = DiagnosticStage::readDestination;
    report.error.evidence = QStringLiteral("observed");
    report.error.fields = {{QStringLiteral("code"), QStringLiteral("5")}};
    report.environment = {{QStringLiteral("version"), QStringLiteral("1.2")}};
    report.context = QStringLiteral("Spot");
    report.errorKind = QStringLiteral("pro_tools");
    return report;
}

TEST(SupportReportTest, EncodesItsFieldsUnderTheirNames) {
    const nlohmann::json json = sample().toJson();
    EXPECT_EQ(json["incidentID"], "6F1C8B1E-0B7A-4D0E-9C55-2D4C2E1A9B10");
    EXPECT_EQ(json["occurredAt"], 1.5);
    EXPECT_EQ(json["uptimeNanoseconds"].get<uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(json["issue"]["action"], "proTools");
    EXPECT_EQ(json["error"]["stage"], "read_destination");
    EXPECT_EQ(json["environment"]["version"], "1.2");
    // Seven required keys plus issue and errorKind. A new top-level field must be counted here.
    EXPECT_EQ(json.size(), 9u);
}

TEST(SupportReportTest, DecodingFiltersFreeTextAgainAndDerivesTheIssue) {
    nlohmann::json json = sample().toJson();
    // These edits stand for JSON changed after it was written: two details that the filter must
    // drop and an issue code that must not be believed.
    json["error"]["fields"]["path"] = "/Users/someone/secret.wav";
    json["environment"]["hostname"] = "secret-host";
    json["issue"]["code"] = "XX-000";
    const SupportReport decoded = SupportReport::fromJson(json);
    EXPECT_EQ(decoded.incidentID, sample().incidentID);
    EXPECT_DOUBLE_EQ(decoded.occurredAt, sample().occurredAt);
    EXPECT_EQ(decoded.uptimeNanoseconds, sample().uptimeNanoseconds);
    EXPECT_EQ(decoded.error.reason, DiagnosticReason::noSelectedTracks);
    EXPECT_EQ(decoded.error.fields.value(QStringLiteral("code")), QStringLiteral("5"));
    // A digested path is still free text in disguise: the decoder drops it.
    EXPECT_FALSE(decoded.error.fields.contains(QStringLiteral("path")));
    EXPECT_FALSE(decoded.environment.contains(QStringLiteral("hostname")));
    EXPECT_NE(decoded.issue.code, QStringLiteral("XX-000"));
    EXPECT_EQ(decoded.context, QStringLiteral("Spot"));

    // The seven keys without which a report cannot be decoded. Each round erases one from a fresh
    // copy, so the exception can be put down to that key.
    for (const char* key : {"incidentID", "occurredAt", "uptimeNanoseconds", "launchID", "error", "environment",
                            "context"}) {
        nlohmann::json missing = sample().toJson();
        missing.erase(key);
        EXPECT_THROW(SupportReport::fromJson(missing), DiagnosticDecodingError) << key;
    }
    // The stored issue and error kind are derived anew, never read.
    for (const char* key : {"issue", "errorKind"}) {
        nlohmann::json missing = sample().toJson();
        missing.erase(key);
        EXPECT_NO_THROW(SupportReport::fromJson(missing)) << key;
    }
    // Decoded directly, an issue is strict: an action name outside the known ones throws instead
    // of falling back to a default.
    nlohmann::json badAction = sample().toJson();
    badAction["issue"]["action"] = "elsewhere";
    EXPECT_THROW(SupportIssue::fromJson(badAction["issue"]), DiagnosticDecodingError);
}

TEST(SupportIssueTest, AnUncleanEndOfTheLastSessionHasItsOwnIssue) {
    // classify() takes an exception pointer, so the failure is wrapped without being thrown.
    const auto unclean = std::make_exception_ptr(
        DiagnosticFailure(DiagnosticReason::uncleanTermination, DiagnosticArea::lifecycle, DiagnosticStage::unknown));
    const SupportIssue recovered = SupportIssue::classify(unclean, QStringLiteral("Recovered session"));
    EXPECT_EQ(recovered.code, QStringLiteral("SY-903"));
    EXPECT_EQ(recovered.title, QStringLiteral("Previous session did not close normally"));
    EXPECT_EQ(recovered.guidance, QStringLiteral("Technical context from the previous launch is available. Send this "
                                                 "report to support if you experienced a problem."));
    // The reason decides, whatever the context.
    EXPECT_EQ(SupportIssue::classify(unclean, QStringLiteral("Launch")).code, QStringLiteral("SY-903"));
}

TEST(DiagnosticEnvironmentTest, CapturesTheLaunchFactsThatSurviveTheFilter) {
    const DiagnosticDetails environment = DiagnosticEnvironment::capture();
    for (const char* key : {"version", "build", "os_version", "architecture", "translated"}) {
        EXPECT_TRUE(environment.contains(QString::fromLatin1(key))) << key;
    }
    // Holds where the test program runs natively; under binary translation this expectation would
    // not fit.
    EXPECT_EQ(environment.value(QStringLiteral("translated")), QStringLiteral("false"));
    // Captured values pass through the privacy filter before use elsewhere, so the architecture
    // has to come out unchanged, not digested or dropped.
    const DiagnosticDetails filtered = Diagnostics::sanitizedDetails(environment);
    EXPECT_EQ(filtered.value(QStringLiteral("architecture")), environment.value(QStringLiteral("architecture")));
}

}  // namespace
}  // namespace lumeret
