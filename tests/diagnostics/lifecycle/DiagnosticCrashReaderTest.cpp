/*
 * Feeds hand-made crash reports to the reader and checks that its summary holds nothing but listed
 * values and frames from the application's own images. A report is a header line, a line feed and
 * a JSON body; report() builds the body and reportText() puts the two together. The first tests
 * parse such text directly, then latest() is tried on a folder of files of different ages, and the
 * last test covers the setting that names the folder.
 */
#include "diagnostics/StoreTestSupport.h"

#include "diagnostics/lifecycle/DiagnosticCrashReader.h"
#include "fixtures/TempDir.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumeret {
namespace {

using namespace lumeret::testing;

const char* const imageUUID = "D8CB9E12-EBA5-4A8A-A462-B515E267E63D";

// A crash report body of this application: one faulting thread whose frames are given.
nlohmann::json report(nlohmann::json frames = nlohmann::json::array()) {
    // The faulting thread is a zero-based index, so 1 picks the second thread, which gets the
    // given frames; thread 0 has a frame of its own that must not show up. Private text is marked
    // with Secret in the path, the message and the thread name. Image 0 is the application, image
    // 1 a system library, and image 2 a library whose frames are kept but whose identifier is
    // unreadable.
    return {
        {"procName", "Lumeret"},
        {"procPath", "/Users/SecretClient/Applications/Lumeret.app/Contents/MacOS/Lumeret"},
        {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}, {"message", "SecretClient"}}},
        {"faultingThread", 1},
        {"threads",
         {{{"frames", {{{"imageIndex", 0}, {"imageOffset", 1}}}}}, {{"frames", frames}, {"name", "SecretThread"}}}},
        {"usedImages",
         {{{"name", "Lumeret"}, {"path", "/Users/SecretClient/App"}, {"uuid", imageUUID}},
          {{"name", "libsystem_kernel.dylib"}, {"path", "/usr/lib/system/libsystem_kernel.dylib"}, {"uuid", imageUUID}},
          {{"name", "PTSLC_CPP"}, {"uuid", "not-a-uuid"}}}},
    };
}

QString reportText(const nlohmann::json& body, const std::string& header = "{}") {
    // dump() without an indent writes no line breaks, so the first line feed is the one between
    // header and body.
    return QString::fromStdString(header + "\n" + body.dump());
}

// The complete answer for a report that cannot be used: one entry, with no partial details beside
// it.
DiagnosticDetails unavailable() { return {{"availability", "unavailable"}}; }

TEST(DiagnosticCrashReaderTest, KeepsOnlyListedValuesAndFramesOfOwnImages) {
    // Frame by frame: 0 is kept, 1 belongs to a system library, 2 is kept, 3 has a negative
    // offset, 4 a fractional one, 5 points past the three images, 6 names no image, and 7 is kept
    // because an offset of zero is valid.
    const nlohmann::json frames = {
        {{"imageIndex", 0}, {"imageOffset", 123456}, {"symbol", "SecretClient::render"}},
        {{"imageIndex", 1}, {"imageOffset", 42}},
        {{"imageIndex", 2}, {"imageOffset", 7}},
        {{"imageIndex", 0}, {"imageOffset", -5}},
        {{"imageIndex", 0}, {"imageOffset", 1.5}},
        {{"imageIndex", 9}, {"imageOffset", 1}},
        {{"imageOffset", 1}},
        {{"imageIndex", 0}, {"imageOffset", 0}},
    };
    const DiagnosticDetails summary = DiagnosticCrashReader::parse(reportText(report(frames)));
    // The number in a key is the frame's place in the thread, not a count of kept frames, hence 0,
    // 2 and 7. Frame 2 has no image_uuid_2 because its image's identifier is not a UUID.
    const DiagnosticDetails expected {
        {"availability", "available_filtered"},
        {"exception", "EXC_BAD_ACCESS"},
        {"signal", "SIGSEGV"},
        {"faulting_thread", "1"},
        {"frame_0", "Lumeret+123456"},
        {"image_uuid_0", imageUUID},
        {"frame_2", "PTSLC_CPP+7"},
        {"frame_7", "Lumeret+0"},
        {"image_uuid_7", imageUUID},
    };
    EXPECT_EQ(summary, expected);
    // Stays useful if the expected map is ever edited: no value may carry the marked private text.
    for (const QString& value : summary) {
        EXPECT_FALSE(value.contains("Secret")) << value.toStdString();
    }
}

TEST(DiagnosticCrashReaderTest, AnythingButAReadableReportOfThisApplicationIsUnavailable) {
    auto other = report();
    other["procName"] = "OtherApp";
    auto nameNotText = report();
    nameNotText["procName"] = 1;
    // Blanks after the body are valid JSON, so the size is the one thing wrong here: 4194304 bytes
    // is 4 MiB and the report itself comes on top.
    const QString justOver = reportText(report()) + QString(4194304, ' ');
    // All of these must give the same answer, without an exception. The case without a line feed
    // is valid JSON for the right application, but lacks the header line.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"another application", reportText(other)},
        {"process name not text", reportText(nameNotText)},
        {"empty text", ""},
        {"no line feed", QString::fromStdString(report().dump())},
        {"invalid JSON", "{}\n{\"procName\":"},
        {"an array", "{}\n[1,2]"},
        {"an empty object", "{}\n{}"},
        {"just over 4 MiB", justOver},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(DiagnosticCrashReader::parse(text), unavailable()) << name;
    }
}

