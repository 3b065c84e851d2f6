/*
 * Exercises the two-step import of an exported index: prepareIndex validates a file into a
 * PreparedIndex, and importIndex merges that into a catalogue. The fixture opens a destination
 * that already holds data, so tests can see what a merge updates, adds or leaves alone. Index
 * files are built through shared helpers, usually by running extra SQL on a small base exchange
 * file. A refusal is checked twice, by the error it raises and by a fingerprint of the destination
 * taken before and after. File tests also compare the index's own bytes and look for leftover
 * sidecar files and temporary folders.
 */
#include "CatalogueFixture.h"
#include "ExchangeFixtures.h"

#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/IndexExchange.h"
#include "catalogue/exchange/IndexImport.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "fixtures/EnvironmentGuard.h"
#include "platform/NativeError.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Compared with the whole message importIndex throws for relinked files, so a change to the
// wording there must be made here too.
const QString externalMessage = QStringLiteral(
    "This index contains files outside their declared libraries. Review the relinked locations before importing.");

// Audio rows by path with their library's path in place of ids; row ids and scan tokens are not imported.
QStringList audioRows(Database& database) {
    return database.queue().syncResult([&] {
        // Every column is read as text, which would make a real 2.0 and a text '2.0' look alike,
        // so typeof adds the storage class of the duration as a last field. Ordering by path makes
        // two catalogues comparable whatever order their rows were inserted in.
        Statement rows = database.prepare(
            "SELECT l.path,f.path,f.filename,f.extension,f.file_size,f.modified_at,f.duration,f.sample_rate,"
            "f.bit_depth,f.channels,f.description,f.scene,f.take,f.channel_names,f.metadata_json,f.metadata_search,"
            "typeof(f.duration) FROM audio_files f JOIN libraries l ON l.id=f.library_id ORDER BY f.path;");
        QStringList result;
        while (rows.step() == SQLITE_ROW) {
            QStringList fields;
            // The bound is the length of the select list, 16 stored columns plus the typeof
            // result. A column added to the query without raising it would be left out of the
            // comparison unnoticed.
            for (int column = 0; column < 17; ++column) {
                // The marker keeps NULL apart from empty text, which would otherwise both join as
                // nothing between two bars.
                fields.append(rows.isNull(column) ? QStringLiteral("<null>") : rows.text(column));
            }
            result.append(fields.join(QLatin1Char('|')));
        }
        return result;
    });
}

QStringList libraryRows(Database& database) {
    return database.queue().syncResult([&] {
        // Unlike audioRows this keeps group_id, so a test can show that an imported library has
        // none. Each row becomes one string such as "Foley|/Volumes/Foley Drive|<null>|0|<null>",
        // in path order.
        Statement rows = database.prepare("SELECT name,path,last_scan,is_online,group_id FROM libraries ORDER BY path;");
        QStringList result;
        while (rows.step() == SQLITE_ROW) {
            QStringList fields;
            for (int column = 0; column < 5; ++column) {
                fields.append(rows.isNull(column) ? QStringLiteral("<null>") : rows.text(column));
            }
            result.append(fields.join(QLatin1Char('|')));
        }
        return result;
    });
}

class IndexImportTest : public ::testing::Test {
protected:
    // A catalogue that already holds a library, a file, a list, a recent and a use count.
    void SetUp() override {
        // The file name matters beyond this method: the test that offers the live catalogue as an
        // index opens this same path by name.
        destination = std::make_unique<Database>(temp.file("lumeret.sqlite"));
        const qint64 library = addLibrary(*destination, QStringLiteral("Mine"), QStringLiteral("/Mine"));
        addFile(*destination, fileRow(library, QStringLiteral("/Mine/door.wav")));
        FavoriteListStore(*destination).createFavoriteList(QStringLiteral("Doors"), {QStringLiteral("/Mine/door.wav")});
        FavoriteListStore(*destination).markUsed(QStringLiteral("/Mine/door.wav"));
    }

    // What validation refuses comes back as the traced operation's failure in the exchange area; the
    // tests below look at the error underneath.
    PreparedIndex prepare(const QString& path) {
        // Unwraps a DiagnosticFailure so that callers can catch the DatabaseError inside it. The
        // wrapper's area and operation id are checked on the way, which means every refusal that
        // passes through here also proves it was traced. Exceptions of other types pass through
        // untouched.
        try {
            return IndexImport::prepareIndex(*destination, path);
        } catch (const DiagnosticFailure& failure) {
            EXPECT_EQ(failure.area(), DiagnosticArea::exchange);
            EXPECT_TRUE(failure.fields.contains(QStringLiteral("operation_id")));
            // A failure with no underlying error is itself all there is to report, so it goes on
            // unchanged; rethrow_exception needs a non-null pointer.
            if (!failure.underlying) throw;
            std::rethrow_exception(failure.underlying);
        }
    }

    // Declared before the database because members are destroyed in reverse order: the catalogue
    // is closed before the folder object that holds its file goes away.
    PrivateTemp temp;
    std::unique_ptr<Database> destination;
};

