/*
 * Checks the catalogue database close to SQLite: the schema a new file gets, what a second opening
 * keeps, the details a failed open, prepare or execute reports, and the work of triggers, foreign
 * keys and the lumeret_exact SQL function. A test that needs a database makes its own, in memory
 * or in a temporary folder, so no state passes from one test to the next. Data goes in through
 * plain SQL, the fixture helpers or the stores and is read back with scalar and column queries.
 * Statements a test prepares itself are bound and stepped inside database.queue().sync. The last
 * tests cover the codec for channel names and metadata, then the whole way from stored rows to
 * AudioRecord values.
 */
#include "CatalogueFixture.h"
#include "fixtures/TempDir.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/internal/RecordCodec.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sqlite3.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;

QString path(const fixtures::TempDir& dir, const char* name) { return QString::fromStdString((dir / name).string()); }

TEST(DatabaseTest, FreshFileHasTheCurrentSchema) {
    fixtures::TempDir dir;
    // A real file is needed for the journal check below: an in-memory database reports "memory"
    // and cannot use WAL. The folder is declared first, so the database is destroyed before it.
    Database database(path(dir, "lumeret.sqlite"));
    // The version is spelled out here and in the reopening test, so a schema change has to update
    // both.
    EXPECT_EQ(scalarInt(database, "PRAGMA user_version;"), 8);
    EXPECT_EQ(scalar(database, "PRAGMA journal_mode;"), QStringLiteral("wal"));
    // Foreign keys and the busy timeout belong to the connection, not to the file, so every
    // opening has to set them again.
    EXPECT_EQ(scalarInt(database, "PRAGMA foreign_keys;"), 1);
    EXPECT_EQ(scalarInt(database, "PRAGMA busy_timeout;"), 5000);
    // FTS5 keeps its data in shadow tables such as audio_fts_data, which the patterns drop. In
    // LIKE an underscore stands for exactly one character, so 'audio_fts_%' needs something after
    // "audio_fts" and the table audio_fts itself stays in the list.
    EXPECT_EQ(column(database, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'audio_fts_%' "
                              "AND name NOT LIKE 'audio_trigram_%' AND name NOT LIKE 'sqlite_%' ORDER BY name;"),
              (QStringList{"audio_files", "audio_fts", "audio_trigram", "favorite_list_items", "favorite_lists", "favorites",
                           "fulltext_pending", "libraries", "library_groups", "library_scans", "recents", "usage_counts"}));
    // The prefix leaves out the sqlite_autoindex entries that SQLite makes for UNIQUE and PRIMARY
    // KEY constraints.
    EXPECT_EQ(column(database, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name;"),
              (QStringList{"idx_audio_duration", "idx_audio_filename", "idx_audio_library", "idx_audio_modified", "idx_favorite_items_path",
                           "idx_libraries_group_order", "idx_recents_used"}));
    EXPECT_EQ(column(database, "SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name;"),
              (QStringList{"audio_ad", "audio_ai", "audio_au", "audio_trigram_ad", "audio_trigram_ai",
                           "audio_trigram_au"}));
    // The order counts as well as the names: FTS5 functions such as bm25 and highlight address
    // columns by position.
    EXPECT_EQ(column(database, "SELECT name FROM pragma_table_info('audio_fts');"),
              (QStringList{"filename", "description", "scene", "take", "path", "metadata_search"}));
    // Rows come in column order, so last() is the column declared last; one appended after it
    // fails here.
    EXPECT_EQ(column(database, "SELECT name FROM pragma_table_info('audio_files');").last(), QStringLiteral("channel_names"));
    // A new database holds one list at position 0. Other tests build on it, such as the one below
    // that stars a file in list 1.
    EXPECT_EQ(column(database, "SELECT name||'/'||sort_order FROM favorite_lists;"), QStringList{"Favorites/0"});
}

TEST(DatabaseTest, ReopeningACurrentFileChangesNothing) {
    fixtures::TempDir dir;
    const QString file = path(dir, "lumeret.sqlite");
    QString schema;
    {
        // The inner scope closes the first connection, so the second one reads what the file
        // really holds.
        Database database(file);
        // Joins the stored CREATE text of every schema object in name order; a table or trigger
        // made again with other text would show as a difference.
        schema = column(database, "SELECT sql FROM sqlite_master ORDER BY name;").join(QLatin1Char('\n'));
    }
    Database again(file);
    EXPECT_EQ(column(again, "SELECT sql FROM sqlite_master ORDER BY name;").join(QLatin1Char('\n')), schema);
    // The second opening must not add the starting list again.
    EXPECT_EQ(scalarInt(again, "SELECT COUNT(*) FROM favorite_lists;"), 1);
    EXPECT_EQ(scalarInt(again, "PRAGMA user_version;"), 8);
}

TEST(DatabaseTest, MissingFolderFailsToOpenWithCantOpen) {
    fixtures::TempDir dir;
    try {
        // SQLite creates a database file that does not exist, but not the folder it should lie in.
        Database database(path(dir, "missing/lumeret.sqlite"));
        // FAIL() records the failure and returns from the test, so an opening that works cannot
        // pass unnoticed.
        FAIL() << "opened";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.stage(), DatabaseError::Stage::open);
        // 14 is SQLITE_CANTOPEN; the same number must reach the message for the user.
        EXPECT_EQ(error.code(), 14);
        EXPECT_EQ(error.userMessage(), QStringLiteral("Index operation open failed (SQLite 14)."));
    }
}

