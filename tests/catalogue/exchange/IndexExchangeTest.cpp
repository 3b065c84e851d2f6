/*
 * Checks exporting the catalogue to an index file: what the file contains, which destinations are
 * refused, and what remains in the folder afterwards. Each test starts from a database file with
 * known rows, calls exportIndex and then inspects the result through a separate read-only
 * connection. Fingerprints taken before and after show that the catalogue itself is unchanged.
 * Leftover files are looked for beside the destination, where the export keeps its temporary file.
 */
#include "CatalogueFixture.h"
#include "ExchangeFixtures.h"

#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/IndexExchange.h"
#include "platform/NativeError.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// The message is compared in full, so changing its wording means changing it here too.
const QString liveMessage = QStringLiteral("Choose a different destination; the live Lumeret database cannot be overwritten.");

// The catalogue lives in a real file under the private folder, because the checks on live
// destinations need a path that links can lead to.
class IndexExchangeTest : public ::testing::Test {
protected:
    // The order matters. The group comes first so that group_id=1 has a row to refer to, and the
    // UPDATE has no WHERE clause but runs before the second library is added, so "Other" keeps its
    // defaults.
    void SetUp() override {
        database = std::make_unique<Database>(temp.file("lumeret.sqlite"));
        run(*database, "INSERT INTO library_groups(name,sort_order) VALUES('Field',3);");
        const qint64 library = addLibrary(*database, QStringLiteral("FX"), QStringLiteral("/Sounds"));
        run(*database, "UPDATE libraries SET group_id=1, sort_order=2, last_scan=1234.5;");
        addLibrary(*database, QStringLiteral("Other"), QStringLiteral("/Other"));
        FileRow row = fileRow(library, QStringLiteral("/Sounds/rain.wav"));
        row.description = QStringLiteral("rain");
        addFile(*database, row);
        addFile(*database, fileRow(library, QStringLiteral("/Sounds/wind.wav")));
        // The favorite list and the use fill tables that an export must leave out; with those
        // tables empty, a leak of the user's own data would be harder to notice.
        const FavoriteList list = FavoriteListStore(*database).createFavoriteList(QStringLiteral("Keep"), {QStringLiteral("/Sounds/rain.wav")});
        FavoriteListStore(*database).markUsed(QStringLiteral("/Sounds/rain.wav"));
        (void)list;
    }

    // The names start with a dot, so they are listed only with the Hidden flag.
    QStringList exportLeftovers() const {
        return QDir(QString::fromStdString(temp.root().string())).entryList({QStringLiteral(".lumeret-export-*")},
                                                                           QDir::AllEntries | QDir::Hidden);
    }

    // Declared before the database and therefore destroyed after it, so the file is closed before
    // its folder goes away.
    PrivateTemp temp;
    std::unique_ptr<Database> database;
};

QStringList columnsOf(ExchangeSQLite& reader, const char* table) {
    QStringList names;
    Statement info = reader.prepare((std::string("PRAGMA table_info(") + table + ");").c_str());
    while (reader.next(info)) {
        names.append(*reader.text(info, 1));
    }
    return names;
}

// The fingerprint is taken around the export to show that reading the catalogue does not alter it.
TEST_F(IndexExchangeTest, ExportWritesThreeBareTablesOfTheCatalogue) {
    const QString before = fingerprint(*database);
    const QString destination = temp.file("Lumeret Index.lumeretindex");
    IndexExchange::exportIndex(*database, destination);
    EXPECT_EQ(fingerprint(*database), before);
    EXPECT_TRUE(exportLeftovers().isEmpty());

    ExchangeSQLite reader(destination, true, false);
    EXPECT_EQ(reader.integer("PRAGMA user_version;"), 7);
    // Indexes, triggers and views have rows in sqlite_schema as well. A total of three, together
    // with three matching tables below, leaves room for nothing else.
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM sqlite_schema;"), 3);
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM sqlite_schema WHERE type='table' AND name IN "
                             "('library_groups','libraries','audio_files');"),
              3);
    EXPECT_EQ(columnsOf(reader, "library_groups").join(','), QStringLiteral("id,name,sort_order"));
    EXPECT_EQ(columnsOf(reader, "libraries").join(','),
              QStringLiteral("id,name,path,is_online,last_scan,group_id,sort_order"));
    EXPECT_EQ(columnsOf(reader, "audio_files").join(','),
              QStringLiteral("id,library_id,path,filename,extension,file_size,modified_at,duration,sample_rate,"
                             "bit_depth,channels,description,scene,take,channel_names,metadata_json,metadata_search,"
                             "seen_scan"));
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM libraries;"), 2);
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM audio_files;"), 2);
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM library_groups WHERE name='Field' AND sort_order=3;"), 1);
    // The values were set in SetUp and differ from one another, so swapped columns would not go
    // unnoticed. The time 1234.5 also has to keep its fraction.
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM libraries WHERE path='/Sounds' AND group_id=1 AND sort_order=2 "
                             "AND last_scan=1234.5;"),
              1);
}