TEST_F(IndexImportTest, ExportThenImportRoundTripsTheCatalogue) {
    Database source(temp.file("source.sqlite"));
    run(source, "INSERT INTO library_groups(name,sort_order) VALUES('Field',1);");
    const qint64 sounds = addLibrary(source, QStringLiteral("Sounds ✓"), QStringLiteral("/Sounds"));
    const qint64 foley = addLibrary(source, QStringLiteral("Foley"), QStringLiteral("/Volumes/Foley Drive"));
    // Sets a group and a fractional scan time on one library only. The group must be lost by the
    // import and the time kept; .25 is exact in binary, so its text form can be compared without
    // rounding.
    run(source, "UPDATE libraries SET last_scan=1700000000.25, group_id=1 WHERE path='/Sounds';");
    FileRow rich = fileRow(sounds, QStringLiteral("/Sounds/Rain/Baño 'alt'.WAV"));
    rich.description = QStringLiteral("rain on a tin roof");
    rich.scene = QStringLiteral("12A");
    rich.take = QStringLiteral("3");
    rich.channelNames = {QStringLiteral("L"), QStringLiteral("R")};
    SoundMetadata metadata;
    metadata.category = QStringLiteral("WEATHER");
    metadata.fxName = QStringLiteral("Rain Tin");
    rich.metadata = metadata;
    rich.modifiedAt = 1699999999.5;
    addFile(source, rich);
    // The sparse counterpart of the rich row: no duration, no extension and a path without a dot.
    // It shows that absent values survive the round trip as they are instead of turning into zeros
    // or defaults.
    FileRow bare = fileRow(foley, QStringLiteral("/Volumes/Foley Drive/steps"));
    bare.duration = std::nullopt;
    bare.extension = QString();
    addFile(source, bare);
    // Twenty plain rows beside the rich and the bare one give the 22 files expected below.
    for (int i = 0; i < 20; ++i) {
        addFile(source, fileRow(sounds, QStringLiteral("/Sounds/bulk/%1.wav").arg(i)));
    }

    const QString file = temp.file("Lumeret Index.lumeretindex");
    IndexExchange::exportIndex(source, file);
    const PreparedIndex prepared = prepare(file);
    EXPECT_EQ(prepared.libraryCount(), 2);
    EXPECT_EQ(prepared.fileCount(), 22);
    EXPECT_EQ(prepared.externalFileCount(), 0);
    EXPECT_TRUE(prepared.externalExamples().isEmpty());

    // The index was prepared against the fixture's catalogue but is merged into a different, empty
    // one. That makes the row lists directly comparable, since the destination's own door.wav
    // would otherwise appear among them.
    Database empty(temp.file("empty.sqlite"));
    const ImportSummary summary = IndexImport::importIndex(empty, prepared, false);
    EXPECT_EQ(summary.libraries, 2);
    EXPECT_EQ(summary.files, 22);
    EXPECT_EQ(audioRows(empty), audioRows(source));
    // Imported libraries arrive offline and ungrouped, with their names, paths and last scans.
    EXPECT_EQ(libraryRows(empty), (QStringList{"Sounds ✓|/Sounds|1700000000.25|0|<null>",
                                               "Foley|/Volumes/Foley Drive|<null>|0|<null>"}));
    // The full-text table must be filled by the import as well as the rows. Among the source files
    // only the rich one mentions the word, so one match is expected.
    EXPECT_EQ(scalarInt(empty, "SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH 'tin';"), 1);
    EXPECT_EQ(scalarInt(empty, "SELECT COUNT(*) FROM library_groups;"), 0);
}

TEST_F(IndexImportTest, ImportingTwiceUpdatesRowsInPlace) {
    const QString file = temp.file("twice.lumeretindex");
    // Library 2 and file 2 use paths the destination already has, with different names and values.
    // Their ids belong to the index alone: the merge has to match by path, because the same
    // numbers may stand for other rows in the destination.
    writeExchange(file, QStringLiteral("INSERT INTO libraries VALUES(2,'Mine again','/Mine',1,NULL,NULL,0);"
                                       "INSERT INTO audio_files VALUES(2,2,'/Mine/door.wav','door.wav','wav',99,7.0,"
                                       "2.0,96000.0,32,1,'new door',NULL,NULL,NULL,NULL,NULL,NULL);"));
    // Read before the first import so the test can tell an update in place from a delete and
    // insert, which could give the same visible values under a new id.
    const qint64 doorID = scalarInt(*destination, "SELECT id FROM audio_files WHERE path='/Mine/door.wav';");
    const ImportSummary first = IndexImport::importIndex(*destination, prepare(file), false);
    EXPECT_EQ(first.libraries, 1);  // "/Mine" exists already
    // The two counts differ in meaning. Libraries counts those newly added, here just the base
    // file's own, while files counts every merged row whether inserted or updated. That is why a
    // second import reports 0 libraries and still 2 files.
    EXPECT_EQ(first.files, 2);
    const QString afterFirst = fingerprint(*destination);
    const ImportSummary second = IndexImport::importIndex(*destination, prepare(file), false);
    EXPECT_EQ(second.libraries, 0);
    EXPECT_EQ(second.files, 2);
    // Importing the same index again must leave the catalogue exactly as the first import left it.
    EXPECT_EQ(fingerprint(*destination), afterFirst);
    EXPECT_EQ(scalarInt(*destination, "SELECT id FROM audio_files WHERE path='/Mine/door.wav';"), doorID);
    EXPECT_EQ(scalar(*destination, "SELECT description FROM audio_files WHERE path='/Mine/door.wav';"),
              QStringLiteral("new door"));
    // The list and the use count are tied to the path of a file the import has just overwritten,
    // so both must outlive the update. The list made in SetUp is looked up here by the id 2.
    EXPECT_EQ(FavoriteListStore(*destination).favoritePaths(2), QStringList{QStringLiteral("/Mine/door.wav")});
    EXPECT_EQ(scalarInt(*destination, "SELECT use_count FROM usage_counts WHERE path='/Mine/door.wav';"), 1);
    EXPECT_EQ(scalarInt(*destination, "SELECT COUNT(*) FROM libraries;"), 2);
}

