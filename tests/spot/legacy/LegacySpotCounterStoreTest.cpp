/*
 * Drives the store that hands out the next number for a session and source name, keeping one small
 * text file for each pair. A reservation reads that file, advances it and writes it back, or fails
 * with a message and leaves it untouched. Starting a counter, or replacing one in an older form,
 * also prunes the folder by count and size. The tests plant files with chosen contents and
 * modification times, reserve once or more, and then look at the folder. Each test has its own
 * temporary folder, so counters never carry over between them.
 */
#include "spot/legacy/LegacySpotCounterStore.h"

#include "fixtures/TempDir.h"
#include "platform/NativeError.h"
#include "transfer/PTSLError.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <chrono>
#include <fstream>
#include <limits>
#include <set>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

class LegacySpotCounterStoreTest : public ::testing::Test {
protected:
    fixtures::TempDir support {"lumeret-counters"};
    fs::path folder() const { return LegacySpotCounterStore::counterDirectory(support.path()); }

    int64_t reserve(const QString& source = QStringLiteral("Door Slam"), const QString& session = QStringLiteral("s1"),
                    int maximumEntries = 1024) {
        // The store takes the session before the source, the reverse of this helper, whose order
        // lets most tests pass just a name.
        return LegacySpotCounterStore::reserve(session, source, support.path(), maximumEntries);
    }

    // The counter file's name: SHA-256 of "name-v2", the session key, NUL and the lower-cased safe name.
    fs::path counterFile(const QString& session, const QString& safeLowerName) const {
        QByteArray input = QByteArrayLiteral("name-v2") + session.toUtf8();
        // Added as a char, since appending the literal "\0" would add nothing. The separator keeps
        // session "s1" with "door" apart from session "s1d" with "oor".
        input += '\0';
        input += safeLowerName.toUtf8();
        return folder() / (QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().toStdString() + ".txt");
    }

    static void write(const fs::path& path, const std::string& bytes) {
        // Lets a test plant a counter before the store has made its folder.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Call this after the last write or resize of a file, because either would set the time back
    // to now.
    static void age(const fs::path& path, int minutesAgo) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
    }
    std::set<std::string> names() const {
        std::set<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder())) result.insert(entry.path().filename().string());
        return result;
    }
};

// Other exception types pass through and fail the test, so a message is compared only when the
// error is a PTSLError.
QString messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PTSLError& error) {
        EXPECT_EQ(error.value(), PTSLError::Case::execution);
        return error.text();
    }
    return QStringLiteral("(no error)");
}

