/*
 * Checks how the bridge's text output is turned into values and errors. Documents are cut out of
 * the text, the best response body for a command is chosen, and pattern searches serve output that
 * does not parse. validatedOutput then either returns condensed text or throws, as a
 * DiagnosticFailure when there is a host error or a failing exit code and as a PTSLError when only
 * the text tells of trouble. The last tests cover the predicates and notes that work on such
 * errors after they have been wrapped.
 */
#include "ProToolsTestSupport.h"

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "protools/PTSLDiagnosticCode.h"
#include "protools/PTSLService.h"
#include "transfer/PTSLError.h"
#include "fixtures/NestedJson.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using ptsltest::document;

// Only a line of exactly 50 hyphens before the opening brace marks a document. Text without it is
// ignored even if it contains valid JSON, and noise between two documents does no harm.
TEST(PTSLOutput, DocumentsNeedExactlyFiftyHyphens) {
    const QString good = document("CId_GetSessionName", "Completed", R"({"session_name":"A"})");
    EXPECT_EQ(PTSLService::jsonDocuments(good).size(), 1u);
    QString sixty = good;
    // Including the newline and brace in the search limits the change to the separator directly
    // before the body.
    sixty.replace(QString(50, QLatin1Char('-')) + QLatin1Char('\n') + QLatin1Char('{'),
                  QString(60, QLatin1Char('-')) + QLatin1Char('\n') + QLatin1Char('{'));
    EXPECT_TRUE(PTSLService::jsonDocuments(sixty).empty());
    EXPECT_TRUE(PTSLService::jsonDocuments(QStringLiteral("no documents {\"a\":1}")).empty());
    const QString two = good + QStringLiteral("noise\n") + document("CId_GetPTSLVersion", "Completed", R"({"version":5})");
    EXPECT_EQ(PTSLService::jsonDocuments(two).size(), 2u);
}

// A body with content wins over an empty one, even when the empty one is marked Completed and the
// other Failed. The CId_ prefix may be missing on either side, and the case of the status does not
// matter.
TEST(PTSLOutput, ResponseBodyPrefersCompletedNonEmpty) {
    const QString text = document("CId_GetTrackList", "Failed", R"({"track_list":[{"id":"1"}]})") +
                         document("CId_GetTrackList", "Completed", "{}");
    const auto body = PTSLService::responseBody(QStringLiteral("GetTrackList"), text);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->contains("track_list"));
    const QString lower = document("GetSessionName", "completed", R"({"session_name":"B"})");
    EXPECT_EQ((*PTSLService::responseBody(QStringLiteral("CId_GetSessionName"), lower))["session_name"], "B");
    EXPECT_FALSE(PTSLService::responseBody(QStringLiteral("GetPTSLVersion"), lower));
}

TEST(PTSLOutput, DeeplyNestedBodiesAreRefusedWithoutCrashing) {
    for (const auto& c : fixtures::nestingCases) {
        SCOPED_TRACE(c.depth);
        // The document and its body are two levels.
        const std::string body = "{\"session_name\":\"A\",\"deep\":" + fixtures::nestedArrays(c.depth - 2) + "}";
        const QString text = document("CId_GetSessionName", "Completed", body);
        const auto found = PTSLService::responseBody(QStringLiteral("GetSessionName"), text);
        EXPECT_EQ(found.has_value(), c.accepted);
        // A body nested too deeply counts as absent; up to the limit its other fields stay
        // readable.
        if (found) EXPECT_EQ((*found)["session_name"], "A");
    }
}

