/*
 * Covers libraries and their groups, the relinking of a moved file, scans that outlive their
 * library, and the listing of a file's folder for a refresh. The store tests set up rows through
 * LibraryStore, force unusual states with plain SQL and compare the listing that comes back.
 * Temporary triggers and views make a chosen statement fail or log its writes, which shows that an
 * operation rolls back as a whole or writes no more than it must. The scan tests hold on to a
 * session and token while the library is removed and its id is given out again. The refresh tests
 * use real files in a temporary folder and watch the recorded diagnostics.
 */
#include "CatalogueFixture.h"
#include "DiagnosticsCapture.h"
#include "fixtures/TempDir.h"

#include "catalogue/CatalogueFailure.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/ScanSession.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/scan/FileRefresh.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "platform/CancellationError.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <memory>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Writes each library as name@group/position, with "-" for no group, in the order the store lists
// them. "A@3/4" is library A in group 3 at position 4, so one comparison covers order, grouping
// and position.
QStringList libraryNames(Database& database) {
    QStringList names;
    for (const LibraryRoot& library : LibraryStore(database).libraries()) {
        names.append(library.name + QLatin1Char('@') +
                     (library.groupID ? QString::number(*library.groupID) : QStringLiteral("-")) + QLatin1Char('/') +
                     QString::number(library.sortOrder));
    }
    return names;
}

// Requires a DatabaseError from the execute stage but leaves the code open, as the callers provoke
// different ones: an abort raised by a trigger and a function error in a view. FAIL() ends only
// this helper, not the calling test.
void expectExecuteError(const std::function<void()>& operation) {
    try {
        operation();
        FAIL() << "no error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.stage(), DatabaseError::Stage::execute);
    }
}

// A file as a scan or a refresh describes it.
IndexedAudioFile describedFile(qint64 libraryID, const QString& path) {
    IndexedAudioFile file;
    file.libraryID = libraryID;
    file.path = path;
    // Section -1 is the part after the last slash: "/l/new.wav" gives "new.wav".
    file.filename = path.section(QLatin1Char('/'), -1);
    file.fileExtension = QStringLiteral("wav");
    // Size, time and format differ from the defaults of fileRow, such as its size of 100, so a
    // test can tell which of the two wrote a row.
    file.fileSize = 4321;
    // A quarter is exact in binary, so the value can be compared as text after its way through the
    // database.
    file.modifiedAt = 77.25;
    file.duration = 2.5;
    file.sampleRate = 96000;
    file.bitDepth = 32;
    file.channels = 1;
    file.description = QStringLiteral("moved description");
    file.channelNames = {QStringLiteral("Boom")};
    file.metadata.fxName = QStringLiteral("Moved");
    return file;
}

// Each test gets a new in-memory database without libraries or groups.
class LibrariesTest : public ::testing::Test {
protected:
    Database database{QStringLiteral(":memory:")};
};

TEST_F(LibrariesTest, NewLibrariesGoAfterTheLastOfTheirGroup) {
    const LibraryGroup group = LibraryStore(database).createLibraryGroup(QStringLiteral("Field"));
    const LibraryRoot first = LibraryStore(database).addLibrary(QStringLiteral("A"), QStringLiteral("/a"), group.id);
    EXPECT_EQ(first.sortOrder, 0);
    // Libraries without a group form a sequence of their own, which starts at 0 although "/a"
    // already holds a 0 in its group.
    EXPECT_EQ(LibraryStore(database).addLibrary(QStringLiteral("U"), QStringLiteral("/u"), std::nullopt).sortOrder, 0);
    // Opens a gap, so that counting rows and taking the highest position give different answers:
    // the next library has to get 4 + 1 = 5, not 1.
    run(database, "UPDATE libraries SET sort_order=4 WHERE path='/a';");
    LibraryStore(database).addLibrary(QStringLiteral("Z"), QStringLiteral("/z"), group.id);  // position 5
    const LibraryRoot next = LibraryStore(database).addLibrary(QStringLiteral("B"), QStringLiteral("/b"), group.id);
    EXPECT_EQ(next.sortOrder, 6);
    EXPECT_EQ(next.groupID, group.id);
    // A library starts online and without a scan time.
    EXPECT_TRUE(next.isOnline);
    EXPECT_FALSE(next.lastScan.has_value());
    EXPECT_EQ(LibraryStore(database).addLibrary(QStringLiteral("V"), QStringLiteral("/v"), std::nullopt).sortOrder, 1);
    const QString g = QString::number(group.id);
    // Grouped libraries come before the ungrouped ones, each set in the order of its positions.
    EXPECT_EQ(libraryNames(database), (QStringList{"A@" + g + "/4", "Z@" + g + "/5", "B@" + g + "/6", "U@-/0", "V@-/1"}));
}