TEST_F(LegacySpotCounterStoreTest, CountsFromOneAndStoresTheCompactForm) {
    EXPECT_EQ(reserve(), 1);
    const fs::path file = counterFile("s1", "door slam");
    EXPECT_EQ(read(file), "{\"sequence\":1}");
    EXPECT_EQ(reserve(), 2);
    EXPECT_EQ(reserve(), 3);
    EXPECT_EQ(read(file), "{\"sequence\":3}");
    // One name in the folder also shows that no temporary or lock file stays behind.
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(LegacySpotCounterStoreTest, NamesShareACounterAcrossCaseAndReplacedCharacters) {
    EXPECT_EQ(reserve("Door Slam"), 1);
    EXPECT_EQ(reserve("DOOR SLAM"), 2);
    EXPECT_EQ(reserve("door slam"), 3);
    // A colon and an asterisk are replaced by the same character, so these two share a counter.
    // That character is not a blank, or the count would go on at 4.
    EXPECT_EQ(reserve("Door:Slam"), 1);
    EXPECT_EQ(reserve("Door*Slam"), 2);
    EXPECT_EQ(reserve("Door Slam", "s2"), 1);
}

TEST_F(LegacySpotCounterStoreTest, ContentForms) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<int64_t> next;  // none: the read message
    };
    // A current file holds the one key "sequence" with a whole number from 1 up that fits int64;
    // 18446744073709551615 fits only the unsigned type. Older forms are accepted but their numbers
    // are not carried over: values 3 and 9 under digit keys still restart at 1. Six and twelve
    // digits pass as keys and five do not; as bare text, eleven and twelve pass and fourteen do
    // not.
    const Case cases[] = {
        {"current form", "{\"sequence\":41}", 42},
        {"current form with blanks", " { \"sequence\" : 7 }\n", 8},
        {"zero", "{\"sequence\":0}", std::nullopt},
        {"negative", "{\"sequence\":-3}", std::nullopt},
        {"fraction", "{\"sequence\":1.5}", std::nullopt},
        {"text value", "{\"sequence\":\"4\"}", std::nullopt},
        {"second key", "{\"sequence\":4,\"other\":1}", std::nullopt},
        {"beyond 64 bits", "{\"sequence\":18446744073709551615}", std::nullopt},
        {"older digit keys", "{\"123456\":3,\"202401011200\":9}", 1},
        {"older empty object", "{}", 1},
        {"digit key too short", "{\"12345\":3}", std::nullopt},
        {"digit key value zero", "{\"123456\":0}", std::nullopt},
        {"older 12 digits with a line end", "202401011200\n", 1},
        {"older 11 digits", "  12345678901 ", 1},
        {"14 digits", "12345678901234", std::nullopt},
        {"not JSON", "sequence=4", std::nullopt},
        {"empty file", "", std::nullopt},
        {"an array", "[1]", std::nullopt},
        {"not UTF-8", std::string("\xff\xfe\x31", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty folder, so the result depends on this case's content alone.
        fs::remove_all(folder());
        const fs::path file = counterFile("s1", "door slam");
        write(file, c.content);
        if (c.next) {
            EXPECT_EQ(reserve(), *c.next);
            // An accepted file is rewritten in the compact form, whatever form or spacing it had.
            EXPECT_EQ(read(file), "{\"sequence\":" + std::to_string(*c.next) + "}");
        } else {
            EXPECT_EQ(messageOf([&] { reserve(); }),
                      "Could not read the saved Spot name counter. Nothing was spotted.");
            EXPECT_EQ(read(file), c.content);  // never repaired by reserve
        }
    }
}

TEST_F(LegacySpotCounterStoreTest, LargeAndExhaustedCountersFailAndStayAsTheyAre) {
    const fs::path file = counterFile("s1", "door slam");
    // The text without padding is 14 characters, so 1010 blanks make exactly 1024 bytes, the
    // largest size still read. One blank more is refused.
    const std::string padded = "{\"sequence\":5" + std::string(1024 - 14, ' ') + "}";
    ASSERT_EQ(padded.size(), 1024u);
    write(file, padded);
    EXPECT_EQ(reserve(), 6);

    const std::string tooLarge = "{\"sequence\":5" + std::string(1025 - 14, ' ') + "}";
    write(file, tooLarge);
    EXPECT_EQ(messageOf([&] { reserve(); }), "Saved Spot name counter is too large. Nothing was spotted.");
    EXPECT_EQ(read(file), tooLarge);

    // This value is valid to read, but adding one would overflow int64, hence the different
    // message.
    const std::string maximum = "{\"sequence\":" + std::to_string(std::numeric_limits<int64_t>::max()) + "}";
    write(file, maximum);
    EXPECT_EQ(messageOf([&] { reserve(); }), "Could not advance the saved Spot name counter. Nothing was spotted.");
    EXPECT_EQ(read(file), maximum);
}

TEST_F(LegacySpotCounterStoreTest, ANewCounterPrunesTheOldestBeyondTheLimit) {
    for (int i = 0; i < 6; ++i) {
        const fs::path path = folder() / ("old" + std::to_string(i) + ".txt");
        write(path, "{\"sequence\":1}");
        age(path, 60 - i);  // old0 is the oldest
    }
    // Advancing an existing counter removes nothing, even over the limit.
    write(counterFile("s1", "door slam"), "{\"sequence\":1}");
    // Seven files stand against a limit of 4, yet the count just goes from 1 to 2.
    EXPECT_EQ(reserve("Door Slam", "s1", 4), 2);
    EXPECT_EQ(names().size(), 7u);

    // A new counter makes eight files, so the four oldest go. The two younger old ones, the door
    // counter written a moment ago and the new one remain.
    EXPECT_EQ(reserve("Rain", "s1", 4), 1);
    const auto left = names();
    EXPECT_EQ(left.size(), 4u);
    for (const char* gone : {"old0.txt", "old1.txt", "old2.txt", "old3.txt"}) EXPECT_FALSE(left.count(gone)) << gone;
    EXPECT_TRUE(left.count(counterFile("s1", "rain").filename().string()));
}

TEST_F(LegacySpotCounterStoreTest, PruningKeepsTheDefaultLimitOf1024) {
    for (int i = 0; i < 1025; ++i) {
        const fs::path path = folder() / ("c" + std::to_string(i) + ".txt");
        write(path, "{\"sequence\":1}");
        // c0 and c1 are 100 and 101 minutes old, the others 10. With the new counter there are
        // 1026 files, two over the limit, so exactly these two must go.
        age(path, i < 2 ? 100 + i : 10);
    }
    EXPECT_EQ(reserve(), 1);
    const auto left = names();
    EXPECT_EQ(left.size(), 1024u);
    EXPECT_FALSE(left.count("c0.txt"));
    EXPECT_FALSE(left.count("c1.txt"));
}

TEST_F(LegacySpotCounterStoreTest, AHugeFileGoesFirstAndAloneWhenTheCountIsWithinTheLimit) {
    const fs::path huge = folder() / "huge.txt";
    write(huge, "");
    fs::resize_file(huge, 1048576 + 10);  // sparse: counts as 1,048,577 bytes
    age(huge, 1);
    const fs::path older = folder() / "older.txt";
    write(older, "{\"sequence\":3}");
    age(older, 500);
    // Three files are far below 1024, so size decides here: the huge file goes although it is one
    // minute old, while the one of 500 minutes stays.
    EXPECT_EQ(reserve(), 1);
    const auto left = names();
    EXPECT_FALSE(left.count("huge.txt"));
    EXPECT_TRUE(left.count("older.txt"));
    EXPECT_EQ(left.size(), 2u);
}

TEST_F(LegacySpotCounterStoreTest, AnOlderFormReplacedPrunesTheFolder) {
    for (int i = 0; i < 3; ++i) write(folder() / ("c" + std::to_string(i) + ".txt"), "{\"sequence\":1}");
    write(counterFile("s1", "door slam"), "{}");
    // The planted file already exists, but its older form counts as a new start: the number is 1
    // and four files are cut to two.
    EXPECT_EQ(reserve("Door Slam", "s1", 2), 1);
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(LegacySpotCounterStoreTest, HiddenFilesOtherExtensionsAndFoldersAreLeftAlone) {
    const std::vector<std::string> bystanders = {".hidden.txt", "notes.json", "readme.TXT", "counter"};
    for (const auto& name : bystanders) {
        write(folder() / name, "x");
        age(folder() / name, 900);
    }
    fs::create_directories(folder() / "nested.txt");
    write(folder() / "nested.txt" / "inner", "keep");
    write(folder() / "a.txt", "{\"sequence\":1}");
    age(folder() / "a.txt", 900);
    // The new counter alone fills a limit of 1. a.txt is as old as the bystanders, so only its
    // kind of name and file type makes it the one to go. "readme.TXT" shows that the extension is
    // matched by case.
    EXPECT_EQ(reserve("Door Slam", "s1", 1), 1);
    const auto left = names();
    for (const auto& name : bystanders) EXPECT_TRUE(left.count(name)) << name;
    EXPECT_TRUE(fs::exists(folder() / "nested.txt" / "inner"));
    EXPECT_FALSE(left.count("a.txt"));
}

TEST_F(LegacySpotCounterStoreTest, PruningALinkNeverReachesWhatItPointsTo) {
    const fs::path outside = support.path() / "outside-counter.txt";
    write(outside, "{\"sequence\":7}");
    fs::create_directories(folder());
    fs::create_symlink(outside, folder() / "link.txt");
    // This link leads back to the folder that contains the counters, so a removal that followed it
    // would delete the whole test tree.
    fs::create_directory_symlink(support.path(), folder() / "loop.txt");
    EXPECT_EQ(reserve("Door Slam", "s1", 1), 1);
    // The links may go as the oldest entries; the file and folder behind them stay as they were.
    EXPECT_EQ(read(outside), "{\"sequence\":7}");
    EXPECT_TRUE(fs::exists(support.path()));
}

TEST_F(LegacySpotCounterStoreTest, AFolderInTheWayIsAFileSystemError) {
    // A regular file takes the path the counter folder needs, so the folder cannot be made. The
    // failure arrives as a NativeError, not as one of the counter messages.
    write(support.path() / "SpotNameCounters", "not a folder");
    EXPECT_THROW(reserve(), NativeError);
}

}  // namespace
}  // namespace lumeret