// The conversion is lenient about types but not about spaces: "12" gives 12, 3.9 is cut to 3 and
// true gives 1, while " 12" is refused.
TEST(PTSLOutput, IntegersAndValuesByPattern) {
    const nlohmann::json twelve = "12", spaced = " 12", fraction = 3.9, truth = true, minus = "-7";
    EXPECT_EQ(PTSLService::integer(&twelve), 12);
    EXPECT_FALSE(PTSLService::integer(&spaced));
    EXPECT_EQ(PTSLService::integer(&fraction), 3);
    EXPECT_EQ(PTSLService::integer(&truth), 1);
    EXPECT_EQ(PTSLService::integer(&minus), -7);
    EXPECT_FALSE(PTSLService::integer(nullptr));
    // The text is deliberately not valid JSON. The pattern search must allow spaces around the
    // colon, undo the escapes in the path and take the first version, 2025, not the later 3.
    const QString text = QStringLiteral(R"(x "session_path" : "C:\\a \"b\"", "version": 2025 "version":3)");
    EXPECT_EQ(PTSLService::jsonString(QStringLiteral("session_path"), text), QStringLiteral("C:\\a \"b\""));
    EXPECT_EQ(PTSLService::jsonInteger(QStringLiteral("version"), text), 2025);
    EXPECT_FALSE(PTSLService::jsonString(QStringLiteral("version"), text));
    // A number too large for an integer gives no value instead of a wrapped one.
    EXPECT_FALSE(PTSLService::jsonInteger(QStringLiteral("version"), QStringLiteral(R"("version": 99999999999999999999999)")));
}