TEST_F(IndexImportTest, RelinkedFilesAreCountedAndNeedPermission) {
    const QString file = temp.file("relinks.lumeretindex");
    // The first path shares the leading text "/Sounds" but is not below that folder, so a plain
    // prefix test would wrongly take it as inside. The second lies in a real subfolder and must
    // not be counted as external.
    QString extra = QStringLiteral("INSERT INTO audio_files(library_id,path,file_size,modified_at) VALUES"
                                   "(1,'/SoundsX/a.wav',1,1.0),(1,'/Sounds/sub/b.wav',1,1.0);");
    for (int i = 0; i < 5; ++i) {
        extra += QStringLiteral("INSERT INTO audio_files(library_id,path,file_size,modified_at) VALUES(1,'/Other/%1.wav',1,1.0);").arg(i);
    }
    // A library at the root contains every absolute path. Containment by path plus a slash would
    // look for "//" here and miss the file, so the root needs its own treatment.
    extra += QStringLiteral("INSERT INTO libraries VALUES(2,'Root','/',0,NULL,NULL,0);"
                            "INSERT INTO audio_files(library_id,path,file_size,modified_at) VALUES(2,'/anywhere.wav',1,1.0);");
    writeExchange(file, extra);
    const PreparedIndex prepared = prepare(file);
    // Nine files are the base row, the two above, five under /Other and the one at the root. Six
    // of them are external: /SoundsX/a.wav and the five under /Other.
    EXPECT_EQ(prepared.fileCount(), 9);
    EXPECT_EQ(prepared.externalFileCount(), 6);
    // The examples stop at five although six files are external, so /Other/4.wav is counted but
    // not listed.
    EXPECT_EQ(prepared.externalExamples(),
              (QStringList{"/SoundsX/a.wav", "/Other/0.wav", "/Other/1.wav", "/Other/2.wav", "/Other/3.wav"}));

    const QString before = fingerprint(*destination);
    try {
        // Preparing succeeds and reports the external files; the refusal comes only here, when the
        // last argument withholds permission. It is thrown as a plain DatabaseError, so no
        // unwrapping is needed.
        IndexImport::importIndex(*destination, prepared, false);
        ADD_FAILURE() << "relinked files merged without permission";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::execute);
        EXPECT_EQ(error.message(), externalMessage);
    }
    EXPECT_EQ(fingerprint(*destination), before);
    // The same PreparedIndex is used again, so a refused import must not consume it. With
    // permission all 9 files are merged, and the destination's own door.wav makes 10.
    EXPECT_EQ(IndexImport::importIndex(*destination, prepared, true).files, 9);
    EXPECT_EQ(scalarInt(*destination, "SELECT COUNT(*) FROM audio_files;"), 10);
}

TEST_F(IndexImportTest, PathsAreNormalizedAndNamesDerivedFromThem) {
    const QString file = temp.file("names.lumeretindex");
    // Stored names and extensions are deliberately wrong or missing, since the import must derive
    // both from the cleaned path. '/Sounds//A.WAV' becomes '/Sounds/A.WAV' with name 'A.WAV' and
    // extension 'wav', and the library's trailing slash is dropped so that its files still lie
    // below it.
    writeExchange(file, QStringLiteral(
                            "UPDATE libraries SET path='/Sounds/';"
                            "UPDATE audio_files SET path='/Sounds//A.WAV', filename='wrong.aif', extension='aif';"
                            "INSERT INTO audio_files(library_id,path,filename,file_size,modified_at) VALUES"
                            "(1,'/Sounds/noext','x.wav',1,1.0),(1,'/Sounds/.hidden.Flac',NULL,1,1.0);"));
    IndexImport::importIndex(*destination, prepare(file), false);
    EXPECT_EQ(scalarInt(*destination, "SELECT COUNT(*) FROM libraries WHERE path='/Sounds';"), 1);
    // Joining with || gives NULL if any part is NULL, and group_concat skips NULLs. The row for
    // 'noext' therefore appears only if its extension is stored as empty text, not NULL.
    const QString rows = scalar(*destination,
                                "SELECT group_concat(path||':'||filename||':'||extension, ';') FROM "
                                "(SELECT * FROM audio_files WHERE path LIKE '/Sounds/%' ORDER BY path);");
    EXPECT_EQ(rows, QStringLiteral("/Sounds/.hidden.Flac:.hidden.Flac:flac;/Sounds/A.WAV:A.WAV:wav;/Sounds/noext:noext:"));
}