TEST(DatabaseTest, FileThatIsNotADatabaseFailsToOpen) {
    fixtures::TempDir dir;
    const QString file = path(dir, "junk.sqlite");
    {
        // The scope closes the file, so its buffered bytes are on disk before SQLite reads them.
        QFile junk(file);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // The content has to be longer than the SQLite header and differ from it. An empty file
        // would be taken as a new database and open without error.
        junk.write(QByteArray(4096, 'x'));
    }
    try {
        Database database(file);
        FAIL() << "opened";
    } catch (const DatabaseError& error) {
        // SQLite reads the header with the first statement that needs the file, not in
        // sqlite3_open, so the error can come from a stage after the opening. Only kind and code
        // are compared.
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
    }
}

TEST(DatabaseTest, PrepareAndExecuteFailuresCarryTheirStage) {
    Database database(QStringLiteral(":memory:"));
    // FAIL() leaves only this lambda, so the count after the block is checked in either case.
    database.queue().sync([&] {
        try {
            // An unknown table is found while the SQL is compiled, before any step.
            database.prepare("SELECT nothing FROM nowhere;");
            FAIL() << "prepared";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.stage(), DatabaseError::Stage::prepare);
            EXPECT_EQ(error.code(), SQLITE_ERROR);
        }
        try {
            // Outside a transaction each statement commits by itself. The names differ and the
            // path repeats, so it is the UNIQUE rule on path that stops the second insert.
            database.execute("INSERT INTO libraries(name,path) VALUES('a','/a'); INSERT INTO libraries(name,path) VALUES('b','/a');");
            FAIL() << "executed";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.stage(), DatabaseError::Stage::execute);
            EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
            // The extended code holds the primary one in its low byte: 2067 is 19 + 8 * 256, where
            // 19 is SQLITE_CONSTRAINT.
            EXPECT_EQ(error.extended(), SQLITE_CONSTRAINT_UNIQUE);
        }
    });
    // The statement before the failing one kept its effect.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM libraries;"), 1);
}