TEST(DiagnosticCrashReaderTest, ValuesOutsideTheListsAreLeftOutAlone) {
    // One change to an otherwise good report, and the summary that should remain once the frame
    // entries are taken out.
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        DiagnosticDetails expected;
    };
    // What remains when the thread number is refused: faulting_thread is missing, but exception
    // and signal stay.
    const DiagnosticDetails base {{"availability", "available_filtered"}, {"exception", "EXC_BAD_ACCESS"},
                                  {"signal", "SIGSEGV"}};
    const std::vector<Case> cases = {
        {"unlisted exception", [](nlohmann::json& r) { r["exception"]["type"] = "EXC_ARITHMETIC"; },
         {{"availability", "available_filtered"}, {"signal", "SIGSEGV"}, {"faulting_thread", "1"}}},
        {"thread 10000", [](nlohmann::json& r) { r["faultingThread"] = 10000; }, base},
        {"thread -1", [](nlohmann::json& r) { r["faultingThread"] = -1; }, base},
        {"thread 0 of none",
         [](nlohmann::json& r) {
             // The number is checked against a range and not against the list of threads, so 0 is
             // reported even though there are no threads.
             r["faultingThread"] = 0;
             r["threads"] = nlohmann::json::array();
         },
         [&] {
             auto e = base;
             e.insert("faulting_thread", "0");
             return e;
         }()},
        {"threads not a list of objects", [](nlohmann::json& r) { r["threads"] = {1, 2}; },
         [&] {
             // Threads that are not objects yield no frames, yet the thread number is still valid
             // and is kept.
             auto e = base;
             e.insert("faulting_thread", "1");
             return e;
         }()},
        {"exception not an object", [](nlohmann::json& r) { r["exception"] = "EXC_BAD_ACCESS"; },
         {{"availability", "available_filtered"}, {"faulting_thread", "1"}}},
    };
    for (const Case& c : cases) {
        auto body = report({{{"imageIndex", 0}, {"imageOffset", 5}}});
        body["threads"][0]["frames"] = nlohmann::json::array();
        // Applied last, so a case can overwrite whatever was prepared above, including the whole
        // thread list.
        c.change(body);
        auto summary = DiagnosticCrashReader::parse(reportText(body));
        // Frames are covered elsewhere; here only the faulting thread's absence of frames matters.
        summary.remove("frame_0");
        // Cases that end up without frames pass through here too; removing a missing key changes
        // nothing.
        summary.remove("image_uuid_0");
        EXPECT_EQ(summary, c.expected) << c.name;
    }
}

TEST(DiagnosticCrashReaderTest, AtMost24FramesAreRead) {
    nlohmann::json frames = nlohmann::json::array();
    for (int i = 0; i < 30; ++i) {
        // The offset equals the position, so the 24th and last frame to be read is Lumeret+23 and
        // frame_24 must be absent.
        frames.push_back({{"imageIndex", 0}, {"imageOffset", i}});
    }
    const auto summary = DiagnosticCrashReader::parse(reportText(report(frames)));
    EXPECT_EQ(summary.value("frame_23"), "Lumeret+23");
    EXPECT_FALSE(summary.contains("frame_24"));
}

TEST(DiagnosticCrashReaderTest, TheNewestReadableReportOfTheFolderIsSummarised) {
    fixtures::TempDir folder("lumeret-crash");
    // The one usable report is also the oldest. Each newer file fails for its own reason, so
    // latest() has to go on past four of them instead of giving up at the first.
    auto own = report({{{"imageIndex", 0}, {"imageOffset", 42}}});
    writeFile(folder / "old.ips", reportText(own).toStdString());
    setModified(folder / "old.ips", baseTime);
    auto other = report();
    other["procName"] = "OtherApp";
    writeFile(folder / "other.ips", reportText(other).toStdString());
    setModified(folder / "other.ips", baseTime + 10);
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end.
    writeFile(folder / "binary.ips", std::string("{}\n\0\xff", 5));
    setModified(folder / "binary.ips", baseTime + 20);
    writeFile(folder / "malformed.ips", "{}\n{\"procName\":\"Lumeret\"");
    setModified(folder / "malformed.ips", baseTime + 30);
    // The same good report, made too large by trailing blanks: being the newest does not help it.
    writeFile(folder / "huge.ips", reportText(own).toStdString() + std::string(4194304, ' '));
    setModified(folder / "huge.ips", baseTime + 40);

    const auto summary = DiagnosticCrashReader::latest(folder.path());
    EXPECT_EQ(summary.value("availability"), "available_filtered");
    EXPECT_EQ(summary.value("frame_0"), "Lumeret+42");

    std::filesystem::remove(folder / "old.ips");
    // With the good report gone, the other application's report must not be used as a substitute.
    // A folder that does not exist gives the same answer rather than an error.
    EXPECT_EQ(DiagnosticCrashReader::latest(folder.path()), unavailable());
    EXPECT_EQ(DiagnosticCrashReader::latest(folder / "missing"), unavailable());
}

TEST(DiagnosticCrashReaderTest, TheFolderIsASetting) {
    Preferences preferences {QString()};
    // Without the setting there is no folder at all, which callers can tell apart from a
    // configured path.
    EXPECT_FALSE(DiagnosticCrashReader::configuredFolder(preferences));
    preferences.set(DiagnosticCrashReader::folderPreferenceKey, QStringLiteral("/var/crash/lumeret"));
    EXPECT_EQ(DiagnosticCrashReader::configuredFolder(preferences), std::filesystem::path("/var/crash/lumeret"));
}

}  // namespace
}  // namespace lumeret
