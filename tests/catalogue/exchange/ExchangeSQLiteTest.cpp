/*
 * Checks the SQLite wrapper that opens exchange files: which connections may write, which errors
 * opening gives, how text is decoded and which schema objects count as tables. Each test builds
 * its file with writeSQLite and then opens it through ExchangeSQLite, whose second argument asks
 * for read-only access and whose third asks for an immutable open. SQLite's own errors arrive as
 * DatabaseError and go through expectSqlite; content the reader rejects arrives as
 * CatalogueFailure and goes through expectFailure.
 */
#include "ExchangeFixtures.h"

#include "catalogue/exchange/ExchangeSQLite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Checks the stage as well as the code, since SQLITE_ERROR or SQLITE_CANTOPEN alone does not tell
// whether opening or running a statement failed.
void expectSqlite(const std::function<void()>& operation, DatabaseError::Stage stage, int code) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::sqlite);
        EXPECT_EQ(error.stage(), stage);
        EXPECT_EQ(error.code(), code);
    }
}

// The file holds a trigger and a view, so opening it brings in schema that could act on its own.
// The test covers the isolated connection first and a writable one afterwards, on the same file.
TEST(ExchangeSQLiteTest, ReadOnlyConnectionRefusesWritesAndRunsNoTriggers) {
    PrivateTemp temp;
    const QString path = temp.file("index.sqlite");
    writeSQLite(path, QStringLiteral("CREATE TABLE t(x); CREATE TABLE log(x); INSERT INTO t VALUES(1);"
                                     "CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN INSERT INTO log VALUES(new.x); END;"
                                     "CREATE VIEW v AS SELECT x FROM t;"));
    const QByteArray before = readBytes(path);
    {
        // The block closes the reader before the bytes are compared and before the second
        // connection starts writing.
        ExchangeSQLite reader(path, true, false);
        EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM t;"), 1);
        expectSqlite([&] { reader.execute("INSERT INTO t VALUES(2);"); }, DatabaseError::Stage::execute, SQLITE_READONLY);
        expectSqlite([&] { reader.execute("CREATE TABLE u(x);"); }, DatabaseError::Stage::execute, SQLITE_READONLY);
        // Views are switched off on an isolated connection.
        expectSqlite([&] { reader.integer("SELECT COUNT(*) FROM v;"); }, DatabaseError::Stage::execute, SQLITE_ERROR);
    }
    // Comparing all bytes also catches changes that no query would show, such as a rewritten
    // header.
    EXPECT_EQ(readBytes(path), before);

    // A scratch connection writes and runs the file's trigger; the isolated one would not have.
    ExchangeSQLite writer(path, false, false);
    // The trigger copies the new row into log, which was empty because the script inserted its
    // first row before creating the trigger. One logged row therefore comes from this insert
    // alone.
    writer.execute("INSERT INTO t VALUES(2);");
    EXPECT_EQ(writer.integer("SELECT COUNT(*) FROM log;"), 1);
}

// The same SQLite code covers a file that is absent for reading and a folder that is absent for
// writing. The contradictory request, writable and immutable, is refused before SQLite creates
// anything, which the last check confirms.
TEST(ExchangeSQLiteTest, OpeningFailuresCarryTheirCodes) {
    PrivateTemp temp;
    expectSqlite([&] { ExchangeSQLite(temp.file("missing.sqlite"), true, false); }, DatabaseError::Stage::open,
                 SQLITE_CANTOPEN);
    expectSqlite([&] { ExchangeSQLite(temp.file("no-folder/x.sqlite"), false, false); }, DatabaseError::Stage::open,
                 SQLITE_CANTOPEN);
    expectFailure([&] { ExchangeSQLite(temp.file("x.sqlite"), false, true); }, "invalid_schema", "exchange",
                  {{"validation_rule", "immutable_write_requested"}});
    EXPECT_FALSE(exists(temp.file("x.sqlite")));
}

