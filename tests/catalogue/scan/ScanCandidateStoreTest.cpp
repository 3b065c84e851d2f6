/*
 * Exercises a store that holds a scan's candidates in memory up to a limit given at construction
 * and spools those past it to an SQLite file in a folder of its own. The tests go through the
 * order a caller keeps: append, finishAppending, then nextBatch until it returns an empty batch.
 * They check batch sizes, order and path bytes, how damaged spool rows are refused, and that the
 * folder goes with the store. A small limit, often 0, brings the disk path into play with only a
 * few candidates.
 */
#include "catalogue/CatalogueFailure.h"
#include "catalogue/scan/ScanCandidateStore.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QByteArray>

#include <filesystem>
#include <fstream>

namespace lumeret {
namespace {

// Size and time depend on i, so a candidate out of place shows in all three fields. The half in
// the time is exact in binary, so the test can compare it with plain equality after its trip
// through the spool.
ScanCandidate candidate(int i) {
    return ScanCandidate{std::filesystem::path("/library/sound-" + std::to_string(i) + ".wav"), 100 + i, 1000.5 + i};
}

// Every batch until the empty one, as batch sizes and the candidates in order.
std::vector<size_t> drain(ScanCandidateStore& store, std::vector<ScanCandidate>* all = nullptr) {
    std::vector<size_t> sizes;
    for (;;) {
        const auto batch = store.nextBatch();
        if (batch.empty()) {
            return sizes;
        }
        sizes.push_back(batch.size());
        if (all) {
            all->insert(all->end(), batch.begin(), batch.end());
        }
    }
}

TEST(ScanCandidateStoreTest, KeepsTheFirstCandidatesInMemoryAndSpoolsTheRestInOrder) {
    // Declared outside the block because the last check needs the folder's path after the store is
    // destroyed.
    std::optional<std::filesystem::path> spool;
    {
        ScanCandidateStore store(2);
        for (int i = 0; i < 5; ++i) {
            store.append(candidate(i));
            // With a limit of 2, candidates 0 and 1 stay in memory and no folder exists; the third
            // append (i = 2) creates it.
            EXPECT_EQ(store.directory().has_value(), i >= 2);
        }
        spool = store.directory();
        ASSERT_TRUE(spool.has_value());
        EXPECT_TRUE(std::filesystem::exists(*spool / "candidates.sqlite"));
        // Masked with perms::all so that only the permission bits count: the owner has full
        // access, group and others none.
        EXPECT_EQ(std::filesystem::status(*spool).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        EXPECT_EQ(spool->filename().string().rfind("lumeret-scan-", 0), 0u);
        store.finishAppending();
        std::vector<ScanCandidate> all;
        // The batch of 2 comes from memory and the batch of 3 from disk. They are not joined,
        // though 5 would fit in one batch of 100.
        EXPECT_EQ(drain(store, &all), (std::vector<size_t>{2, 3}));
        // Asking again after the end is allowed and gives another empty batch.
        EXPECT_TRUE(store.nextBatch().empty());
        EXPECT_EQ(store.count(), 5);
        ASSERT_EQ(all.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(all[i].url, candidate(i).url);
            EXPECT_EQ(all[i].fileSize, candidate(i).fileSize);
            EXPECT_EQ(all[i].modifiedAt, candidate(i).modifiedAt);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(*spool));
}

// full batches of 100, then the given tail sizes
std::vector<size_t> batches(size_t full, std::initializer_list<size_t> tail) {
    // Parentheses matter here: they make `full` elements of 100, where braces would make the two
    // elements `full` and 100.
    std::vector<size_t> sizes(full, 100);
    sizes.insert(sizes.end(), tail);
    return sizes;
}

// With the limit at 8192, memory ends in a short batch: 81 * 100 + 92 = 8192. The 100 candidates
// past it form a batch from disk, so 8292 gives 92 and then 100, not 82 full batches and a rest of
// 92. Exactly 8192 candidates still need no spool.
TEST(ScanCandidateStoreTest, BatchesNeverMixMemoryAndDisk) {
    const struct {
        int candidates;
        std::vector<size_t> batches;
        bool spooled;
    } cases[] = {
        {0, {}, false},
        {8192, batches(81, {92}), false},
        {8292, batches(81, {92, 100}), true},
    };
    for (const auto& c : cases) {
        ScanCandidateStore store(8192);
        for (int i = 0; i < c.candidates; ++i) {
            store.append(candidate(i));
        }
        store.finishAppending();
        EXPECT_EQ(store.directory().has_value(), c.spooled) << c.candidates;
        EXPECT_EQ(drain(store), c.batches) << c.candidates;
        EXPECT_EQ(store.count(), c.candidates);
    }
}

TEST(ScanCandidateStoreTest, SpooledPathsComeBackByteForByte) {
    const std::filesystem::path names[] = {
        "/Sons/Été/pluie fine – 2.wav", "/音/雨.wav", "/a/with\nnewline.wav", "/emoji/🎧.wav"};
    ScanCandidateStore store(0);
    for (const auto& name : names) {
        store.append(ScanCandidate{name, 1, 2});
    }
    store.finishAppending();
    const auto batch = store.nextBatch();
    ASSERT_EQ(batch.size(), std::size(names));
    for (size_t i = 0; i < batch.size(); ++i) {
        // Compares the native strings because path equality goes element by element and would
        // accept a doubled separator as equal.
        EXPECT_EQ(batch[i].url.native(), names[i].native());
    }
}

// Rows are written into the spool behind the store's back, as damage from outside would be.
void addRawRow(const std::filesystem::path& spool, const char* sql) {
    // Opens a second connection to the spool while the store is alive. The ASSERT returns from
    // this helper only; the calling test goes on.
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open((spool / "candidates.sqlite").c_str(), &connection), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(connection);
}

TEST(ScanCandidateStoreTest, DamagedSpoolRowsFailTheRead) {
    const struct {
        const char* sql;
        const char* reason;
        const char* rule;
    } cases[] = {
        {"INSERT INTO candidates VALUES(NULL,1,1);", "invalid_schema", "missing_value"},
        {"INSERT INTO candidates VALUES(CAST(x'2F61FF2E776176' AS TEXT),1,1);", "invalid_metadata", "invalid_utf8"},
        {"INSERT INTO candidates VALUES(CAST(x'2F61002E776176' AS TEXT),1,1);", "invalid_metadata", "invalid_utf8"},
    };
    for (const auto& c : cases) {
        ScanCandidateStore store(0);
        // A good row goes in first, which also creates the spool, as the limit is 0. The damaged
        // row beside it must fail the whole read, not just be left out.
        store.append(candidate(1));
        store.finishAppending();
        addRawRow(*store.directory(), c.sql);
        try {
            store.nextBatch();
            // Reached only when nextBatch returns normally. An exception of another type is not
            // caught here and fails the test through googletest.
            ADD_FAILURE() << c.sql;
        } catch (const CatalogueFailure& failure) {
            EXPECT_EQ(failure.reason(), fromRawValue<DiagnosticReason>(QString::fromLatin1(c.reason)));
            EXPECT_EQ(failure.area(), DiagnosticArea::exchange);
            EXPECT_EQ(failure.stage(), DiagnosticStage::validate);
            EXPECT_EQ(failure.fields().value(QStringLiteral("validation_rule")), QString::fromLatin1(c.rule));
        }
    }
}

TEST(ScanCandidateStoreTest, ReleasingMidSpoolOrAfterAFailedStartLeavesNoFolder) {
    std::filesystem::path spool;
    {
        ScanCandidateStore store(1);
        store.append(candidate(0));
        store.append(candidate(1));
        // The limit of 1 sends the second candidate to disk, so the folder exists by now. The
        // store is then destroyed without finishAppending or any read.
        spool = *store.directory();
    }
    EXPECT_FALSE(std::filesystem::exists(spool));

    // A temporary folder that cannot hold the spool (a file stands there): the failure is thrown and
    // nothing is counted.
    fixtures::TempDir dir("scan-spool");
    std::ofstream(dir / "file") << "x";
    // A null result means the variable was not set, which differs from set but empty; the restore
    // below relies on that.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString((dir / "file").string()));
    {
        ScanCandidateStore store(0);
        // With a limit of 0 the first append already needs the folder, so the failure shows here
        // and not in the constructor.
        EXPECT_ANY_THROW(store.append(candidate(0)));
        EXPECT_EQ(store.count(), 0);
        EXPECT_FALSE(store.directory().has_value());
    }
    // The environment belongs to the whole process, so later tests would inherit the unusable
    // folder. The checks above are EXPECTs, which do not return early and skip this.
    if (saved.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", saved);
    }
    // The one entry left is the planted file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace lumeret
