// The support payload check fails with its own texts when the summary breaks its contract, and then
// writes no fixture.
#include "FailureText.h"
#include "selfcheck/security/SupportSubmissionSelfCheck.h"
#include "support/SupportSubmission.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace lumeret {
namespace {

// Gives a bare check message the prefix and text form that a failed check reports, so the cases
// below list just the part that differs.
QString assertion(const char* message) {
    return SelfCheckError::assertion(QStringLiteral("support submission: ") + QString::fromUtf8(message)).textForm();
}

// The real summary with one member changed.
SupportSubmissionSelfCheck::Payload edited(const std::function<void(nlohmann::json&)>& change) {
    // The change is captured by copy because the returned payload runs after this call has ended.
    // Parsing the real summary first keeps its other members valid, so a case fails for its one
    // edit and not for a member it left out.
    return [change](const SupportReport& report, const DiagnosticSnapshot* snapshot) {
        nlohmann::json object = nlohmann::json::parse(SupportSubmission::payload(report, snapshot).toStdString());
        change(object);
        return QByteArray::fromStdString(object.dump());
    };
}

TEST(SupportSubmissionSelfCheckTest, BrokenSummariesFailAndWriteNoFixture) {
    // Declared before the cases because the last payload holds a reference to it. Successive calls
    // give the evidence "0", then "1", so two serializations of the same report differ.
    std::atomic<int> calls = 0;
    struct Case {
        const char* name;
        SupportSubmissionSelfCheck::Payload payload;
        QString expected;
    };
    // The outcome case edits only summaries whose reason code is unknown_reason; other reports
    // pass through with their values unchanged.
    const Case cases[] = {
        {"not an object", [](const SupportReport&, const DiagnosticSnapshot*) { return QByteArray("[]"); },
         assertion("JSON object expected")},
        {"an undeclared key", edited([](nlohmann::json& o) { o["note"] = "x"; }),
         assertion("only declared contract keys are emitted")},
        {"private text in the evidence", edited([](nlohmann::json& o) { o["evidence"] = "PrivateProject"; }),
         assertion("paths, raw errors, aliases, and unknown history never leave the app")},
        {"an unknown outcome kept",
         edited([](nlohmann::json& o) {
             if (o["reason_code"] == "unknown_reason") o["fields"]["outcome"] = "unknown";
         }),
         assertion("outcome unknown cannot violate the worker catalog")},
        {"a new serialization each time",
         edited([&calls](nlohmann::json& o) { o["evidence"] = std::to_string(calls++); }),
         assertion("frozen payload serialization is deterministic for manual retries")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A new folder for each case, so a fixture found at the output path could only come from
        // this case's run.
        QTemporaryDir folder;
        const QString output = folder.filePath(QStringLiteral("out/lumeret-support-fixture.json"));
        EXPECT_EQ(failureText([&] { SupportSubmissionSelfCheck::run(output, item.payload); }), item.expected);
        EXPECT_FALSE(QFileInfo::exists(output));
    }
}

TEST(SupportSubmissionSelfCheckTest, TheServicesSummaryPassesAndIsWrittenAsTheFixture) {
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("out/lumeret-support-fixture.json"));
    EXPECT_EQ(failureText([&] { SupportSubmissionSelfCheck::run(output); }), QString());
    QFile written(output);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // The bound is strict: a fixture of exactly 32768 bytes would fail.
    EXPECT_LT(bytes.size(), 32768);
    // Searches the raw bytes, so a private name is caught in any member, keys included.
    EXPECT_FALSE(bytes.contains("Private"));
    EXPECT_TRUE(nlohmann::json::parse(bytes.toStdString()).contains("history_counts"));
}

}  // namespace
}  // namespace lumeret