// In an SQLite URI, '?' starts the parameters, '#' starts the fragment and %20 stands for a space.
// Unless the path is escaped first, the open would look for a file called "odd name " or lose part
// of the name.
TEST(ExchangeSQLiteTest, ImmutableOpenReadsNamesThatLookLikeURIParts) {
    PrivateTemp temp;
    const QString path = temp.file("odd name #1 ?x=%20.sqlite");
    writeSQLite(path, QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES(7);"));
    ExchangeSQLite reader(path, true, true);
    EXPECT_EQ(reader.integer("SELECT x FROM t;"), 7);
    // A query without a row is an error rather than 0, so a caller cannot mistake an absent value
    // for a stored zero.
    expectFailure([&] { reader.integer("SELECT x FROM t WHERE x=0;"); }, "invalid_schema", "exchange",
                  {{"validation_rule", "no_format_version"}});
}

// The rows run in id order through three groups: values that decode, five that must be refused,
// and values that decode again. The last group shows that a refused value does not disturb the
// statement, which can still be stepped to its end.
TEST(ExchangeSQLiteTest, TextIsStrictUTF8WithoutZeroBytes) {
    PrivateTemp temp;
    const QString path = temp.file("text.sqlite");
    writeSQLite(path, QStringLiteral("CREATE TABLE t(id, v);"
                                     "INSERT INTO t VALUES(1, NULL), (2, ''), (3, 'Baño'), (4, X'C328'),"
                                     "(5, CAST(X'610062' AS TEXT)), (6, X'EDA080'), (7, X'C0AF'), (8, X'F4908080'),"
                                     "(9, 12.5), (10, X'E282AC');"));
    ExchangeSQLite reader(path, true, false);
    Statement rows = reader.prepare("SELECT v FROM t ORDER BY id;");
    // The optional keeps NULL apart from empty text: row 1 must give no value and row 2 an empty
    // string.
    const std::optional<QString> expected[] = {std::nullopt, QString(), QStringLiteral("Baño")};
    for (const auto& value : expected) {
        ASSERT_TRUE(reader.next(rows));
        EXPECT_EQ(reader.text(rows, 0), value);
    }
    // Invalid sequence, zero byte, surrogate, overlong form, beyond U+10FFFF.
    for (int i = 0; i < 5; ++i) {
        // In order: C3 announces a second byte but 28 is a plain '('; 61 00 62 has a zero in the
        // middle; ED A0 80 would be U+D800; C0 AF spells '/' in two bytes; F4 90 80 80 would be
        // U+110000.
        ASSERT_TRUE(reader.next(rows));
        expectFailure([&] { reader.text(rows, 0); }, "invalid_metadata", "exchange",
                      {{"validation_rule", "invalid_utf8"}});
    }
    // A number is read through SQLite's text conversion, and the blob E2 82 AC is accepted because
    // its bytes are valid UTF-8.
    ASSERT_TRUE(reader.next(rows));
    EXPECT_EQ(reader.text(rows, 0), QStringLiteral("12.5"));
    ASSERT_TRUE(reader.next(rows));
    EXPECT_EQ(reader.text(rows, 0), QStringLiteral("€"));
    EXPECT_FALSE(reader.next(rows));
}

// Finding the name in the schema is not enough. A view, a virtual table, an index and a trigger
// can each be called libraries, and all are refused with the same rule as a file that has no such
// name.
TEST(ExchangeSQLiteTest, OrdinaryTableAcceptsOnlyPlainTables) {
    PrivateTemp temp;
    const struct {
        const char* schema;
        const char* rule;  // nullptr: accepted
    } cases[] = {
        {"CREATE TABLE libraries(id, name, path, last_scan);", nullptr},
        {"CREATE TABLE libraries AS SELECT 1 AS id, 'n' AS name;", nullptr},
        {"CREATE TABLE other(x);", "no_format_version"},
        {"CREATE TABLE t(x); CREATE VIEW libraries AS SELECT x AS id FROM t;", "no_format_version"},
        {"CREATE VIRTUAL TABLE libraries USING fts5(name, path, last_scan);", "no_format_version"},
        {"CREATE TABLE t(x); CREATE INDEX libraries ON t(x);", "no_format_version"},
        {"CREATE TABLE t(x); CREATE TRIGGER libraries AFTER INSERT ON t BEGIN SELECT 1; END;", "no_format_version"},
    };
    int index = 0;
    for (const auto& item : cases) {
        // A new file for each case keeps the schema of one from colliding with the next.
        const QString path = temp.file(("schema" + std::to_string(index++) + ".sqlite").c_str());
        writeSQLite(path, QString::fromLatin1(item.schema));
        ExchangeSQLite reader(path, true, false);
        if (item.rule == nullptr) {
            EXPECT_TRUE(reader.ordinaryTable("libraries").contains(QStringLiteral("id"))) << item.schema;
        } else {
            expectFailure([&] { reader.ordinaryTable("libraries"); }, "invalid_schema", "exchange",
                          {{"validation_rule", item.rule}});
        }
    }
}

// A column declared without a type is listed like the others. The result is a set, so the declared
// order is not part of what is checked.
TEST(ExchangeSQLiteTest, OrdinaryTableListsColumns) {
    PrivateTemp temp;
    const QString path = temp.file("columns.sqlite");
    writeSQLite(path, QStringLiteral("CREATE TABLE audio_files(library_id INTEGER, path TEXT, extra);"));
    ExchangeSQLite reader(path, true, false);
    EXPECT_EQ(reader.ordinaryTable("audio_files"),
              (QSet<QString>{QStringLiteral("library_id"), QStringLiteral("path"), QStringLiteral("extra")}));
}

}  // namespace
}  // namespace lumeret