TEST(DatabaseTest, FullTextIndexFollowsOnlyIndexedColumns) {
    Database database(QStringLiteral(":memory:"));
    const qint64 library = addLibrary(database, QStringLiteral("Lib"), QStringLiteral("/lib"));
    FileRow row;
    row.libraryID = library;
    row.path = QStringLiteral("/lib/a.wav");
    row.description = QStringLiteral("gravel crunch");
    const qint64 id = addFile(database, row);
    const char* gravel = "SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH 'gravel';";
    const char* marble = "SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH 'marble';";
    EXPECT_EQ(scalarInt(database, gravel), 1);

    // An update of an unindexed column leaves the index alone: with the index emptied behind the
    // triggers' back, the unindexed update must not put the row back.
    run(database, "INSERT INTO audio_fts(audio_fts) VALUES('delete-all');");
    run(database, "UPDATE audio_files SET seen_scan='t2', file_size=5, channel_names='L' ;");
    EXPECT_EQ(scalarInt(database, gravel), 0);
    // "rebuild" reads the content table again. The index has to match the row before the next
    // update, because FTS5 removes old terms by the old text it is handed and is left inconsistent
    // if that text was never indexed.
    run(database, "INSERT INTO audio_fts(audio_fts) VALUES('rebuild');");

    database.queue().sync([&] {
        Statement update = database.prepare("UPDATE audio_files SET description='marble roll' WHERE id=?;");
        update.bindInt64(1, id);
        database.checkDone(update.step());
    });
    // Both counts are needed: the old word has to leave the index and the new one has to enter it.
    EXPECT_EQ(scalarInt(database, gravel), 0);
    EXPECT_EQ(scalarInt(database, marble), 1);
    run(database, "UPDATE audio_files SET metadata_search='glass shatter';");
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH 'shatter';"), 1);
    // The metadata update left the description at "marble roll", so the delete has a "marble"
    // entry to take out.
    run(database, "DELETE FROM audio_files;");
    EXPECT_EQ(scalarInt(database, marble), 0);
}

TEST(DatabaseTest, DeletingALibraryKeepsPathKeyedRows) {
    Database database(QStringLiteral(":memory:"));
    const qint64 library = addLibrary(database, QStringLiteral("Lib"), QStringLiteral("/lib"));
    addFile(database, fileRow(library, QStringLiteral("/lib/a.wav")));
    // List 1 is the one a new database starts with.
    FavoriteListStore(database).setFavorite(true, QStringLiteral("/lib/a.wav"), 1);
    FavoriteListStore(database).markUsed(QStringLiteral("/lib/a.wav"));
    run(database, "INSERT INTO library_groups(name) VALUES('G'); UPDATE libraries SET group_id=1;");
    // This library shares the group and outlives "/lib", so a row is left to show what deleting
    // the group does.
    run(database, "INSERT INTO libraries(name,path,group_id) VALUES('Other','/other',1);");
    // File rows refer to the library and go with it. List members, recents and use counts are
    // keyed by path alone and stay.
    run(database, "DELETE FROM libraries WHERE path='/lib';");
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM audio_files;"), 0);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM favorite_list_items;"), 1);
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM recents;"), 1);
    EXPECT_EQ(scalarInt(database, "SELECT use_count FROM usage_counts;"), 1);
    run(database, "DELETE FROM library_groups;");
    // The count would be 0 if the group took its library along or if the library kept its old
    // group id.
    EXPECT_EQ(scalarInt(database, "SELECT COUNT(*) FROM libraries WHERE group_id IS NULL;"), 1);
}