TEST_F(LibrariesTest, AddingAKnownPathRefreshesItAndKeepsItsFilesAndLastScan) {
    const LibraryRoot original = LibraryStore(database).addLibrary(QStringLiteral("Old"), QStringLiteral("/lib"), std::nullopt);
    addFile(database, fileRow(original.id, QStringLiteral("/lib/a.wav")));
    // Set by SQL, as only a completed scan would stamp it.
    run(database, "UPDATE libraries SET last_scan=1000;");
    LibraryStore(database).setLibraryOnline(original.id, false);
    const LibraryGroup group = LibraryStore(database).createLibraryGroup(QStringLiteral("G"));
    // Takes position 0 in the group, so the library that moves there has to get 1.
    LibraryStore(database).addLibrary(QStringLiteral("Other"), QStringLiteral("/other"), group.id);

    // The path identifies a library. Adding it again updates name, group and position in the same
    // row, and the kept id is what holds on to its files.
    const LibraryRoot again = LibraryStore(database).addLibrary(QStringLiteral("New"), QStringLiteral("/lib"), group.id);
    EXPECT_EQ(again.id, original.id);
    EXPECT_EQ(again.sortOrder, 1);
    // The returned value carries no scan time although the row keeps one; a caller that needs it
    // has to load the libraries again, as done next.
    EXPECT_FALSE(again.lastScan.has_value());
    const auto stored = LibraryStore(database).libraries();
    ASSERT_EQ(stored.size(), 2u);
    const LibraryRoot& refreshed = stored[1];
    EXPECT_EQ(refreshed.id, original.id);
    EXPECT_EQ(refreshed.name, QStringLiteral("New"));
    EXPECT_EQ(refreshed.groupID, group.id);
    // It was set offline above; adding the folder again brings it back online.
    EXPECT_TRUE(refreshed.isOnline);
    EXPECT_EQ(refreshed.lastScan, QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 1);
}

TEST_F(LibrariesTest, ListingOrderAndFields) {
    const LibraryGroup second = LibraryStore(database).createLibraryGroup(QStringLiteral("second"));
    const LibraryGroup first = LibraryStore(database).createLibraryGroup(QStringLiteral("First"));
    EXPECT_EQ(second.sortOrder, 0);
    EXPECT_EQ(first.sortOrder, 1);
    // Ties with "First" at position 1 and is decided by name. By plain byte order "First" would
    // come before "alpha", since F is 70 and a is 97.
    run(database, "INSERT INTO library_groups(name,sort_order) VALUES('alpha',1);");
    QStringList groupNames;
    for (const LibraryGroup& group : LibraryStore(database).libraryGroups()) {
        groupNames.append(group.name);
    }
    EXPECT_EQ(groupNames, (QStringList{"second", "alpha", "First"}));

    // Same position: by name without regard to case, then by id. Grouped by group id, not group order.
    LibraryStore(database).addLibrary(QStringLiteral("b"), QStringLiteral("/b"), first.id);
    // Goes to the group made first, whose lower id puts it ahead of the libraries in "First".
    LibraryStore(database).addLibrary(QStringLiteral("x"), QStringLiteral("/x"), second.id);
    LibraryStore(database).addLibrary(QStringLiteral("A"), QStringLiteral("/a"), first.id);
    LibraryStore(database).addLibrary(QStringLiteral("free"), QStringLiteral("/free"), std::nullopt);
    // With equal positions everywhere, the order is left to group and name. "b" was added before
    // "A", so the order of adding would show as well.
    run(database, "UPDATE libraries SET sort_order=0;");
    EXPECT_EQ(libraryNames(database), (QStringList{"x@" + QString::number(second.id) + "/0",
                                                   "A@" + QString::number(first.id) + "/0",
                                                   "b@" + QString::number(first.id) + "/0", "free@-/0"}));
    // Seconds with a fraction: 1700000000.25 must read back as 1700000000250 milliseconds, without
    // rounding to whole seconds.
    run(database, "UPDATE libraries SET last_scan=1700000000.25, is_online=0 WHERE path='/free';");
    // The ungrouped library is last, as the comparison above has shown.
    const LibraryRoot free = LibraryStore(database).libraries().back();
    EXPECT_FALSE(free.isOnline);
    EXPECT_EQ(free.lastScan, QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC));
    EXPECT_EQ(free.path, QStringLiteral("/free"));
}