TEST_F(IndexImportTest, MetadataIsDecodedAndItsSearchTextRecomputed) {
    const QString file = temp.file("metadata.lumeretindex");
    // Three rows cover the outcomes: metadata that decodes, JSON whose category has the wrong
    // type, and text that is not JSON. The last two do not fail the import; those files arrive
    // without metadata. All three carry a false search text that must not be kept.
    writeExchange(file, QStringLiteral(
                            "UPDATE audio_files SET metadata_json='{\"category\":\"RAIN\",\"notes\":\"tin\"}', "
                            "metadata_search='forged words';"
                            "INSERT INTO audio_files(library_id,path,file_size,modified_at,metadata_json,metadata_search) "
                            "VALUES(1,'/Sounds/b.wav',1,1.0,'{\"category\":7}','forged'),"
                            "(1,'/Sounds/c.wav',1,1.0,'not json','forged');"));
    IndexImport::importIndex(*destination, prepare(file), false);
    SoundMetadata expected;
    expected.category = QStringLiteral("RAIN");
    expected.notes = QStringLiteral("tin");
    // Compared with the codec's own encoding, not with the text in the index, because metadata is
    // decoded and written out again.
    EXPECT_EQ(scalar(*destination, "SELECT metadata_json FROM audio_files WHERE path='/Sounds/a.wav';"),
              RecordCodec::encodeMetadata(expected));
    EXPECT_EQ(scalar(*destination, "SELECT metadata_search FROM audio_files WHERE path='/Sounds/a.wav';"),
              expected.searchableText());
    EXPECT_EQ(scalarInt(*destination, "SELECT COUNT(*) FROM audio_files WHERE path IN ('/Sounds/b.wav','/Sounds/c.wav') "
                                      "AND metadata_json IS NULL AND metadata_search IS NULL;"),
              2);
    // The search text feeds what users can find, so the supplied word must be absent from the
    // full-text table as well as from the column.
    EXPECT_EQ(scalarInt(*destination, "SELECT COUNT(*) FROM audio_fts WHERE audio_fts MATCH 'forged';"), 0);
}

TEST_F(IndexImportTest, OlderFormatVersionsAndMissingOptionalColumnsAreAccepted) {
    for (int version = 1; version <= 7; ++version) {
        const QString file = temp.file(QByteArray("v").append(QByteArray::number(version)).append(".sqlite"));
        // The layout leaves out columns such as filename, channel_names and the metadata pair, and
        // adds an unknown column and an unrelated table. Neither may cause a refusal. Library id 5
        // shows that ids need not start at 1 as long as the files refer to them.
        writeSQLite(file, QStringLiteral("PRAGMA user_version=%1;"
                                         "CREATE TABLE libraries(id,name,path,last_scan,extra);"
                                         "CREATE TABLE audio_files(library_id,path,file_size,modified_at,duration,"
                                         "sample_rate,bit_depth,channels,description,scene,take);"
                                         "CREATE TABLE unrelated(x);"
                                         "INSERT INTO libraries VALUES(5,'Old','/Old',NULL,'x');"
                                         "INSERT INTO audio_files VALUES(5,'/Old/a.wav',1,2.0,NULL,NULL,NULL,NULL,'d',NULL,NULL);")
                                     .arg(version));
        const PreparedIndex prepared = prepare(file);
        EXPECT_EQ(prepared.fileCount(), 1) << version;
    }
}

TEST_F(IndexImportTest, TheLiveCatalogueIsRefusedAsAnIndex) {
    const QString before = fingerprint(*destination);
    try {
        // This is the very file the destination has open. It is a well-formed SQLite catalogue, so
        // only a comparison with the live database's location can turn it away; the exact message
        // below shows that this check was the one that acted.
        prepare(temp.file("lumeret.sqlite"));
        ADD_FAILURE() << "the live catalogue was prepared";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::execute);
        EXPECT_EQ(error.message(), QStringLiteral("That is the live Lumeret database, not an exported index."));
    }
    EXPECT_EQ(fingerprint(*destination), before);
}

// A file that is not SQLite is the imported file's fault: an exchange failure that keeps SQLite's code,
// never the catalogue's own database error.
TEST_F(IndexImportTest, AFileThatIsNotAnIndexFailsInTheExchangeArea) {
    const QString file = temp.file("notes.sqlite");
    writeBytes(file, QByteArray("This is an intentionally invalid test index, not SQLite.\n"));
    try {
        // Called directly, not through the fixture's prepare, because that would strip off the
        // DiagnosticFailure this test is about.
        IndexImport::prepareIndex(*destination, file);
        ADD_FAILURE() << "a text file was prepared";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.area(), DiagnosticArea::exchange);
        EXPECT_EQ(failure.reason(), DiagnosticReason::sqliteCorrupt);
        // The record has to be captured inside the handler, where current_exception still refers
        // to the failure. The assertion after it guards the call to front, which needs a non-empty
        // list.
        const DiagnosticErrorRecord record = DiagnosticErrorRecord::capture(std::current_exception(), QString());
        ASSERT_FALSE(record.causes.isEmpty());
        EXPECT_EQ(record.causes.front().code, SQLITE_NOTADB);
    }
}

TEST_F(IndexImportTest, ReleasingAPreparedIndexRemovesItsFolder) {
    const QString file = temp.file("release.lumeretindex");
    writeExchange(file);
    QString folder;
    {
        // The inner scope bounds the life of the prepared index: its destructor at the closing
        // brace is what must delete the folder. The folder's path is copied to a variable outside
        // so it can be checked afterwards.
        const PreparedIndex prepared = prepare(file);
        folder = prepared.directory();
        EXPECT_TRUE(exists(prepared.url()));
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("lumeret-import-")));
        // Equality, not a mask test, so any permission for group or others fails as well as a
        // missing owner bit.
        EXPECT_EQ(std::filesystem::status(folder.toStdString()).permissions(), std::filesystem::perms::owner_all);
    }
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(temp.temporaryEntries().isEmpty());
}