TEST(DatabaseTest, ExactPhraseFunction) {
    Database database(QStringLiteral(":memory:"));
    // Words have to match whole and in sequence, so "bar" is not found in "Bark" and "loud bark"
    // not in "Bark Loud". Punctuation and underscores part words: "tin_box's" becomes tin, box, s
    // and so holds "box s". A phrase of punctuation alone has no words and matches nothing, and a
    // null on either side reads as 0.
    const struct {
        std::optional<QString> text;
        std::optional<QString> phrase;
        // Folding covers case, accents and character width, but not every compatibility form: the
        // single character for Roman twelve does not become "xii", nor the circled one "1".
        // Half-width katakana shows two steps at work: U+FF76 U+FF9E widens to U+30AB and a
        // combining voice mark, and dropping the mark leaves U+30AB.
        int expected;
    } cases[] = {
        {QStringLiteral("Dog Bark Loud"), QStringLiteral("bark loud"), 1},
        {QStringLiteral("Dog Bark Loud"), QStringLiteral("loud bark"), 0},
        {QStringLiteral("Dog Bark Loud"), QStringLiteral("bar"), 0},
        {QStringLiteral("dog-bark"), QStringLiteral("DOG BARK"), 1},
        {QStringLiteral("L\u00E1drido"), QStringLiteral("ladrido"), 1},
        {QStringLiteral("La\u0301drido"), QStringLiteral("L\u00C1DRIDO"), 1},
        {QStringLiteral("\uFF34\uFF29\uFF2E box"), QStringLiteral("tin"), 1},  // full-width letters
        {QStringLiteral("tin_box's"), QStringLiteral("box s"), 1},
        {QStringLiteral("tin"), QStringLiteral("tin box"), 0},
        {QStringLiteral("anything"), QStringLiteral("?!- ..."), 0},
        {QString(), QStringLiteral("x"), 0},
        {QStringLiteral("x"), std::nullopt, 0},
        {std::nullopt, QStringLiteral("x"), 0},
        {QStringLiteral("\u0418\u0432\u0430\u043D \u041F\u0435\u0442\u0440\u043E\u0432"),
         QStringLiteral("\u0438\u0432\u0430\u043D"), 1},
        // Full case folding, widths only, every combining mark.
        {QStringLiteral("Stra\u00DFe hum"), QStringLiteral("STRASSE"), 1},
        {QStringLiteral("STRASSE"), QStringLiteral("stra\u00DFe"), 1},
        {QStringLiteral("\uFB01re"), QStringLiteral("fire"), 1},  // the fi ligature folds to "fi"
        {QStringLiteral("\uFF76\uFF9E"), QStringLiteral("\u30AB"), 1},  // half-width katakana with its mark
        {QStringLiteral("chapter \u216B"), QStringLiteral("xii"), 0},
        {QStringLiteral("take \u2460"), QStringLiteral("1"), 0},
        {QStringLiteral("\u00AA"), QStringLiteral("a"), 0},
        {QStringLiteral("\u0915\u093F"), QStringLiteral("\u0915"), 1},  // a spacing mark (Mc) is removed
        {QStringLiteral("x\u20DD"), QStringLiteral("x"), 1},  // an enclosing mark (Me) is removed
        {QStringLiteral("\u212Aelvin"), QStringLiteral("kelvin"), 1},
    };
    database.queue().sync([&] {
        for (const auto& c : cases) {
            Statement statement = database.prepare("SELECT lumeret_exact(?,?);");
            statement.bindText(1, c.text);
            statement.bindText(2, c.phrase);
            // A failed ASSERT leaves the lambda, so the remaining cases and the check after the
            // loop are skipped.
            ASSERT_EQ(statement.step(), SQLITE_ROW);
            EXPECT_EQ(statement.int32(0), c.expected)
                << c.text.value_or(QStringLiteral("NULL")).toStdString() << " / "
                << c.phrase.value_or(QStringLiteral("NULL")).toStdString();
        }
        // SQLite checks the number of arguments while compiling, so one argument fails in prepare
        // without a step.
        EXPECT_THROW(database.prepare("SELECT lumeret_exact('a');"), DatabaseError);
    });
}