TEST_F(LibrariesTest, RenamingDeletingAndOnlineStateIgnoreUnknownIds) {
    const LibraryGroup group = LibraryStore(database).createLibraryGroup(QStringLiteral("G"));
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("L"), QStringLiteral("/l"), group.id);
    // The name has to be stored as a value: its semicolon and SQL words stay text. The table is
    // picked by an enum, since SQL cannot bind a table name.
    LibraryStore(database).updateName(LibraryStore::NamedTable::libraries, library.id, QStringLiteral("Renamed; DROP TABLE libraries"));
    LibraryStore(database).updateName(LibraryStore::NamedTable::libraryGroups, group.id, QStringLiteral("Group 2"));
    // No row has this id, so nothing changes and nothing is thrown.
    LibraryStore(database).updateName(LibraryStore::NamedTable::libraries, 999, QStringLiteral("nobody"));
    LibraryStore(database).setLibraryOnline(library.id, false);
    LibraryStore(database).setLibraryOnline(999, false);
    EXPECT_EQ(LibraryStore(database).libraries()[0].name, QStringLiteral("Renamed; DROP TABLE libraries"));
    EXPECT_FALSE(LibraryStore(database).libraries()[0].isOnline);
    EXPECT_EQ(LibraryStore(database).libraryGroups()[0].name, QStringLiteral("Group 2"));

    // The group's libraries stay, ungrouped, with their positions, after every grouped library.
    const LibraryGroup other = LibraryStore(database).createLibraryGroup(QStringLiteral("Other"));
    // A grouped library is needed to show that the ungrouped one is listed after it.
    LibraryStore(database).addLibrary(QStringLiteral("M"), QStringLiteral("/m"), other.id);
    // A position other than 0 shows that deleting the group does not number the library anew.
    run(database, "UPDATE libraries SET sort_order=3 WHERE path='/l';");
    LibraryStore(database).deleteLibraryGroup(group.id);
    LibraryStore(database).deleteLibraryGroup(999);
    EXPECT_EQ(libraryNames(database),
              (QStringList{"M@" + QString::number(other.id) + "/0", "Renamed; DROP TABLE libraries@-/3"}));
}

TEST_F(LibrariesTest, SavingTheOrganizationIsAllOrNothing) {
    const LibraryGroup a = LibraryStore(database).createLibraryGroup(QStringLiteral("A"));
    const LibraryGroup b = LibraryStore(database).createLibraryGroup(QStringLiteral("B"));
    LibraryRoot one = LibraryStore(database).addLibrary(QStringLiteral("one"), QStringLiteral("/1"), a.id);
    LibraryRoot two = LibraryStore(database).addLibrary(QStringLiteral("two"), QStringLiteral("/2"), std::nullopt);

    // These are changed copies; the database learns of them only through the save below.
    one.groupID = b.id;
    one.sortOrder = 1;
    two.groupID = b.id;
    two.sortOrder = 0;
    // Groups get their positions from their order in the list, not from their own field: `b` still
    // says 1 and `a` says 0, yet B is stored at 0 and A at 1. Libraries bring their own group and
    // position.
    LibraryStore(database).saveLibraryOrganization({b, a}, {one, two});
    EXPECT_EQ(column(database, "SELECT name||'/'||sort_order FROM library_groups ORDER BY id;"),
              (QStringList{"A/1", "B/0"}));
    const QString g = QString::number(b.id);
    EXPECT_EQ(libraryNames(database), (QStringList{"two@" + g + "/0", "one@" + g + "/1"}));

    // A failure in the libraries loop leaves the groups' old positions too.
    run(database, "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON libraries WHEN new.path='/2' BEGIN SELECT RAISE(ABORT,'no'); END;");
    // "/1" comes first in the list and passes the trigger, which refuses only "/2". Its change to
    // no group therefore has to be undone as well.
    one.groupID.reset();
    expectExecuteError([&] { LibraryStore(database).saveLibraryOrganization({a, b}, {one, two}); });
    EXPECT_EQ(column(database, "SELECT name||'/'||sort_order FROM library_groups ORDER BY id;"),
              (QStringList{"A/1", "B/0"}));
    // Had the first library's update stayed, "one" would stand here without a group.
    EXPECT_EQ(libraryNames(database), (QStringList{"two@" + g + "/0", "one@" + g + "/1"}));
}