// The old file is itself a valid exchange file with one sound and an additional table. Two sounds
// and no favorites table mean it was replaced, not added to.
TEST_F(IndexExchangeTest, ExportReplacesAnExistingFileCompletely) {
    const QString destination = temp.file("old.lumeretindex");
    writeExchange(destination, QStringLiteral("CREATE TABLE favorites(path);"));
    IndexExchange::exportIndex(*database, destination);
    ExchangeSQLite reader(destination, true, false);
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM audio_files;"), 2);
    EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM sqlite_schema WHERE name='favorites';"), 0);
}

// Five spellings lead to the same database: the plain path, a link to the file, a detour through
// "..", a link to the folder, and a "." component. Comparing path text would catch only the first,
// and exporting to any of them would destroy the catalogue.
TEST_F(IndexExchangeTest, LiveCatalogueIsNeverADestination) {
    const std::filesystem::path root = temp.root();
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_symlink(root / "lumeret.sqlite", root / "link.sqlite");
    std::filesystem::create_directory_symlink(root, root / "folder-link");
    const QString before = fingerprint(*database);
    for (const std::filesystem::path& name :
         {root / "lumeret.sqlite", root / "link.sqlite", root / "sub" / ".." / "lumeret.sqlite",
          root / "folder-link" / "lumeret.sqlite", root / "." / "lumeret.sqlite"}) {
        const QString path = QString::fromStdString(name.string());
        EXPECT_TRUE(IndexExchange::isApplicationDatabase(*database, path)) << name;
        try {
            IndexExchange::exportIndex(*database, path);
            ADD_FAILURE() << "exported over " << name;
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::execute);
            EXPECT_EQ(error.message(), liveMessage);
        }
    }
    EXPECT_EQ(fingerprint(*database), before);
    // Renaming a finished file over the link would have replaced the link and left the database
    // intact, so the fingerprint alone would not reveal it.
    EXPECT_TRUE(std::filesystem::is_symlink(root / "link.sqlite"));
    EXPECT_FALSE(IndexExchange::isApplicationDatabase(*database, temp.file("other.sqlite")));

    Database memory(QStringLiteral(":memory:"));
    // A database in memory has no file to protect, so no path matches it, not even its own special
    // name or the file of another open database.
    EXPECT_FALSE(IndexExchange::isApplicationDatabase(memory, QStringLiteral(":memory:")));
    EXPECT_FALSE(IndexExchange::isApplicationDatabase(memory, temp.file("lumeret.sqlite")));
}

// A killed export leaves its hidden temporary file and journal beside the destination; the next export
// into that folder removes what an earlier run left, and nothing of the user's.
TEST_F(IndexExchangeTest, ExportSweepsWhatAKilledExportLeftInItsFolder) {
    struct Case {
        std::string name;
        bool old;
        bool swept;
    };
    // A file is swept only if it has the hidden export prefix and is old. The third entry has the
    // prefix but is new and could belong to an export still running; the last two are old but lack
    // the prefix.
    const Case cases[] = {{".lumeret-export-0C1B5E40.sqlite", true, true},
                          {".lumeret-export-0C1B5E40.sqlite-journal", true, true},
                          {".lumeret-export-of-this-run.sqlite", false, false},
                          {"lumeret-export-visible.sqlite", true, false},
                          {"sounds.lumeretindex", true, false}};
    for (const Case& c : cases) {
        const std::filesystem::path path = temp.root() / c.name;
        // The stream is a temporary that closes at the end of this statement. Its write is
        // therefore finished before the time is set back, which would otherwise be overwritten.
        std::ofstream(path) << "partial";
        if (c.old) std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(3));
    }
    IndexExchange::exportIndex(*database, temp.file("fresh.lumeretindex"));
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(temp.root() / c.name), !c.swept) << c.name;
    }
    // The sweep must not take the new export with it.
    EXPECT_EQ(ExchangeSQLite(temp.file("fresh.lumeretindex"), true, false).integer("SELECT COUNT(*) FROM audio_files;"), 2);
}

// Two failures at different moments: a destination that cannot be replaced, and a folder in which
// no file can be created.
TEST_F(IndexExchangeTest, FailedExportLeavesTheDestinationAndNoTemporaryFile) {
    // A folder in the destination's place cannot be replaced by a file.
    const std::filesystem::path folder = temp.root() / "taken.lumeretindex";
    // The inner folder makes the destination non-empty, so it cannot be removed as an empty
    // directory would be, and its survival shows that nothing was cleared before the failure.
    std::filesystem::create_directories(folder / "inside");
    EXPECT_THROW(IndexExchange::exportIndex(*database, QString::fromStdString(folder.string())), NativeError);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
    EXPECT_TRUE(exportLeftovers().isEmpty());

    // Here SQLite itself fails to create the file, so the error is a DatabaseError with SQLite's
    // code, while the case above fails in a file operation and gives a NativeError.
    try {
        IndexExchange::exportIndex(*database, temp.file("missing-folder/x.lumeretindex"));
        ADD_FAILURE() << "exported into a missing folder";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.code(), SQLITE_CANTOPEN);
    }
    // The catalogue stays usable: nothing is left attached.
    IndexExchange::exportIndex(*database, temp.file("after.lumeretindex"));
    EXPECT_TRUE(exists(temp.file("after.lumeretindex")));
}

}  // namespace
}  // namespace lumeret