TEST(PTSLOutput, ConciseKeepsTheLastTenNonBlankLines) {
    QStringList lines;
    for (int i = 1; i <= 12; ++i) lines << QStringLiteral("line %1").arg(i) << QStringLiteral(" \t");
    const QString excerpt = PTSLService::concise(lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(excerpt.startsWith(QStringLiteral("line 3 \u00B7 line 4")));
    EXPECT_TRUE(excerpt.endsWith(QStringLiteral("line 12")));
    EXPECT_EQ(excerpt.count(QStringLiteral(" \u00B7 ")), 9);
}

// A parsed body is preferred, and its version may be a string. A missing minor counts as 0. The
// pattern search handles garbled text, and empty output gives 0.0, not an error.
TEST(PTSLOutput, HostVersionFromBodyElseByPattern) {
    EXPECT_EQ(PTSLService::hostVersion(document("CId_GetPTSLVersion", "Completed", R"({"version":2025,"version_minor":6})")),
              std::make_pair(2025, 6));
    EXPECT_EQ(PTSLService::hostVersion(document("CId_GetPTSLVersion", "Completed", R"({"version":"5"})")), std::make_pair(5, 0));
    EXPECT_EQ(PTSLService::hostVersion(QStringLiteral(R"(garbled "version": 4, "version_minor": 2)")), std::make_pair(4, 2));
    EXPECT_EQ(PTSLService::hostVersion(QString()), std::make_pair(0, 0));
}

TEST(PTSLDiagnosticCodeTable, ParseTable) {
    EXPECT_EQ(PTSLDiagnosticCode::values().size(), 114);
    struct Case {
        nlohmann::json value;
        std::optional<int> code;
    };
    // Names are matched exactly, with case and prefix: one entry is known only with CEType_,
    // another only without it. Small whole numbers pass as numbers or text, such as 106 and "-12",
    // while "123456789", 1000001, fractions and booleans are refused.
    const std::vector<Case> cases = {
        {"CEType_OS_FilePathLocation", std::nullopt}, {"OS_FilePathLocation", 4},
        {"PT_GlobalRendererRequired", std::nullopt},  {"CEType_PT_GlobalRendererRequired", 141},
        {"123456789", std::nullopt},                  {2.5, std::nullopt},
        {true, std::nullopt},                         {"-12", -12},
        {106, 106},                                   {"CEType_PT_NoOpenedSession", 106},
        {1000001, std::nullopt},                      {"cetype_pt_noopenedsession", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(PTSLDiagnosticCode::parse(&c.value), c.code) << c.value.dump();
    EXPECT_FALSE(PTSLDiagnosticCode::parse(nullptr));
}

// Runs the validation and returns a copy of the error it threw, so a test can examine several of
// its fields.
template <typename Error>
Error thrown(const PTSLService::BridgeResult& result) {
    try {
        PTSLService::validatedOutput(result, QStringLiteral("Read Pro Tools track list"));
    } catch (const Error& error) {
        return error;
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    ADD_FAILURE() << "no error";
    // There is no Error to return here, so this exception ends the calling test. It is reached
    // both when nothing was thrown and when the type was wrong.
    throw std::logic_error("no error");
}

TEST(PTSLOutput, ValidationTable) {
    const auto failed = [](const std::string& type) {
        return document("CId_GetTrackList", "Failed", "{}", R"([{"command_error_type":")" + type + R"(","is_warning":false}])");
    };
    struct Case {
        QString text;
        int exitCode;
        DiagnosticReason reason;
        QString code;
        QString domain;
    };
    // The first two rows have exit code 0 and still fail, because the host's error list decides.
    // The last row has no output at all, so the code and domain come from the process: exit code 1
    // becomes code "1" in "Process".
    const std::vector<Case> cases = {
        {failed("CEType_PT_NoOpenedSession"), 0, DiagnosticReason::hostUnavailable, "106", "PTSL"},
        {failed("OS_WritePermissions"), 0, DiagnosticReason::permissionDenied, "0", "PTSL"},
        {failed("PT_InvalidParameter"), 1, DiagnosticReason::hostRejected, "126", "PTSL"},
        {QString(), 1, DiagnosticReason::commandFailed, "1", "Process"},
    };
    for (const auto& c : cases) {
        const auto failure = thrown<DiagnosticFailure>({c.exitCode, c.text, {}, false});
        EXPECT_EQ(failure.reason(), c.reason);
        EXPECT_EQ(failure.fields.value("code"), c.code);
        EXPECT_EQ(failure.fields.value("domain"), c.domain);
        EXPECT_EQ(failure.fields.value("exit_code"), QString::number(c.exitCode));
        EXPECT_EQ(failure.area(), DiagnosticArea::proTools);
    }
    // A warning in the error list is not a failure by itself. The text after the document is what
    // gets this output rejected, although the exit code is 0.
    const QString warningsOnly =
        document("CId_GetTrackList", "Completed", "{}", R"([{"command_error_type":"PT_Info","is_warning":true}])") +
        QStringLiteral("COMMAND FAILED");
    const auto rejected = thrown<PTSLError>({0, warningsOnly, {}, false});
    EXPECT_EQ(rejected.value(), PTSLError::Case::rejected);
    EXPECT_TRUE(rejected.text().startsWith(QStringLiteral("Read Pro Tools track list failed: ")));

    // The phrase is found whatever its case, and exit code 0 does not hide it.
    const auto notReady = thrown<PTSLError>({0, QStringLiteral("Pro Tools is NOT available yet."), {}, false});
    EXPECT_EQ(notReady.userMessage(), QStringLiteral("Could not run PTSL bridge: Pro Tools is not available. Open a session, "
                                                     "bring it to the foreground, then try Spot again."));
    // The two output texts are joined directly and then condensed: "a", blank, "b" followed by "c"
    // becomes two lines, "a" and "bc".
    EXPECT_EQ(PTSLService::validatedOutput({0, QStringLiteral("a\n\nb"), QStringLiteral("c"), false}, QStringLiteral("x")),
              QStringLiteral("a \u00B7 bc"));
}

// Of the three entries, two are identical and give one event, so two events remain. The message
// that contains a path is replaced by a fixed phrase, while the short one is kept.
TEST(PTSLOutput, ImportFailuresAreLoggedOnceWithoutPaths) {
    ptsltest::EventLog log;
    const QString body =
        R"({"failure_list":[{"file_path":"/a.wav","failure_message":"bad /a.wav"},{"file_path":"/a.wav","failure_message":"bad /a.wav"},{"file_path":"/b.wav","failure_message":"short"}]})";
    EXPECT_THROW(PTSLService::validatedOutput({1, document("CId_Import", "Failed", body.toStdString()), {}, false},
                                              QStringLiteral("Import audio")),
                 DiagnosticFailure);
    const auto events = log.events(QStringLiteral("ptsl_import_failure_detail"));
    ASSERT_EQ(events.size(), 2u);
    // Passes the expected message through the same sanitizer as the logged one, so the comparison
    // holds whatever form the sanitizer gives the field.
    const auto recorded = [](const QString& message) {
        return Diagnostics::sanitizedEventDetails(QStringLiteral("ptsl_import_failure_detail"),
                                                  {{QStringLiteral("failure_message"), message}})
            .value(QStringLiteral("failure_message"));
    };
    EXPECT_EQ(events[0].value("failure_message"), recorded(QStringLiteral("(path-bearing message omitted)")));
    EXPECT_EQ(events[1].value("failure_message"), recorded(QStringLiteral("short")));
}

TEST(PTSLOutput, ErrorPredicatesFollowUnderlyingErrors) {
    const auto unknown = std::make_exception_ptr(DiagnosticFailure(
        DiagnosticReason::processTimeout, DiagnosticArea::proTools, DiagnosticStage::awaitResult,
        {{QStringLiteral("host_outcome"), QStringLiteral("unknown")}}));
    // The wrapper has no fields of its own, so the unknown outcome can only be found by following
    // the underlying error.
    const auto wrapped = std::make_exception_ptr(DiagnosticFailure(
        DiagnosticReason::commandFailed, DiagnosticArea::proTools, DiagnosticStage::place, {}, unknown));
    EXPECT_TRUE(PTSLService::isUnconfirmedHostOutcome(wrapped));
    EXPECT_FALSE(PTSLService::isUnconfirmedHostOutcome(std::make_exception_ptr(PTSLError::bridgeMissing())));
    const auto legacy = std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::placementFailed, DiagnosticArea::proTools,
                                                                  DiagnosticStage::place, {},
                                                                  std::make_exception_ptr(PTSLError::legacyPlacementUnverified())));
    EXPECT_TRUE(PTSLService::isLegacyPlacementUnverified(legacy));
    // The general predicate also covers the legacy and Apple Event cases. The reverse does not
    // hold: a plain unverified placement is not a legacy one.
    EXPECT_TRUE(PTSLService::isPlacementUnverified(legacy));
    EXPECT_TRUE(PTSLService::isPlacementUnverified(std::make_exception_ptr(PTSLError::appleEventPlacementUnverified("x"))));
    EXPECT_FALSE(PTSLService::isLegacyPlacementUnverified(std::make_exception_ptr(PTSLError::placementUnverified())));
    // Permission problems are recognised from the text, both in a PTSLError and in an ordinary
    // exception that mentions EACCES.
    EXPECT_TRUE(PTSLService::isPermissionDenied(std::make_exception_ptr(PTSLError::execution("Permission denied"))));
    EXPECT_TRUE(PTSLService::isPermissionDenied(std::make_exception_ptr(std::runtime_error("open: EACCES"))));
    EXPECT_FALSE(PTSLService::isPermissionDenied(std::make_exception_ptr(std::runtime_error("busy"))));
}

TEST(PTSLOutput, AnnotateAddsNotesOrWraps) {
    try {
        // This error carries text, so the note is added to it after a space and the type is kept.
        std::rethrow_exception(PTSLService::annotate(std::make_exception_ptr(PTSLError::execution("a")), QStringLiteral("b")));
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("a b"));
    }
    try {
        // This error has no text to extend, so it is wrapped in a placement failure instead.
        std::rethrow_exception(PTSLService::annotate(std::make_exception_ptr(PTSLError::bridgeMissing()), QStringLiteral("b")));
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::placementFailed);
        EXPECT_EQ(failure.stage(), DiagnosticStage::place);
    }
    const auto other = std::make_exception_ptr(std::runtime_error("x"));
    // Errors of other types come back untouched. Comparing exception pointers tests for the same
    // exception object, not for equal text.
    EXPECT_EQ(PTSLService::annotate(other, QStringLiteral("b")), other);
}

}  // namespace
}  // namespace lumeret
