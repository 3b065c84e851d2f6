/*
 * Exercises DiagnosticStore's file helpers on hand-made files: reading a whole file under a size
 * limit, delivering a file line by line, and listing a folder's segments by age. Two small helpers
 * turn the results into comparable values, an error code or a list of lines, so the tests can
 * state exact expectations. The rules fixed here matter to the store's start-up scan, which reads
 * segments left by earlier launches and must get past damaged ones.
 */
#include "diagnostics/StoreTestSupport.h"

#include "fixtures/TempDir.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;
using fixtures::TempDir;

// Returns the NativeError code the action throws, or -1 when it returns normally; other exceptions
// pass through and fail the test. So comparing with -1 asks only whether some NativeError came.
int64_t codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const NativeError& error) {
        return error.code();
    }
    return -1;
}

TEST(DiagnosticStoreFilesTest, ReadDataReturnsUpToMaximumBytesAndRefusesMore) {
    TempDir folder("lumeret-diagnostics");
    writeFile(folder / "exact", std::string(100, 'a'));
    // The limit is inclusive: 100 bytes pass at a limit of 100, and one byte more throws
    // fileReadTooLarge instead of returning a shortened result.
    writeFile(folder / "over", std::string(101, 'a'));
    writeFile(folder / "empty", "");
    writeFile(folder / "large", std::string(300000, 'b'));
    EXPECT_EQ(DiagnosticStore::readData(folder / "exact", 100), QByteArray(100, 'a'));
    EXPECT_EQ(DiagnosticStore::readData(folder / "empty", 100), QByteArray());
    EXPECT_EQ(DiagnosticStore::readData(folder / "large", 300000).size(), 300000);
    EXPECT_EQ(codeOf([&] { DiagnosticStore::readData(folder / "over", 100); }), NativeError::fileReadTooLarge);
    EXPECT_NE(codeOf([&] { DiagnosticStore::readData(folder / "missing", 100); }), -1);
    EXPECT_NE(codeOf([&] { DiagnosticStore::readData(folder.path(), 100); }), -1);
}

std::vector<QByteArray> linesOf(const std::filesystem::path& file) {
    std::vector<QByteArray> lines;
    DiagnosticStore::readLines(file, [&](const QByteArray& line) { lines.push_back(line); });
    return lines;
}

TEST(DiagnosticStoreFilesTest, ReadLinesDeliversNonEmptyLinesAndBlanksOverlongOnes) {
    TempDir folder("lumeret-diagnostics");
    const std::string exact(16384, 'x');
    // 16384 bytes is the longest line delivered whole. One byte more arrives as an empty array,
    // which cannot be confused with a blank line because blank lines are skipped.
    const std::string over(16385, 'y');
    const std::string filler(15000, 'f');
    const std::string split(10000, 'z');  // starts at byte 62794, so it straddles the first 64 KiB chunk
    // The ten-thousand-byte line has 2742 bytes before byte 65536 and 7258 after it, so it comes
    // out whole only if the pieces are joined. The carriage return stays part of its line, and the
    // last line needs no newline.
    writeFile(folder / "a.jsonl", "first\n\nsecond\r\n" + exact + "\n" + over + "\nafter\n" + filler + "\n" + filler +
                                      "\n" + split + "\nlast");
    EXPECT_EQ(linesOf(folder / "a.jsonl"),
              (std::vector<QByteArray> {"first", "second\r", QByteArray::fromStdString(exact), QByteArray(), "after",
                                        QByteArray::fromStdString(filler), QByteArray::fromStdString(filler),
                                        QByteArray::fromStdString(split), "last"}));
    writeFile(folder / "b.jsonl", "ok\n" + over);
    EXPECT_EQ(linesOf(folder / "b.jsonl"), (std::vector<QByteArray> {"ok", QByteArray()}));
    writeFile(folder / "c.jsonl", "");
    EXPECT_TRUE(linesOf(folder / "c.jsonl").empty());
}

TEST(DiagnosticStoreFilesTest, ReadLinesRefusesLinksAndFoldersAndStopsOnACallbackError) {
    TempDir folder("lumeret-diagnostics");
    writeFile(folder / "real.jsonl", "1\n2\n3\n");
    std::filesystem::create_symlink(folder / "real.jsonl", folder / "link.jsonl");
    std::filesystem::create_directories(folder / "dir.jsonl");
    int calls = 0;
    const auto count = [&](const QByteArray&) { ++calls; };
    EXPECT_EQ(codeOf([&] { DiagnosticStore::readLines(folder / "link.jsonl", count); }), NativeError::fileReadUnknown);
    EXPECT_EQ(codeOf([&] { DiagnosticStore::readLines(folder / "dir.jsonl", count); }), NativeError::fileReadUnknown);
    EXPECT_EQ(calls, 0);

    std::vector<QByteArray> seen;
    EXPECT_THROW(DiagnosticStore::readLines(folder / "real.jsonl",
                                            [&](const QByteArray& line) {
                                                seen.push_back(line);
                                                if (line == "2") {
                                                    throw std::runtime_error("stop");
                                                }
                                            }),
                 std::runtime_error);
    EXPECT_EQ(seen, (std::vector<QByteArray> {"1", "2"}));
}

TEST(DiagnosticStoreFilesTest, FilesListsSegmentsOldestFirst) {
    TempDir folder("lumeret-diagnostics");
    DiagnosticStore store(folder / "store", DiagnosticStore::newLaunchID());
    const auto dir = folder / "list";
    // Of these only the lower-case .json and .jsonl names without a leading dot are listed; the
    // folder made below counts as well, which makes five.
    for (const char* name : {"new.jsonl", "old.json", "same1.jsonl", "same2.jsonl", "UPPER.JSONL", ".hidden.jsonl",
                             "other.txt"}) {
        writeFile(dir / name, "x");
    }
    std::filesystem::create_directories(dir / "folder.jsonl");
    setModified(dir / "new.jsonl", 3000);
    setModified(dir / "old.json", 1000);
    setModified(dir / "same1.jsonl", 2000);
    setModified(dir / "same2.jsonl", 2000);
    setModified(dir / "folder.jsonl", 500);

    std::vector<std::string> names;
    for (const auto& path : store.files(dir)) {
        names.push_back(path.filename().string());
    }
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "folder.jsonl");
    EXPECT_EQ(names[1], "old.json");
    // Equal times leave the order of these two open.
    EXPECT_TRUE((names[2] == "same1.jsonl" && names[3] == "same2.jsonl") ||
                (names[2] == "same2.jsonl" && names[3] == "same1.jsonl"));
    EXPECT_EQ(names[4], "new.jsonl");
    EXPECT_TRUE(store.files(folder / "missing").empty());
    EXPECT_TRUE(store.files(dir / "new.jsonl").empty());
}

}  // namespace
}  // namespace lumeret