TEST_F(LibrariesTest, RemovingALibraryKeepsItsPathsInListsRecentsAndCounts) {
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("L"), QStringLiteral("/l"), std::nullopt);
    addFile(database, fileRow(library.id, QStringLiteral("/l/a.wav")));
    const qint64 list = FavoriteListStore(database).favoriteLists()[0].id;
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/l/a.wav"), list);
    FavoriteListStore(database).markUsed(QStringLiteral("/l/a.wav"));
    // Deletes the library and its files, but nothing the user has collected under their paths.
    LibraryStore(database).removeLibrary(library.id);
    EXPECT_TRUE(LibraryStore(database).libraries().empty());
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 0);
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(list), QStringList{"/l/a.wav"});
    // One recents row and one count row make 2.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM recents;") + scalarInt(database, "SELECT COUNT(*) FROM usage_counts;"), 2);
}

// A library removed while it is scanned. Its id goes to the next library added when it was the largest
// (no AUTOINCREMENT): the scan's next step, whatever it is, must not reach that library.
TEST(RemovedLibraryScanTest, TheScansNextStepIsRefusedAndTheNextLibraryInheritsNothing) {
    // One thing a running scan may do next, called with what that scan still holds: its session,
    // its token, and the library as it was before the removal.
    struct Step {
        const char* name;
        std::function<void(Database&, ScanSession&, const LibraryRoot& removed, const QString& token)> run;
    };
    const Step steps[] = {
        {"another batch",
         [](Database&, ScanSession& session, const LibraryRoot& removed, const QString&) {
             // The write may be refused at once or only when the batch is carried out, so the step
             // includes the wait.
             session.write({{ScanSession::encode(describedFile(removed.id, QStringLiteral("/wrong/b.wav")))}}, {}, {});
             session.wait();
         }},
        {"the finish", [](Database&, ScanSession& session, const LibraryRoot&, const QString&) { session.finish(); }},
        {"a write under its token",
         [](Database& database, ScanSession&, const LibraryRoot& removed, const QString& token) {
             // Goes past the session to the writer, which has to check the token itself.
             ScanWriter(database).upsert({describedFile(removed.id, QStringLiteral("/wrong/b.wav"))}, token);
         }},
        {"a scan of the folder begun only now",
         [](Database& database, ScanSession&, const LibraryRoot& removed, const QString&) {
             // The id is valid again here, as the next library has it; only the path "/wrong"
             // tells that another folder is meant.
             ScanWriter(database).beginScan(removed.id, removed.path);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A new database for each step, so the removed library is the only one and its id will be
        // given out again.
        Database database(QStringLiteral(":memory:"));
        const LibraryRoot removed = LibraryStore(database).addLibrary(QStringLiteral("Wrong"), QStringLiteral("/wrong"), std::nullopt);
        // Its first scan has written a batch: the library is listed for bulk text indexing.
        const QString token = ScanWriter(database).beginScan(removed.id, removed.path);
        // Held by pointer so that it can be ended before the rows are read, yet before the
        // database goes.
        auto session = std::make_unique<ScanSession>(database, removed.id, token);
        session->write({{ScanSession::encode(describedFile(removed.id, QStringLiteral("/wrong/a.wav")))}}, {}, {});
        // The session has to work before the removal, or a refusal afterwards would prove nothing.
        ASSERT_TRUE(session->wait());
        ASSERT_EQ(scalarInt(database, "SELECT COUNT(*) FROM fulltext_pending;"), 1);

        LibraryStore(database).removeLibrary(removed.id);
        // Its scan bookkeeping goes with it: nothing for a library that takes the id to inherit.
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM library_scans;"), 0) << "a scan recorded under the id";
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM fulltext_pending;"), 0) << "the id still listed for bulk indexing";
        const LibraryRoot next = LibraryStore(database).addLibrary(QStringLiteral("Right"), QStringLiteral("/right"), std::nullopt);
        // SQLite gives a new row the highest id plus 1, and the table is empty again, so the id
        // repeats. Without that the rest of the test would check nothing.
        ASSERT_EQ(next.id, removed.id);
        // A row the next library holds already (imported, say), which a finish would take as unseen.
        addFile(database, fileRow(next.id, QStringLiteral("/right/own.wav")));
        // A new library is online, so it is set offline to make a stray finish visible should it
        // switch the flag back.
        LibraryStore(database).setLibraryOnline(next.id, false);

        // The scan has to end as cancelled, not with a database error: a library that is gone is a
        // normal end for it.
        EXPECT_THROW(step.run(database, *session, removed, token), CancellationError);
        // Ends the session first, so that whatever its destruction does is included in the checks
        // below.
        session.reset();
        EXPECT_EQ(column(database, "SELECT library_id||' '||path FROM audio_files ORDER BY path;").join(", ").toStdString(),
                  QString::number(next.id).toStdString() + " /right/own.wav")
            << "the next library holds its own row, and nothing of the removed folder";
        const LibraryRoot stored = LibraryStore(database).libraries().at(0);
        EXPECT_FALSE(stored.lastScan.has_value()) << "only the library's own scan stamps it";
        EXPECT_FALSE(stored.isOnline) << "the next library's online flag is not the removed scan's to set";
        EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM library_scans;"), 0) << "no scan of the next library is recorded";
        // The removed rows were never in the text indexes, and their deletion left the indexes whole.
        EXPECT_NO_THROW(run(database, "INSERT INTO audio_fts(audio_fts, rank) VALUES('integrity-check', 1);"));
        // With rank 1 FTS5 compares the index with the content table as well as checking its own
        // structure, so an entry without its row, or a row without its entry, is reported as an
        // error.
        EXPECT_NO_THROW(run(database, "INSERT INTO audio_trigram(audio_trigram, rank) VALUES('integrity-check', 1);"));
    }
}

TEST_F(LibrariesTest, AvailabilityWritesOnlyTheLibrariesThatChanged) {
    fixtures::TempDir dir("libraries-availability");
    // Four cases: a folder that stays, one that disappears, one marked offline although it exists,
    // and one reached through a symbolic link.
    std::filesystem::create_directory(dir / "present");
    std::filesystem::create_directory(dir / "renamed");
    std::filesystem::create_directory(dir / "back");
    std::filesystem::create_symlink(dir / "present", dir / "link");
    const auto at = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
    const LibraryRoot present = LibraryStore(database).addLibrary(QStringLiteral("present"), at("present"), std::nullopt);
    const LibraryRoot renamed = LibraryStore(database).addLibrary(QStringLiteral("renamed"), at("renamed"), std::nullopt);
    const LibraryRoot back = LibraryStore(database).addLibrary(QStringLiteral("back"), at("back"), std::nullopt);
    const LibraryRoot link = LibraryStore(database).addLibrary(QStringLiteral("link"), at("link"), std::nullopt);
    LibraryStore(database).setLibraryOnline(back.id, false);
    // The stored path now leads nowhere, while the row still says online.
    std::filesystem::rename(dir / "renamed", dir / "renamed-later");

    // The trigger fires for any UPDATE, even one that writes the value already there, so a
    // needless write is logged too. It is made after the setup, whose own writes must not appear.
    run(database, "CREATE TEMP TABLE writes(id INTEGER);"
                  "CREATE TEMP TRIGGER log_writes AFTER UPDATE ON libraries BEGIN INSERT INTO writes VALUES(new.id); END;");
    LibraryStore(database).refreshLibraryAvailability();
    // Only the two whose state differs from the disk are written.
    EXPECT_EQ(column(database, "SELECT id FROM writes ORDER BY id;"),
              (QStringList{QString::number(renamed.id), QString::number(back.id)}));
    QStringList online;
    for (const LibraryRoot& library : LibraryStore(database).libraries()) {
        online.append(library.name + (library.isOnline ? QStringLiteral(" on") : QStringLiteral(" off")));
    }
    // The link counts as online because it leads to a folder that exists.
    EXPECT_EQ(online, (QStringList{"present on", "renamed off", "back on", "link on"}));
    (void)present;
    (void)link;
}

TEST_F(LibrariesTest, RelinkMovesTheRowAndEverythingKeyedByItsPath) {
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("L"), QStringLiteral("/l"), std::nullopt);
    const LibraryRoot other = LibraryStore(database).addLibrary(QStringLiteral("O"), QStringLiteral("/o"), std::nullopt);
    const qint64 moved = addFile(database, fileRow(library.id, QStringLiteral("/l/old.wav")));
    addFile(database, fileRow(other.id, QStringLiteral("/l/new.wav")));  // another row at the destination
    const qint64 first = FavoriteListStore(database).favoriteLists()[0].id;
    // The old path is in both lists, and the new path joins the first one below. Moving the member
    // there would make a duplicate, so the two have to become one; in the second list it simply
    // moves.
    const qint64 second = FavoriteListStore(database).createFavoriteList(QStringLiteral("Second"), {QStringLiteral("/l/old.wav")}).id;
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/l/old.wav"), first);
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/l/new.wav"), first);
    FavoriteListStore(database).markUsed(QStringLiteral("/l/old.wav"));
    // Used twice, against once for the new path, so the counts show whose history remains.
    FavoriteListStore(database).markUsed(QStringLiteral("/l/old.wav"));
    FavoriteListStore(database).markUsed(QStringLiteral("/l/new.wav"));

    // The description names the other library, but the row has to stay in its own; only the file's
    // details are taken over.
    LibraryStore(database).relink(QStringLiteral("/l/old.wav"), describedFile(other.id, QStringLiteral("/l/new.wav")));
    // One row in the result means that the row at the destination is gone, and the id is that of
    // the moved one. Joining with a NULL gives NULL in SQL, so no column may be empty. The rate
    // prints as 96000.0 because it is stored as a floating-point number.
    EXPECT_EQ(column(database, "SELECT id||' '||library_id||' '||path||' '||filename||' '||file_size||' '||modified_at||' '"
                               "||duration||' '||sample_rate||' '||bit_depth||' '||channels||' '||description||' '"
                               "||channel_names||' '||metadata_json||' '||metadata_search FROM audio_files;"),
              QStringList{QString::number(moved) + " " + QString::number(library.id) +
                          " /l/new.wav new.wav 4321 77.25 2.5 96000.0 32 1 moved description Boom {\"fxName\":\"Moved\"} Moved"});
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(first), QStringList{"/l/new.wav"});
    EXPECT_EQ(FavoriteListStore(database).favoritePaths(second), QStringList{"/l/new.wav"});
    // The count of the moved file replaces the one at the destination: 2, not 2 + 1 = 3.
    EXPECT_EQ(column(database, "SELECT path||' '||use_count FROM usage_counts;"), QStringList{"/l/new.wav 2"});
    EXPECT_EQ(column(database, "SELECT path FROM recents;"), QStringList{"/l/new.wav"});
    SearchQuery query;
    query.text = QStringLiteral("moved");
    EXPECT_EQ(SearchReader(database).resultCount(query), 1);  // the full-text index follows
}