// What an attempt must end with: a validation failure, or an SQLite error (code 0: any).
struct Expected {
    // A non-null reason selects the validation branch, where the SQLite code is not looked at. A
    // null rule leaves the rule unchecked, for cases where only the reason matters. With a null
    // reason an SQLite error is expected and sqliteCode applies.
    const char* reason = nullptr;
    const char* rule = nullptr;
    int sqliteCode = 0;
};

struct HostileCase {
    const char* name;
    // Writes the whole test file at the given path. The loop calls it before recording the file's
    // bytes, so anything it does to the file counts as the starting state.
    std::function<void(const QString& path)> build;
    Expected expected;
};

Expected failure(const char* reason, const char* rule = nullptr) { return {reason, rule, 0}; }
Expected sqliteError(int code) { return {nullptr, nullptr, code}; }

std::function<void(const QString&)> exchangeWith(const char* extra) {
    // The closure keeps the pointer, not the text, so callers must pass strings that outlive it;
    // the cases use literals. The script runs on top of the base exchange file, whereas schema
    // below supplies its own tables.
    return [extra](const QString& path) { writeExchange(path, QString::fromUtf8(extra)); };
}

std::function<void(const QString&)> schema(const char* script) {
    return [script](const QString& path) { writeSQLite(path, QString::fromUtf8(script)); };
}

// Replaces the stored bytes of +infinity by a NaN, which SQL itself cannot store.
void patchInfinityToNaN(const QString& path) {
    // SQLite stores a REAL as eight big-endian IEEE 754 bytes, so the value can be found and
    // replaced in the file directly. Both patterns have the same length, which leaves every offset
    // in the page intact. The failed assertions leave only this function, not the calling test.
    QByteArray bytes = readBytes(path);
    const char infinity[] = {'\x7f', '\xf0', 0, 0, 0, 0, 0, 0};
    const char nan[] = {'\x7f', '\xf8', 0, 0, 0, 0, 0, 0};
    const qsizetype at = bytes.indexOf(QByteArray(infinity, 8));
    ASSERT_GE(at, 0);
    // The pattern must occur once: a second match would leave it unclear whether the intended
    // value was the one patched.
    ASSERT_EQ(bytes.indexOf(QByteArray(infinity, 8), at + 1), -1);
    bytes.replace(at, 8, QByteArray(nan, 8));
    writeBytes(path, bytes);
}

