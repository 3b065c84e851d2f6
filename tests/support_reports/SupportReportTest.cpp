/*
 * Checks the wording of a support report, the decoding of a stored one and the making of a new
 * one. Text tests that compare whole output render fixedReport(), which must open with the shared
 * header constant, and then spell out what follows it. Decoder tests go the other way: they take
 * the JSON of the same report, change parts of it and read it back. A value that is not allowed is
 * replaced or dropped there, while a record of the wrong shape is refused with
 * DiagnosticDecodingError.
 */
#include "SupportTestSupport.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/NativeError.h"
#include "support/SupportErrorRecognizer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace lumeret {

// Gives the tests a way to call validatedEventLine. It stands in lumeret and not in the unnamed
// namespace below, because a friend declaration in a header could not name a type declared there.
struct SupportReportTestAccess {
    static std::optional<QString> validated(const QString& line) { return SupportReport::validatedEventLine(line); }
};

namespace {

using testing::fixedReport;
using testing::makeSnapshot;

// What fixedReport() must render up to the line that introduces the events. It has no closing line
// break, so whatever a test appends starts with one. Environment entries and error fields are two
// separate alphabetical runs with the native codes between them. A change to the layout has to be
// made here too.
const QString header = QStringLiteral(
    "Lumeret support report — schema 2\n"
    "Incident: 6F1C2A4E-8B3D-4E5F-9A1B-2C3D4E5F6A7B\n"
    "Issue: PT-101\n"
    "Time: 2026-06-09T10:13:20.250Z\n"
    "Launch: 0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\n"
    "Context: Spot\n"
    "Error type: pro_tools\n"
    "Reason: no_selected_tracks\n"
    "Evidence: observed\n"
    "Stage: read_destination\n"
    "architecture: x86_64\n"
    "build: 42\n"
    "os_version: 12\n"
    "version: 1.2.3\n"
    "Native code: PTSL=12\n"
    "Native code: NSPOSIXErrorDomain=13 extended=7\n"
    "attempt: 2\n"
    "selected_track_count: 0\n"
    "Suggested action: Select the destination track and place the edit cursor, then try Spot again.\n"
    "Recent event codes:");

nlohmann::json storedReport() { return fixedReport().toJson(); }

SupportReport decode(const nlohmann::json& json) { return SupportReport::fromJson(json); }

TEST(SupportReportText, ShortFormGoldenWithValidatedEvents) {
    SupportReport report = fixedReport();
    const QString good = QStringLiteral("#12 app_launch");
    // Only the first line is printed. The second has two spaces before its code and the third is
    // no event line, so both are dropped without a note.
    EXPECT_EQ(report.text(QStringList{good, QStringLiteral("#13  app_launch"), QStringLiteral("free text")}),
              header + u'\n' + good);
    report.error.causes.clear();
    EXPECT_TRUE(report.text(QStringList{}).contains(
        QStringLiteral("\nNative code: not applicable / no native host code captured\n")));
}

TEST(SupportReportText, FullFormBranches) {
    const SupportReport report = fixedReport();
    // The first argument is the snapshot and the second tells whether history is wanted. A null
    // snapshot therefore has two wordings: excluded when the flag is false, unavailable when
    // history was wanted and none was there.
    EXPECT_EQ(report.text(nullptr, false), header + QStringLiteral("\nHistory: excluded by user"));
    EXPECT_EQ(report.text(nullptr, true), header + QStringLiteral("\nHistory: unavailable; this is a minimal report."));
    EXPECT_EQ(report.text(nullptr, false, {{QStringLiteral("signal"), QStringLiteral("SIGSEGV")}}),
              header + QStringLiteral("\nOptional crash summary:\nsignal: SIGSEGV\nHistory: excluded by user"));

    auto snapshot = makeSnapshot();
    // Sequence 8 has an unknown event code, so the expected text lists only #7 as a failure. The
    // summary counts are looser and still print not_an_event.
    snapshot->errors = {{{QStringLiteral("event"), QStringLiteral("app_launch_failed")},
                         {QStringLiteral("sequence"), QStringLiteral("7")}},
                        {{QStringLiteral("event"), QStringLiteral("no_such_event")},
                         {QStringLiteral("sequence"), QStringLiteral("8")}}};
    // The offset is the event's time minus the report's, in milliseconds. 1.5 s before gives -1500
    // ms, 0.0004 s after is less than a millisecond and gives 0 ms, and an event with no time is
    // listed without an offset.
    snapshot->recent = {{{QStringLiteral("event"), QStringLiteral("app_launch")},
                         {QStringLiteral("sequence"), QStringLiteral("1")},
                         {QStringLiteral("time"), DiagnosticClock::stamp(report.occurredAt - 1.5)}},
                        {{QStringLiteral("event"), QStringLiteral("app_launch")},
                         {QStringLiteral("sequence"), QStringLiteral("2")},
                         {QStringLiteral("time"), DiagnosticClock::stamp(report.occurredAt + 0.0004)}},
                        {{QStringLiteral("event"), QStringLiteral("app_launch")},
                         {QStringLiteral("sequence"), QStringLiteral("3")}}};
    EXPECT_EQ(report.text(snapshot.get(), true),
              header + QStringLiteral("\nLast-hour environment:\n"
                                      "pro_tools_version: 2025.6.0\n"
                                      "version: 1.2.3\n"
                                      "Requested interval: 2026-06-09T09:13:20Z — 2026-06-09T10:13:20Z\n"
                                      "Available interval: 2026-06-09T09:20:00Z — unknown\n"
                                      "Coverage: complete for recorded app sessions\n"
                                      "Events: 3; grouped: 1; discarded: 0; invalid: 0; segments: 2\n"
                                      "Coverage note: legacy history skipped\n"
                                      "Last-hour summary (event counts):\n"
                                      "  app_launch: 2\n"
                                      "  not_an_event: 5\n"
                                      "Relevant failures:\n"
                                      "#7 app_launch_failed\n"
                                      "Recent technical timeline:\n"
                                      "-1500 ms #1 app_launch\n"
                                      "0 ms #2 app_launch\n"
                                      "#3 app_launch"));
}

TEST(SupportReportText, HistoryTextIsCutAt128KiB) {
    const SupportReport report = fixedReport();
    auto snapshot = makeSnapshot();
    const QString shortHistory = report.text(snapshot.get(), true);
    // The limit counts UTF-8 bytes, not characters. This short text is the fixed part; one more
    // coverage note adds its 16-byte lead-in plus its own length.
    const qsizetype fixed = shortHistory.toUtf8().size();
    const qsizetype noteHead = QStringLiteral("\nCoverage note: ").size();
    // Exactly at the limit: kept whole.
    auto exact = makeSnapshot();
    // Each x is one byte, so fixed + 16 + (131072 - fixed - 16) comes to 131,072, or 128 times
    // 1024. The limit is inclusive.
    exact->coverage.notes << QString(131072 - fixed - noteHead, u'x');
    const QString exactText = report.text(exact.get(), true);
    EXPECT_EQ(exactText.toUtf8().size(), 131072);
    EXPECT_FALSE(exactText.contains(QStringLiteral("Text reduced")));
    // Far over: cut at 130,048 bytes, a split character becomes one replacement character.
    auto over = makeSnapshot();
    // Each é takes two bytes, so this note is 200,000 bytes long and the cut can fall inside a
    // character.
    over->coverage.notes << QString(100000, u'\u00e9');
    const QString overText = report.text(over.get(), true);
    const QString notice = QStringLiteral("\nText reduced to 128 KiB. Save the diagnostic archive for available history.");
    ASSERT_TRUE(overText.endsWith(notice));
    const QByteArray kept = overText.chopped(notice.size()).toUtf8();
    const bool split = (130048 - fixed - noteHead) % 2 != 0;
    // When the cut splits an é, the one byte left of it gives way to the three-byte U+FFFD, so
    // 130,048 becomes 130,050. The cut lies 1,024 bytes under the limit, which leaves room for the
    // notice.
    EXPECT_EQ(kept.size(), split ? 130048 - 1 + 3 : 130048);
    EXPECT_EQ(kept.endsWith("\xef\xbf\xbd"), split);
    // Without history the text is never shortened.
    SupportReport longHeader = report;
    longHeader.error.fields.insert(QStringLiteral("attempt"), QString(200000, u'9'));
    EXPECT_FALSE(longHeader.text(nullptr, false).contains(QStringLiteral("Text reduced")));
}

TEST(SupportReportText, EventLines) {
    // The sequence is text and keeps its plus sign. count, build and exit_code vanish from the
    // line: one has a value# form, one contains a space and one is an int where a string is
    // expected. What remains is in alphabetical order: attempt, resource_id, version.
    const QVariantMap event{{QStringLiteral("event"), QStringLiteral("app_launch")},
                            {QStringLiteral("sequence"), QStringLiteral("+41")},
                            {QStringLiteral("version"), QStringLiteral("1.2.3")},
                            {QStringLiteral("attempt"), QStringLiteral("3")},
                            {QStringLiteral("count"), QStringLiteral("value#abc")},
                            {QStringLiteral("build"), QStringLiteral("4 2")},
                            {QStringLiteral("exit_code"), 9},
                            {QStringLiteral("path"), QStringLiteral("/home/user/secret.wav")}};
    // The path only ever appears as its launch-scoped alias.
    const auto line = SupportReport::safeEventLine(event);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->startsWith(QStringLiteral("#+41 app_launch attempt=3 resource_id=resource#"))) << line->toStdString();
    EXPECT_TRUE(line->endsWith(QStringLiteral(" version=1.2.3")));
    EXPECT_FALSE(line->contains(QStringLiteral("home")));
    EXPECT_EQ(SupportReportTestAccess::validated(*line), line);
    // An int sequence refuses the whole line, whereas the int exit_code above lost just its own
    // field.
    QVariantMap numeric = event;
    numeric[QStringLiteral("sequence")] = 41;
    EXPECT_EQ(SupportReport::safeEventLine(numeric), std::nullopt);
    QVariantMap unknown = event;
    unknown[QStringLiteral("event")] = QStringLiteral("made_up");
    EXPECT_EQ(SupportReport::safeEventLine(unknown), std::nullopt);