TEST_F(LibrariesTest, FailedRelinkChangesNothing) {
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("L"), QStringLiteral("/l"), std::nullopt);
    addFile(database, fileRow(library.id, QStringLiteral("/l/old.wav")));
    addFile(database, fileRow(library.id, QStringLiteral("/l/new.wav")));
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/l/old.wav"), FavoriteListStore(database).favoriteLists()[0].id);
    // Refuses the step that moves the list member, so that the work on the file rows has to be
    // undone with it.
    run(database, "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON favorite_list_items BEGIN SELECT RAISE(ABORT,'no'); END;");
    expectExecuteError([&] { LibraryStore(database).relink(QStringLiteral("/l/old.wav"), describedFile(library.id, QStringLiteral("/l/new.wav"))); });
    // Both rows are there with size 100: the one at the destination was not removed, and the other
    // did not take the 4321 of the description.
    EXPECT_EQ(column(database, "SELECT path||' '||file_size FROM audio_files ORDER BY path;"),
              (QStringList{"/l/new.wav 100", "/l/old.wav 100"}));
}

TEST_F(LibrariesTest, FailingStepsEndListsWithAnError) {
    // Temporary views hide the real tables, as unqualified names are looked up in the temp schema
    // first. They name the columns the store reads, so the statements compile and fail only at the
    // step, where the broken JSON is evaluated. An error taken for the end of the rows would pass
    // as an empty listing.
    run(database, "CREATE TEMP VIEW libraries AS SELECT 1 AS id, json_extract('{bad','$') AS name, '/p' AS path, 1 AS is_online,"
                  " NULL AS last_scan, NULL AS group_id, 0 AS sort_order;");
    run(database, "CREATE TEMP VIEW library_groups AS SELECT 1 AS id, json_extract('{bad','$') AS name, 0 AS sort_order;");
    run(database, "CREATE TEMP VIEW audio_files AS SELECT '/p' AS path, 1 AS file_size, 1 AS modified_at, NULL AS duration,"
                  " NULL AS sample_rate, NULL AS bit_depth, NULL AS channels, json_extract('{bad','$') AS description,"
                  " NULL AS scene, NULL AS take, NULL AS channel_names, NULL AS metadata_json;");
    expectExecuteError([&] { LibraryStore(database).libraries(); });
    expectExecuteError([&] { LibraryStore(database).libraryGroups(); });
    // The lookup of known files has to report the error too; an empty answer would make them look
    // new.
    expectExecuteError([&] { ScanWriter(database).existingSnapshots({QStringLiteral("/p")}); });
}