TEST_F(IndexImportTest, HostileFilesAreRefusedAndChangeNothing) {
    // The view has the right column names but would yield a billion rows if anything read it. It
    // must be refused from the schema alone, before a query touches its contents.
    const char* const recursiveView =
        "PRAGMA user_version=6;\nCREATE VIEW libraries AS WITH RECURSIVE r(n) AS (VALUES(1) UNION ALL SELECT n+1 FROM "
        "r WHERE n<1000000000)\nSELECT n AS id,'fake' AS name,'/fake/'||n AS path,0 AS last_scan FROM r;\nCREATE TABLE "
        "audio_files(library_id,path,file_size,modified_at,duration,sample_rate,bit_depth,channels,description,scene,"
        "take,channel_names);";
    // One rule name can cover several causes. no_format_version also stands for a missing table
    // and for a view, virtual table or trigger in its place, even when user_version is accepted.
    // negative_size also covers infinities, which SQLite produces from literals too large for a
    // double, such as 1e999. Constraint errors cover what the row checks let through, such as two
    // spellings that normalize to one path.
    const std::vector<HostileCase> cases = {
        {"not SQLite", [](const QString& path) { writeBytes(path, QByteArray(4096, 'x')); }, sqliteError(SQLITE_NOTADB)},
        {"empty file", [](const QString& path) { writeBytes(path, {}); }, failure("invalid_schema", "no_format_version")},
        {"truncated",
         [](const QString& path) {
             // The 400 descriptions alone take 80,000 bytes, so cutting the file in half removes
             // whole pages of data. Which error SQLite then raises depends on where the cut falls,
             // hence the expected code 0, meaning any.
             QString rows;
             for (int i = 0; i < 400; ++i) {
                 rows += QStringLiteral("INSERT INTO audio_files(library_id,path,file_size,modified_at,description) "
                                        "VALUES(1,'/Sounds/%1.wav',1,1.0,'%2');").arg(i).arg(QString(200, 'd'));
             }
             writeExchange(path, rows);
             const QByteArray whole = readBytes(path);
             writeBytes(path, whole.left(whole.size() / 2));
         },
         sqliteError(0)},
        {"user_version 0", exchangeWith("PRAGMA user_version=0;"), failure("invalid_schema", "no_format_version")},
        {"user_version 9", exchangeWith("PRAGMA user_version=9;"), failure("invalid_schema", "no_format_version")},
        {"recursive view", schema(recursiveView), failure("invalid_schema", "no_format_version")},
        {"view audio_files",
         schema("PRAGMA user_version=7; CREATE TABLE libraries(id,name,path,last_scan);"
                "CREATE TABLE t(x); CREATE VIEW audio_files AS SELECT x AS library_id FROM t;"),
         failure("invalid_schema", "no_format_version")},
        {"virtual table",
         schema("PRAGMA user_version=6; CREATE VIRTUAL TABLE libraries USING fts5(id,name,path,last_scan);"
                "CREATE TABLE audio_files(library_id,path,file_size,modified_at,duration,sample_rate,bit_depth,"
                "channels,description,scene,take);"),
         failure("invalid_schema", "no_format_version")},
        {"trigger named like a table",
         schema("PRAGMA user_version=7; CREATE TABLE t(x);"
                "CREATE TRIGGER libraries AFTER INSERT ON t BEGIN SELECT 1; END;"),
         failure("invalid_schema", "no_format_version")},
        {"missing table", exchangeWith("DROP TABLE audio_files;"), failure("invalid_schema", "no_format_version")},
        {"missing column", exchangeWith("ALTER TABLE audio_files DROP COLUMN take;"),
         failure("invalid_schema", "missing_columns")},
        {"relative library path", exchangeWith("UPDATE libraries SET path='relative/path';"), failure("invalid_path")},
        {"relative file path", exchangeWith("UPDATE audio_files SET path='a.wav';"), failure("invalid_path")},
        {"dot-dot file path", exchangeWith("UPDATE audio_files SET path='/Sounds/../etc/passwd';"),
         failure("invalid_path")},
        {"NUL in path", exchangeWith("UPDATE audio_files SET path=CAST(X'2F536F756E64732F0061' AS TEXT);"),
         failure("invalid_metadata", "invalid_utf8")},
        {"root as file", exchangeWith("UPDATE audio_files SET path='//';"), failure("invalid_path", "unknown_library")},
        {"unknown library", exchangeWith("UPDATE audio_files SET library_id=9;"),
         failure("invalid_schema", "unknown_library")},
        {"duplicate library id", exchangeWith("INSERT INTO libraries VALUES(1,'Twin','/Twin',0,NULL,NULL,0);"),
         failure("invalid_schema", "duplicate_library_id")},
        {"library without path", exchangeWith("UPDATE libraries SET path=NULL;"), failure("invalid_schema", "missing_value")},
        {"library without name", exchangeWith("UPDATE libraries SET name=NULL;"), failure("invalid_schema", "missing_value")},
        {"file without path", exchangeWith("UPDATE audio_files SET path=NULL;"), failure("invalid_schema", "missing_value")},
        {"invalid UTF-8 description", exchangeWith("UPDATE audio_files SET description=X'C328';"),
         failure("invalid_metadata", "invalid_utf8")},
        {"zero byte in scene", exchangeWith("UPDATE audio_files SET scene=CAST(X'610062' AS TEXT);"),
         failure("invalid_metadata", "invalid_utf8")},
        {"invalid UTF-8 path", exchangeWith("UPDATE audio_files SET path=X'2F536F756E64732FFF';"),
         failure("invalid_metadata", "invalid_utf8")},
        {"invalid UTF-8 metadata", exchangeWith("UPDATE audio_files SET metadata_json=X'7BFF7D';"),
         failure("invalid_metadata", "invalid_utf8")},
        {"negative size", exchangeWith("UPDATE audio_files SET file_size=-1;"), failure("invalid_metadata", "negative_size")},
        {"infinite duration", exchangeWith("UPDATE audio_files SET duration=1e999;"),
         failure("invalid_metadata", "negative_size")},
        {"negative infinite rate", exchangeWith("UPDATE audio_files SET sample_rate=-1e999;"),
         failure("invalid_metadata", "negative_size")},
        {"huge modification time as text", exchangeWith("UPDATE audio_files SET modified_at='1e400';"),
         failure("invalid_metadata", "negative_size")},
        {"NaN modification time",
         [](const QString& path) {
             // Infinity is written first only so the patch has something to find. Left as infinity
             // the value would fail as negative_size; as a NaN it reads back as NULL and ends in a
             // constraint error, like the missing size below.
             writeExchange(path, QStringLiteral("UPDATE audio_files SET modified_at=1e999;"));
             patchInfinityToNaN(path);
         },
         sqliteError(SQLITE_CONSTRAINT)},
        {"missing size", exchangeWith("UPDATE audio_files SET file_size=NULL;"), sqliteError(SQLITE_CONSTRAINT)},
        {"two spellings of one path",
         exchangeWith("INSERT INTO audio_files(library_id,path,file_size,modified_at) VALUES(1,'/Sounds//a.wav',1,1.0);"),
         sqliteError(SQLITE_CONSTRAINT)},
        {"two libraries at one path", exchangeWith("INSERT INTO libraries VALUES(2,'Twin','/Sounds/',0,NULL,NULL,0);"),
         sqliteError(SQLITE_CONSTRAINT)},
    };
    // Taken once and compared after every case, so the catalogue must stay unchanged over the
    // whole run and not just within one attempt.
    const QString before = fingerprint(*destination);
    int index = 0;
    for (const HostileCase& item : cases) {
        SCOPED_TRACE(item.name);
        const QString file = temp.file(QByteArray("hostile-").append(QByteArray::number(index++)).append(".lumeretindex"));
        item.build(file);
        const QByteArray bytes = readBytes(file);
        // Preparing and merging are one attempt because a case may be refused at either step.
        // Permission for external files is withheld throughout.
        const auto attempt = [&] {
            const PreparedIndex prepared = prepare(file);
            IndexImport::importIndex(*destination, prepared, false);
        };
        if (item.expected.reason) {
            // An empty map means that no particular rule is demanded, just the reason and the
            // area.
            QMap<QString, QString> fields;
            if (item.expected.rule) {
                fields.insert(QStringLiteral("validation_rule"), QString::fromLatin1(item.expected.rule));
            }
            expectFailure(attempt, item.expected.reason, "exchange", fields);
        } else {
            try {
                attempt();
                ADD_FAILURE() << "imported";
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
                EXPECT_EQ(error.stage(), DatabaseError::Stage::execute);
                if (item.expected.sqliteCode != 0) {
                    EXPECT_EQ(error.code(), item.expected.sqliteCode);
                }
            } catch (const std::exception& other) {
                // Caught and recorded here so that one surprising exception does not end the loop
                // and hide the results of the remaining cases.
                ADD_FAILURE() << "unexpected error " << other.what();
            }
        }
        EXPECT_EQ(fingerprint(*destination), before);
        EXPECT_EQ(readBytes(file), bytes);
        // SQLite creates such files beside a database it opens for writing or in WAL mode, so
        // their absence shows the import left the index's folder alone. The temporary folder must
        // be empty too, even when preparation failed halfway.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(exists(file + QLatin1String(suffix))) << suffix;
        }
        EXPECT_TRUE(temp.temporaryEntries().isEmpty()) << temp.temporaryEntries().join(' ').toStdString();
    }
}