    // The bad rows break separate rules: one space between parts, fields in alphabetical order, an
    // equals sign in each field, an allowed field name, a known event, and a leading # with a
    // number after it.
    const struct {
        const char* line;
        bool valid;
    } lines[] = {
        {"#41 app_launch attempt=3 version=1.2.3", true},
        {"#41 app_launch", true},
        {"#41  app_launch attempt=3", false},
        {"#41 app_launch version=1.2.3 attempt=3", false},
        {"#41 app_launch attempt", false},
        {"#41 app_launch path=x", false},
        {"#41 made_up", false},
        {"41 app_launch", false},
        {"#x app_launch", false},
        {"#41", false},
    };
    for (const auto& c : lines) {
        EXPECT_EQ(SupportReportTestAccess::validated(QString::fromUtf8(c.line)).has_value(), c.valid) << c.line;
    }
}

TEST(SupportReportText, ReviewedTextKeepsOnlyOriginalLines) {
    const QString original = QStringLiteral("a\nb\nc");
    EXPECT_EQ(SupportReport::reviewedText(QStringLiteral("a\nnew\nc"), original), QStringLiteral("a\nc"));
    EXPECT_EQ(SupportReport::reviewedText(QStringLiteral("a\nc"), original), QStringLiteral("a\nc"));
    // Lines are looked up in the original, not counted: b occurs there once, yet both copies stay.
    EXPECT_EQ(SupportReport::reviewedText(QStringLiteral("b\nb"), original), QStringLiteral("b\nb"));
    EXPECT_EQ(SupportReport::reviewedText(QStringLiteral("b changed"), original), QString());
}

