/*
 * Tests the cache that remembers a session's audio folder so that the host need not be asked each
 * time. A resolve either answers from the remembered entry or runs the query it was given; a hit
 * may also carry a verification, whose join() waits for a fresh answer and corrects the entry.
 * FakeQuery stands in for the host: the test changes its answer, makes it fail or holds it back
 * between calls. Real folders on disk are needed, because an entry is kept and reused only while
 * its folder exists.
 */
#include "spot/session/SpotSessionMediaDirectory.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumeret {
namespace {

using Source = SpotSessionMediaDirectory::Source;
namespace fs = std::filesystem;

// A query that answers the folder it holds now and counts its calls; a gate can hold it back.
struct FakeQuery {
    // Shared pointers let a query that was already handed out see later changes to the answer and
    // the failure flag, and count into the same number.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<fs::path> answer = std::make_shared<fs::path>();
    std::shared_ptr<bool> fails = std::make_shared<bool>(false);
    std::shared_ptr<std::promise<void>> gate;
    std::shared_future<void> opened;

    // Must be called before query(): the lambda copies the future when it is made, so queries
    // built earlier never wait at this gate.
    void hold() {
        gate = std::make_shared<std::promise<void>>();
        opened = gate->get_future().share();
    }
    SpotSessionMediaDirectory::Query query() const {
        return [calls = calls, answer = answer, fails = fails, opened = opened] {
            ++*calls;
            if (opened.valid()) opened.wait();
            // Read after the wait, so a failure or an answer set while the query is held back
            // still takes effect in that call.
            if (*fails) throw std::runtime_error("no session");
            return *answer;
        };
    }
};

class SpotSessionMediaDirectoryTest : public ::testing::Test {
protected:
    SpotSessionMediaDirectoryTest() {
        fs::create_directories(first_);
        fs::create_directories(second_);
    }
    fixtures::TempDir folder_{"spot-session-folder"};
    // folder_ must be declared before these two paths, since members are initialised in
    // declaration order and both are built from it.
    fs::path first_ = folder_ / "One" / "Audio Files";
    fs::path second_ = folder_ / "Two" / "Audio Files";
    SpotSessionMediaDirectory cache_;
    FakeQuery fake_;
};

// The blanks around the second name are trimmed, so it still means Film. The hit leaves the entry
// as it was: host version 2024 stays although the second call came with 2025.
TEST_F(SpotSessionMediaDirectoryTest, FirstQueryThenHitWithoutAskingAgain) {
    *fake_.answer = first_;
    const auto miss = cache_.resolve(QStringLiteral("Film"), 2024, true, false, fake_.query());
    EXPECT_EQ(miss.source, Source::query);
    EXPECT_EQ(miss.directory, first_);
    // A folder just fetched by the query needs no confirmation, even though the third argument
    // asks for one.
    EXPECT_FALSE(miss.verification);
    EXPECT_GE(miss.durationMs, 0);
    const auto hit = cache_.resolve(QStringLiteral("  Film\n"), 2025, false, false, fake_.query());
    EXPECT_EQ(hit.source, Source::hit);
    EXPECT_EQ(hit.directory, first_);
    EXPECT_FALSE(hit.verification);
    EXPECT_EQ(*fake_.calls, 1);
    EXPECT_EQ(cache_.queries(), 1);
    ASSERT_TRUE(cache_.entry());
    EXPECT_EQ(cache_.entry()->sessionName, "Film");
    EXPECT_EQ(cache_.entry()->hostMajorVersion, 2024);
}

// Each case starts with Film remembered in the first folder, then moves the answer to the second.
// A resolve that may not use the entry must report invalidated and ask exactly once more, which
// makes two calls in all.
TEST_F(SpotSessionMediaDirectoryTest, MissesInvalidateAndAskOnce) {
    struct Case {
        const char* name;
        std::optional<QString> sessionName;
        bool forceQuery;
        bool removeFolder;
        Source source;
        bool remembered;
    };
    const std::vector<Case> cases = {
        {"other session", QStringLiteral("Other"), false, false, Source::invalidated, true},
        {"other letter case", QStringLiteral("film"), false, false, Source::invalidated, true},
        {"forced", QStringLiteral("Film"), true, false, Source::invalidated, true},
        {"folder gone", QStringLiteral("Film"), false, true, Source::invalidated, true},
        {"no name", std::nullopt, false, false, Source::invalidated, false},
        {"blank name", QStringLiteral(" \t"), false, false, Source::invalidated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with the folder gone deletes this folder, so it is made again for the case
        // after it.
        fs::create_directories(first_);
        SpotSessionMediaDirectory cache;
        FakeQuery fake;
        *fake.answer = first_;
        cache.resolve(QStringLiteral("Film"), 2024, false, false, fake.query());
        if (c.removeFolder) fs::remove(first_);
        *fake.answer = second_;
        const auto resolution = cache.resolve(c.sessionName, 2025, true, c.forceQuery, fake.query());
        EXPECT_EQ(resolution.source, c.source);
        EXPECT_EQ(resolution.directory, second_);
        EXPECT_FALSE(resolution.verification);
        EXPECT_EQ(*fake.calls, 2);
        EXPECT_EQ(cache.queries(), 2);
        // Without a usable session name there is nothing to file the folder under: the answer is
        // returned, but the old entry is gone and no new one takes its place.
        EXPECT_EQ(cache.entry().has_value(), c.remembered);
        if (c.remembered) EXPECT_EQ(cache.entry()->audioFilesDirectory, second_);
    }
}

TEST_F(SpotSessionMediaDirectoryTest, AFailedQueryLeavesTheCacheEmpty) {
    *fake_.answer = first_;
    cache_.resolve(QStringLiteral("Film"), 2024, false, false, fake_.query());
    *fake_.fails = true;
    // The forced query drops the entry before it fails, so the error leaves no stale folder
    // behind.
    EXPECT_THROW(cache_.resolve(QStringLiteral("Film"), 2024, false, true, fake_.query()), std::runtime_error);
    EXPECT_FALSE(cache_.entry());
    // A folder that does not exist is handed back but never remembered.
    *fake_.fails = false;
    *fake_.answer = folder_ / "Missing";
    const auto resolution = cache_.resolve(QStringLiteral("Film"), 2024, false, false, fake_.query());
    // The source is query, not invalidated, because the failure before had already emptied the
    // cache.
    EXPECT_EQ(resolution.source, Source::query);
    EXPECT_EQ(resolution.directory, folder_ / "Missing");
    EXPECT_FALSE(cache_.entry());
}

TEST_F(SpotSessionMediaDirectoryTest, AConfirmedHitAnswersAtOnceAndJoinsLater) {
    *fake_.answer = first_;
    cache_.resolve(QStringLiteral("Film"), 2024, false, false, fake_.query());
    fake_.hold();
    const auto hit = cache_.resolve(QStringLiteral("Film"), 2025, true, false, fake_.query());
    EXPECT_EQ(hit.source, Source::hit);
    EXPECT_EQ(hit.directory, first_);
    ASSERT_TRUE(hit.verification);
    // The confirming query is counted as soon as the hit is returned, though the gate still holds
    // back its answer.
    EXPECT_EQ(cache_.queries(), 2);
    EXPECT_EQ(hit.verification->hostMajorVersion(), 2025);

    // Joins on a second thread, because the gate is opened from this one; joining here would wait
    // for ever.
    auto joining = std::async(std::launch::async, [&] { return hit.verification->join(); });
    EXPECT_EQ(joining.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    fake_.gate->set_value();
    const auto joined = joining.get();
    EXPECT_FALSE(joined.changed);
    EXPECT_EQ(joined.directory, first_);
    EXPECT_FALSE(joined.alreadyJoined);
    EXPECT_GT(joined.waitMs, 0);
    // A second join returns the stored outcome at once, with no wait and marked as already joined.
    const auto again = hit.verification->join();
    EXPECT_TRUE(again.alreadyJoined);
    EXPECT_EQ(again.waitMs, 0);
    EXPECT_EQ(again.directory, first_);
    // The entry is re-stamped, keeping its own host version.
    EXPECT_EQ(cache_.entry()->hostMajorVersion, 2024);
}

TEST_F(SpotSessionMediaDirectoryTest, AJoinCorrectsAMovedFolder) {
    *fake_.answer = first_;
    cache_.resolve(QStringLiteral("Film"), 2024, false, false, fake_.query());
    *fake_.answer = second_;
    const auto hit = cache_.resolve(QStringLiteral("Film"), 2025, true, false, fake_.query());
    // The hit still gives the remembered folder although the host has moved on; only the join
    // brings the new one.
    EXPECT_EQ(hit.directory, first_);
    const auto joined = hit.verification->join();
    EXPECT_TRUE(joined.changed);
    EXPECT_EQ(joined.directory, second_);
    ASSERT_TRUE(cache_.entry());
    EXPECT_EQ(cache_.entry()->audioFilesDirectory, second_);
    // A changed folder rewrites the whole entry, with the host version of the confirming request,
    // whereas an unchanged one keeps its old version.
    EXPECT_EQ(cache_.entry()->hostMajorVersion, 2025);
    EXPECT_EQ(cache_.resolve(QStringLiteral("Film"), 2025, false, false, fake_.query()).directory, second_);
}

TEST_F(SpotSessionMediaDirectoryTest, JoinsCompareStandardisedFoldersAndSpareReplacedEntries) {
    *fake_.answer = first_;
    cache_.resolve(QStringLiteral("Film"), 2024, false, false, fake_.query());
    // The same folder spelt with "." and ".." is no change.
    *fake_.answer = first_ / ".." / "." / "Audio Files";
    auto joined = cache_.resolve(QStringLiteral("Film"), 2024, true, false, fake_.query()).verification->join();
    EXPECT_FALSE(joined.changed);

    // A failed confirmation keeps the remembered folder.
    *fake_.fails = true;
    joined = cache_.resolve(QStringLiteral("Film"), 2024, true, false, fake_.query()).verification->join();
    EXPECT_FALSE(joined.changed);
    ASSERT_TRUE(joined.directory);
    // Normalised before comparing, so the remembered folder may be held in either spelling.
    EXPECT_EQ(joined.directory->lexically_normal(), first_);
    *fake_.fails = false;

    // An entry replaced by another session meanwhile is never touched by the join.
    *fake_.answer = second_;
    const auto hit = cache_.resolve(QStringLiteral("Film"), 2024, true, false, fake_.query());
    // Replaces the Film entry while its confirmation is still to be joined. The join reports the
    // change to its own caller, but must see that the entry now belongs to Other.
    cache_.resolve(QStringLiteral("Other"), 2024, false, false, fake_.query());
    joined = hit.verification->join();
    EXPECT_TRUE(joined.changed);
    EXPECT_EQ(cache_.entry()->sessionName, "Other");
}

TEST_F(SpotSessionMediaDirectoryTest, SourcesKeepTheirRawValues) {
    for (const auto source : {Source::hit, Source::query, Source::invalidated})
        EXPECT_EQ(SpotSessionMediaDirectory::source(SpotSessionMediaDirectory::rawValue(source)), source);
    EXPECT_FALSE(SpotSessionMediaDirectory::source(QStringLiteral("Hit")));
    EXPECT_TRUE(SpotSessionMediaDirectory::isDirectory(first_));
    EXPECT_FALSE(SpotSessionMediaDirectory::isDirectory(folder_ / "missing"));
}

}  // namespace
}  // namespace lumeret