TEST_F(IndexImportTest, HarmlessOddFilesImportWithoutRunningAnything) {
    const QString file = temp.file("odd.lumeretindex");
    // A trigger that would fire on any write and a NaN duration, which SQLite reads back as NULL.
    writeExchange(file, QStringLiteral("CREATE TABLE log(x);"
                                       "CREATE TRIGGER spy AFTER INSERT ON libraries BEGIN INSERT INTO log VALUES(1); END;"
                                       "UPDATE audio_files SET duration=1e999;"));
    // The infinity just written is the single one in the file, as the patch requires. Duration may
    // be absent, so the resulting NULL is accepted here, while the same patch on modified_at is
    // refused among the hostile cases.
    patchInfinityToNaN(file);
    const QByteArray bytes = readBytes(file);
    // The temporary PreparedIndex lives until the end of this full expression, long enough for the
    // merge to read from its folder.
    const ImportSummary summary = IndexImport::importIndex(*destination, prepare(file), false);
    EXPECT_EQ(summary.files, 1);
    EXPECT_EQ(scalar(*destination, "SELECT typeof(duration) FROM audio_files WHERE path='/Sounds/a.wav';"),
              QStringLiteral("null"));
    EXPECT_EQ(readBytes(file), bytes);
}

// A catalogue in WAL mode whose rows are all checkpointed into its main file.
QString checkpointedWALCatalogue(Database& source, const QString& root) {
    const qint64 library = addLibrary(source, QStringLiteral("Old WAL export"), root + QStringLiteral("/offline"));
    addFile(source, fileRow(library, root + QStringLiteral("/offline/rain.wav")));
    // TRUNCATE copies every frame into the main file and cuts the journal to zero length, so the
    // main file alone can be copied without losing rows.
    run(source, "PRAGMA wal_checkpoint(TRUNCATE);");
    return source.databasePath();
}

TEST_F(IndexImportTest, DetachedWALFileIsReadFromAPrivateSnapshot) {
    const QString root = QString::fromStdString(temp.root().string());
    Database source(temp.file("wal-source.sqlite"));
    checkpointedWALCatalogue(source, root);
    const QByteArray main = readBytes(source.databasePath());
    // Bytes 18 and 19 of an SQLite header are the write and read versions, and 2 in both marks WAL
    // mode. Without this the test could pass on a file that never needed a snapshot.
    ASSERT_EQ(main[18], 2);
    ASSERT_EQ(main[19], 2);
    // As written, and with a write version that SQLite ignores when it chooses WAL mode.
    QByteArray oddHeader = main;
    // Only the write version changes. Code that looked at this byte alone would take the file for
    // a rollback-journal database and open it in place.
    oddHeader[18] = 1;
    for (const QByteArray& bytes : {main, oddHeader}) {
        // Both variants overwrite the same archive path, so the checks for sidecar files also
        // cover what the first round might have left behind.
        const QString archive = temp.file("detached.lumeretindex");
        writeBytes(archive, bytes);
        const PreparedIndex prepared = prepare(archive);
        EXPECT_EQ(prepared.fileCount(), 1);
        EXPECT_EQ(readBytes(archive), bytes);
        EXPECT_FALSE(exists(archive + QStringLiteral("-wal")));
        EXPECT_FALSE(exists(archive + QStringLiteral("-shm")));
        EXPECT_EQ(temp.temporaryEntries().size(), 1);  // only the prepared copy's folder
    }
    EXPECT_TRUE(temp.temporaryEntries().isEmpty());
}