TEST(DatabaseTest, ChannelNameEncoding) {
    // Names are trimmed, no-break spaces included, and joined by line breaks. A line break inside
    // a name would read as a separator, so it becomes a space. An empty name beside a real one
    // keeps its place, {"L", ""} giving "L\n", so later channels do not shift; if all names are
    // empty nothing is stored.
    const struct {
        QStringList names;
        std::optional<QString> stored;
    } cases[] = {
        {{"L", "R"}, QStringLiteral("L\nR")},
        {{"", " \t"}, std::nullopt},
        {{}, std::nullopt},
        {{"Left\nFront"}, QStringLiteral("Left Front")},
        {{"L", ""}, QStringLiteral("L\n")},
        {{"  Boom\u00A0", "\tLav "}, QStringLiteral("Boom\nLav")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordCodec::encodeChannelNames(c.names), c.stored) << c.names.join(QLatin1Char('|')).toStdString();
    }
    // The split has to keep the empty part after the last line break, or the second channel would
    // be lost.
    EXPECT_EQ(RecordCodec::decodeChannelNames(QStringLiteral("L\n")), (QStringList{"L", ""}));
    // A null text means no channels, not one channel with an empty name.
    EXPECT_EQ(RecordCodec::decodeChannelNames(QString()), QStringList());
    EXPECT_EQ(RecordCodec::decodeChannelNames(std::nullopt), QStringList());
    EXPECT_EQ(RecordCodec::decodeMetadata(std::nullopt), std::nullopt);
    // Text that is not JSON gives no metadata and no exception, so one bad row cannot stop a
    // listing.
    EXPECT_EQ(RecordCodec::decodeMetadata(QStringLiteral("oops")), std::nullopt);
}

TEST(DatabaseTest, RowsDecodeEveryField) {
    Database database(QStringLiteral(":memory:"));
    const qint64 library = addLibrary(database, QStringLiteral("Lib"), QStringLiteral("/lib"));
    SoundMetadata metadata;
    metadata.category = QStringLiteral("DOORS");
    metadata.fxName = QStringLiteral("Creak");
    // fileRow fills in what is not set here; the size, time, duration, sample rate, bit depth and
    // channel count expected below are its defaults.
    FileRow full = fileRow(library, QStringLiteral("/lib/a.wav"));
    full.description = QStringLiteral("desc");
    full.scene = QStringLiteral("12A");
    full.take = QStringLiteral("3");
    full.channelNames = {"L", "R"};
    full.metadata = metadata;
    const qint64 id = addFile(database, full);
    FileRow bare = fileRow(library, QStringLiteral("/lib/b.wav"));
    // This row tests the absent and the unreadable: no duration and metadata that does not parse.
    bare.duration = std::nullopt;
    bare.rawMetadataJson = QStringLiteral("not json");
    addFile(database, bare);
    FileRow empty = fileRow(library, QStringLiteral("/lib/c.wav"));
    // Valid JSON without a single field must read the same as no metadata.
    empty.rawMetadataJson = QStringLiteral("{}");
    addFile(database, empty);

    const auto rows = SearchReader(database).results(SearchQuery{}, 0, 10);
    // The rows are addressed by index from here on, relying on the empty query listing a, b and c
    // in that order.
    ASSERT_EQ(rows.size(), 3u);
    AudioRecord expected;
    expected.id = id;
    expected.libraryID = library;
    expected.libraryName = QStringLiteral("Lib");
    expected.path = QStringLiteral("/lib/a.wav");
    expected.filename = QStringLiteral("a.wav");
    expected.fileExtension = QStringLiteral("wav");
    expected.fileSize = 100;
    expected.modifiedAt = 1.0;
    expected.duration = 1.5;
    expected.sampleRate = 48000;
    expected.bitDepth = 24;
    expected.channels = 2;
    expected.description = QStringLiteral("desc");
    expected.scene = QStringLiteral("12A");
    expected.take = QStringLiteral("3");
    expected.channelNames = {"L", "R"};
    expected.metadata = metadata;
    // Compares the whole record. Fields not set above stay at their defaults, which is right for a
    // file in no list and never used.
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(rows[1].duration, std::nullopt);
    EXPECT_EQ(rows[1].description, std::nullopt);
    EXPECT_TRUE(rows[1].metadata.isEmpty());
    EXPECT_TRUE(rows[2].metadata.isEmpty());
}

}  // namespace
}  // namespace lumeret