// The capture lives as long as the test, so the events recorded by the calls in it can be read at
// the end.
class FileRefreshTest : public ::testing::Test {
protected:
    DiagnosticsCapture diagnostics;
};

TEST_F(FileRefreshTest, SiblingsAreTheVisibleRegularFilesWithTheGivenExtensions) {
    fixtures::TempDir dir("file-refresh");
    const auto write = [&](const std::string& name, size_t bytes) {
        std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
    };
    // The extension is compared without regard to case.
    write("take 1.WAV", 10);
    // An empty file is still a candidate; the size is reported, not judged.
    write("take 2.wav", 0);
    write("notes.txt", 5);
    write(".hidden.wav", 5);
    // The byte 0xFF never occurs in UTF-8, so this name cannot be held exactly as text and the
    // file is left out.
    write("bad\xff.wav", 5);
    // A directory does not count, whatever its name ends in.
    std::filesystem::create_directory(dir / "folder.wav");
    // Left out although it leads to a file that qualifies, so that file is not listed twice.
    std::filesystem::create_symlink(dir / "take 1.WAV", dir / "link.wav");
    const auto mtime = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(dir / "take 1.WAV", mtime);

    // Only the folder of the given path matters; the named file need not exist.
    auto candidates = FileRefresh::siblings(QString::fromStdString((dir / "missing.wav").string()),
                                            LibraryIndexer::audioExtensions);
    // Directory listings come in no fixed order, so they are sorted before the comparison by
    // index.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.url < b.url; });
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].url, dir / "take 1.WAV");
    EXPECT_EQ(candidates[0].fileSize, 10);
    // The clock of std::filesystem may count from another starting point than 1970. A value this
    // large shows that the time was converted to Unix seconds.
    EXPECT_GT(candidates[0].modifiedAt, 1.6e9);
    EXPECT_EQ(candidates[1].url, dir / "take 2.wav");
    EXPECT_EQ(candidates[1].fileSize, 0);
    // Files that are passed over are no failure and must not be recorded.
    EXPECT_TRUE(diagnostics.events().empty());
}

TEST_F(FileRefreshTest, AnUnlistableFolderGivesNoCandidatesAndIsRecorded) {
    fixtures::TempDir dir("file-refresh");
    // Here the folder itself does not exist, unlike in the test above, where only the named file
    // did not.
    const QString missing = QString::fromStdString((dir / "gone" / "a.wav").string());
    EXPECT_TRUE(FileRefresh::siblings(missing, LibraryIndexer::audioExtensions).empty());
    const auto recorded = diagnostics.events();
    // Exactly one event for one failed listing; the details are read by index after this.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].name, QStringLiteral("file_refresh_failed"));
    // The failure is classified where the listing failed; the path is recorded only as a private digest.
    EXPECT_EQ(recorded[0].details.value("stage"), QStringLiteral("enumerate"));
    EXPECT_EQ(recorded[0].details.value("area"), QStringLiteral("library"));
    EXPECT_EQ(recorded[0].details.value("outcome"), QStringLiteral("failure"));
    EXPECT_TRUE(recorded[0].details.value("path").startsWith(QStringLiteral("value#")));
}

}  // namespace
}  // namespace lumeret