TEST(SupportReportDecoder, RoundTripRederivesIssueAndKind) {
    SupportErrorRecognizer::install();
    const SupportReport decoded = decode(storedReport());
    EXPECT_EQ(decoded.issue.code, QStringLiteral("PT-101"));
    EXPECT_EQ(decoded.incidentID, fixedReport().incidentID);
    EXPECT_DOUBLE_EQ(decoded.occurredAt, fixedReport().occurredAt);
    EXPECT_EQ(decoded.errorKind, QStringLiteral("pro_tools"));
    EXPECT_EQ(decoded.error.causes.size(), 2);
}

TEST(SupportReportDecoder, HostileValuesAreReplacedOrDropped) {
    auto json = storedReport();
    // The stored code stays PT-101 while the error's reason changes, and the decoded issue is
    // SY-902: the code follows the error. The error kind likewise returns to pro_tools although
    // the record says lists.
    json["issue"]["code"] = "PT-101";
    json["error"]["reason"] = "network_timeout";
    json["errorKind"] = "lists";
    json["context"] = "Drop tables";
    json["error"]["evidence"] = "certain";
    // attempt is an allowed name with a bad value, and name is refused as a name. path must be
    // gone under its own key, and the loop over the values checks that its text did not move to
    // another field.
    json["error"]["fields"] = {{"path", "/home/me/x.wav"}, {"attempt", "value#1"}, {"count", "3"}, {"name", "me"}};
    json["error"]["causes"] = nlohmann::json::array();
    // Evil is refused, and PTSL, SQLite and Process stay in their stored order. The two entries
    // after them are not kept, so six causes become three.
    for (const char* domain : {"Evil", "PTSL", "SQLite", "Process", "NSURLErrorDomain", "PTSL"}) {
        json["error"]["causes"].push_back({{"domain", domain}, {"code", 1}});
    }
    json["environment"] = {{"os_version", "value#1"}, {"build", "7"}, {"home", "/home/me"}, {"architecture", "x86_64"}};
    const SupportReport decoded = decode(json);
    EXPECT_EQ(decoded.issue.code, QStringLiteral("SY-902"));
    EXPECT_EQ(decoded.errorKind, QStringLiteral("pro_tools"));
    EXPECT_EQ(decoded.context, QStringLiteral("Support"));
    EXPECT_EQ(decoded.error.evidence, QStringLiteral("unknown"));
    EXPECT_EQ(decoded.error.fields.value(QStringLiteral("count")), QStringLiteral("3"));
    EXPECT_FALSE(decoded.error.fields.contains(QStringLiteral("attempt")));
    EXPECT_FALSE(decoded.error.fields.contains(QStringLiteral("name")));
    EXPECT_FALSE(decoded.error.fields.contains(QStringLiteral("path")));
    for (const QString& value : decoded.error.fields) EXPECT_FALSE(value.contains(QStringLiteral("home")));
    ASSERT_EQ(decoded.error.causes.size(), 3);
    EXPECT_EQ(decoded.error.causes[0].domain, QStringLiteral("PTSL"));
    EXPECT_EQ(decoded.error.causes[2].domain, QStringLiteral("Process"));
    EXPECT_EQ(decoded.environment, (DiagnosticDetails{{QStringLiteral("architecture"), QStringLiteral("x86_64")},
                                                      {QStringLiteral("build"), QStringLiteral("7")}}));
}