// A folder may be named with anything a file panel takes. Opened again, the catalogue there is named
// to SQLite by its URI; its export lands beside it; a detached WAL index is read from a snapshot named
// by its URI in a temporary folder of the same name. Every one of them is found where it is.
TEST_F(IndexImportTest, AFolderOfAnyNameHoldsTheCatalogueItsIndexAndTheSnapshot) {
    namespace fs = std::filesystem;
    // Names chosen for what a careless URI or command would make of them: quotes, '#' and '?' that
    // end a path, a ready-made query string, a leading dash, a backslash and non-ASCII text.
    // "%41%2F" would turn into "A/", a different folder, if it were percent-decoded without having
    // been encoded.
    const char* names[] = {"say \"hi\"", "50% off", "%41%2F", "take #3", "why?", "?x=1&mode=ro#", "-rf",
                           "Ωmega שלום عربي 音", "a\\b"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const fs::path folder = temp.root() / name;
        fs::create_directories(folder / name);
        const QString catalogue = QString::fromStdString((folder / "lumeret.sqlite").string());
        {
            // The inner scope closes the catalogue after it is created, so the next line opens a
            // file that already exists.
            Database made(catalogue);
            addFile(made, fileRow(addLibrary(made, QStringLiteral("Sounds"), QStringLiteral("/Sounds")),
                                  QStringLiteral("/Sounds/a.wav")));
        }
        Database source(catalogue);
        const QString index = QString::fromStdString((folder / "Lumeret Index.lumeretindex").string());
        IndexExchange::exportIndex(source, index);
        // Switches the finished export to WAL mode, which forces the prepare step through a
        // snapshot; the header byte is asserted to make sure that path is taken.
        writeSQLite(index, QStringLiteral("PRAGMA journal_mode=WAL;"));
        ASSERT_EQ(readBytes(index)[18], 2);

        fixtures::EnvironmentGuard environment;
        // Sends the import's temporary files to the inner folder of the same odd name, so the
        // snapshot's own path is tested too. The guard lasts one round of the loop.
        environment.set("TMPDIR", (folder / name).string());
        {
            // Scoped so that the prepared copy is released before the folder is checked for
            // emptiness.
            const PreparedIndex prepared = prepare(index);
            EXPECT_EQ(IndexImport::importIndex(*destination, prepared, false).files, 1);
        }
        EXPECT_TRUE(fs::is_empty(folder / name)) << "what the import made there is gone";
    }
    // All nine indexes declare the same library path, so they merge into one library beside the
    // fixture's "/Mine".
    EXPECT_EQ(libraryRows(*destination).size(), 2);
}

TEST_F(IndexImportTest, WALFileWithItsJournalIsReadWholeWithoutTouchingIt) {
    const QString root = QString::fromStdString(temp.root().string());
    Database source(temp.file("live-source.sqlite"));
    // Rows only in the journal: the source stays open and is never checkpointed.
    const qint64 library = addLibrary(source, QStringLiteral("Journal"), QStringLiteral("/Journal"));
    for (int i = 0; i < 3; ++i) {
        addFile(source, fileRow(library, QStringLiteral("/Journal/%1.wav").arg(i)));
    }
    const QString archive = temp.file("with-journal.lumeretindex");
    // Main file and journal are copied one after the other, which gives a matching pair only
    // because nothing writes to the source in between.
    writeBytes(archive, readBytes(source.databasePath()));
    writeBytes(archive + QStringLiteral("-wal"), readBytes(source.databasePath() + QStringLiteral("-wal")));
    const QByteArray mainBytes = readBytes(archive);
    const QByteArray journalBytes = readBytes(archive + QStringLiteral("-wal"));
    // Confirms that there is journal content to read; with an empty journal the count of 3 below
    // would prove nothing about it.
    ASSERT_GT(journalBytes.size(), 0);

    const PreparedIndex prepared = prepare(archive);
    EXPECT_EQ(prepared.fileCount(), 3);
    EXPECT_EQ(readBytes(archive), mainBytes);
    EXPECT_EQ(readBytes(archive + QStringLiteral("-wal")), journalBytes);
    EXPECT_FALSE(exists(archive + QStringLiteral("-shm")));

    // The open catalogue itself, journal and all, imports the same way and stays byte for byte.
    const QByteArray liveBytes = readBytes(source.databasePath());
    // An open catalogue is acceptable as long as it is not the destination itself, which another
    // test shows to be refused.
    EXPECT_EQ(prepare(source.databasePath()).fileCount(), 3);
    EXPECT_EQ(readBytes(source.databasePath()), liveBytes);
    (void)root;
}

TEST_F(IndexImportTest, AHundredThousandRowsImport) {
    const QString file = temp.file("large.lumeretindex");
    // The recursion runs from 2 to 100000 and adds 99,999 rows; with the base file's own row that
    // makes 100,000. The destination's door.wav accounts for the one more in the final count.
    writeExchange(file, QStringLiteral(
                            "WITH RECURSIVE n(i) AS (VALUES(2) UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                            "INSERT INTO audio_files(id,library_id,path,file_size,modified_at,description) "
                            "SELECT i,1,'/Sounds/bulk/'||i||'.wav',i,1.0,'sound '||i FROM n;"));
    const PreparedIndex prepared = prepare(file);
    EXPECT_EQ(prepared.fileCount(), 100000);
    const ImportSummary summary = IndexImport::importIndex(*destination, prepared, false);
    EXPECT_EQ(summary.files, 100000);
    EXPECT_EQ(scalarInt(*destination, "SELECT COUNT(*) FROM audio_files;"), 100001);
}

}  // namespace
}  // namespace lumeret