// Reports written before the audio domain was renamed keep their audio causes, as new ones do.
TEST(SupportReportDecoder, AudioCausesOfTheEarlierAndTheCurrentDomainBothRead) {
    auto json = storedReport();
    json["error"]["causes"] = nlohmann::json::array();
    for (const char* domain : {"com.apple.coreaudio.avfaudio", "app.lumeret.Lumeret.audio"}) {
        json["error"]["causes"].push_back({{"domain", domain}, {"code", 1718449215}});
    }
    const SupportReport decoded = decode(json);
    ASSERT_EQ(decoded.error.causes.size(), 2);
    EXPECT_EQ(decoded.error.causes[0].domain, QStringLiteral("com.apple.coreaudio.avfaudio"));
    EXPECT_EQ(decoded.error.causes[1].domain, NativeError::audioDomain);
    EXPECT_EQ(decoded.error.causes[1].code, NativeError::audioUnsupportedFormat);
}

TEST(SupportReportDecoder, RefusesBrokenRecords) {
    // Each row damages a fresh record in one place. A null message means that only the exception
    // type is checked. The braced row matters because QUuid itself reads identifiers in braces, so
    // the decoder has to be stricter than that parser.
    const struct {
        const char* name;
        std::function<void(nlohmann::json&)> damage;
        const char* message;
    } cases[] = {
        {"launch id", [](auto& j) { j["launchID"] = "not-a-uuid"; }, "Invalid launch identifier"},
        {"braced launch id", [](auto& j) { j["launchID"] = "{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}"; }, "Invalid launch identifier"},
        {"incident type", [](auto& j) { j["incidentID"] = 5; }, nullptr},
        {"occurred missing", [](auto& j) { j.erase("occurredAt"); }, nullptr},
        {"uptime negative", [](auto& j) { j["uptimeNanoseconds"] = -1; }, nullptr},
        {"context type", [](auto& j) { j["context"] = nlohmann::json::array(); }, nullptr},
        {"environment value", [](auto& j) { j["environment"]["build"] = 7; }, nullptr},
        {"error missing", [](auto& j) { j.erase("error"); }, nullptr},
    };
    for (const auto& c : cases) {
        auto json = storedReport();
        c.damage(json);
        // Another exception type is not caught here and fails the test, so JSON library errors
        // must reach the caller as DiagnosticDecodingError.
        try {
            decode(json);
            ADD_FAILURE() << c.name;
        } catch (const DiagnosticDecodingError& error) {
            if (c.message) EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
    // A stored issue and error kind are not even required.
    auto json = storedReport();
    json.erase("issue");
    json.erase("errorKind");
    EXPECT_NO_THROW(decode(json));
}

TEST(SupportReportDecoder, StoredBytesThatAreNotJsonOrTooLargeAreRefused) {
    EXPECT_THROW(SupportReport::fromData("{\"incidentID\": nope"), DiagnosticDecodingError);
    EXPECT_THROW(SupportReport::fromData("[]"), DiagnosticDecodingError);
    auto big = storedReport();
    // This value alone is as long as the limit, so the whole record is sure to exceed it.
    big["environment"]["build"] = std::string(SupportReport::storedReportLimit, '1');
    EXPECT_THROW(SupportReport::fromData(QByteArray::fromStdString(big.dump())), DiagnosticDecodingError);
    EXPECT_EQ(SupportReport::fromData(QByteArray::fromStdString(storedReport().dump())).incidentID, fixedReport().incidentID);
}

TEST(SupportReportMake, ContextIsAllowListed) {
    SupportErrorRecognizer::install();
    QTemporaryDir root;
    // Locals are destroyed in reverse order: the override goes first, then the store it was given,
    // then the directory that holds the store's files.
    DiagnosticStore store(root.path().toStdString());
    Diagnostics::StoreOverride useStore(store);
    const auto error = std::make_exception_ptr(std::runtime_error("x"));
    EXPECT_EQ(SupportReport::make(SupportIssue::classify(error, QStringLiteral("Playback")), error,
                                  QStringLiteral("Playback")).context,
              QStringLiteral("Playback"));
    // This issue is picked from the catalogue instead of being classified, and the error kind
    // still follows the error's area. The launch identifier comes from the store put in force
    // above.
    const SupportReport other = SupportReport::make(SupportIssue::catalogue()[1], error, QStringLiteral("Hack"));
    EXPECT_EQ(other.context, QStringLiteral("Support"));
    EXPECT_EQ(other.errorKind, rawValue(other.error.area));
    EXPECT_EQ(other.launchID, store.launchID());
}

}  // namespace
}  // namespace lumeret
