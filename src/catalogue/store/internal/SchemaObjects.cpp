#include "catalogue/store/internal/SchemaObjects.h"

#include "catalogue/DatabaseError.h"
#include "catalogue/store/Statement.h"

#include <QRegularExpression>
#include <QStringList>

#include <sqlite3.h>

namespace lumeret::SchemaObjectsReader {

namespace {

// "CREATE VIRTUAL TABLE audio_fts USING fts5(" gives "fts5"; text of any other kind gives an empty
// string. The dot must match line breaks too, as a statement is stored with its own.
QString virtualModule(const QString& sql) {
    static const QRegularExpression declaration(QStringLiteral("^\\s*CREATE\\s+VIRTUAL\\s+TABLE\\b.*?\\bUSING\\s+(\\w+)"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = declaration.match(sql);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// The codes belong to the connection's latest call, so this has to come before any other call on
// it.
[[noreturn]] void fail(sqlite3* connection, DatabaseError::Stage stage) {
    throw DatabaseError::sqlite(stage, sqlite3_errcode(connection), sqlite3_extended_errcode(connection));
}

Statement prepare(sqlite3* connection, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(connection, DatabaseError::Stage::prepare);
    }
    return Statement(statement);
}

// Every row of a statement over one bound name, each row's columns joined.
QStringList rows(sqlite3* connection, const char* sql, const QString& name, const QString& second = QString()) {
    Statement statement = prepare(connection, sql);
    statement.bindText(1, name);
    // A null second means that the statement has a single parameter.
    if (!second.isNull()) statement.bindText(2, second);
    QStringList found;
    int result = SQLITE_ROW;
    while ((result = statement.step()) == SQLITE_ROW) {
        QStringList row;
        for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
            row << (statement.isNull(column) ? QStringLiteral("NULL") : statement.text(column));
        }
        found << row.join(u'|');
    }
    // An error in mid-read must not pass for a shorter list, which would compare as a different
    // schema.
    if (result != SQLITE_DONE) fail(connection, DatabaseError::Stage::execute);
    return found;
}

void readColumns(sqlite3* connection, const QString& table, SchemaObject& object) {
    Statement info = prepare(connection,
                             "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?, 'main');");
    info.bindText(1, table);
    int result = SQLITE_ROW;
    while ((result = info.step()) == SQLITE_ROW) {
        QStringList declaration;
        // For path TEXT NOT NULL UNIQUE this yields "TEXT|1|NULL|0|0". UNIQUE does not show here
        // but as an automatic index.
        for (int column = 1; column <= 5; ++column) {
            declaration << (info.isNull(column) ? QStringLiteral("NULL") : info.text(column));
        }
        object.columns[info.text(0)] = declaration.join(u'|');
    }
    if (result != SQLITE_DONE) fail(connection, DatabaseError::Stage::execute);
    // A reference belongs to the column that makes it.
    Statement references = prepare(connection, "SELECT \"from\", \"table\", \"to\", on_update, on_delete, \"match\" "
                                               "FROM pragma_foreign_key_list(?, 'main') ORDER BY id, seq;");
    references.bindText(1, table);
    while ((result = references.step()) == SQLITE_ROW) {
        // Extends the entry made by the first loop, so that must run first. For library_id of
        // audio_files it appends "|libraries|id|NO ACTION|CASCADE|NONE".
        QString& declaration = object.columns[references.text(0)];
        for (int column = 1; column <= 5; ++column) {
            declaration += QStringLiteral("|") + (references.isNull(column) ? QStringLiteral("NULL") : references.text(column));
        }
    }
    if (result != SQLITE_DONE) fail(connection, DatabaseError::Stage::execute);
}

}  // namespace

SchemaObjects read(sqlite3* connection) {
    SchemaObjects objects;
    std::map<QString, QString> texts;
    {
        Statement schema = prepare(connection, "SELECT type, name, tbl_name, sql FROM main.sqlite_master;");
        int result = SQLITE_ROW;
        while ((result = schema.step()) == SQLITE_ROW) {
            // The columns and the definition stay empty until the second pass.
            objects[schema.text(1)] = SchemaObject {schema.text(0), schema.text(2), virtualModule(schema.text(3)), {}, {}};
            texts[schema.text(1)] = schema.text(3);
        }
        if (result != SQLITE_DONE) fail(connection, DatabaseError::Stage::execute);
    }
    for (auto& [name, object] : objects) {
        if (object.type == QLatin1String("table")) {
            // A module this SQLite lacks cannot list the columns.
            if (object.module.isEmpty() || object.module == QLatin1String("fts5")) readColumns(connection, name, object);
        } else if (object.type == QLatin1String("index")) {
            // Gives one row such as "0|c|0": not unique, made by CREATE INDEX, not partial.
            // Automatic indexes have no SQL text, so these functions are the source for them.
            const QStringList kind = rows(
                connection, "SELECT \"unique\", origin, partial FROM pragma_index_list(?1, 'main') WHERE name=?2;",
                object.table, name);
            QStringList definition = kind;
            definition << rows(connection, "SELECT cid, name, \"desc\", coll, key FROM pragma_index_xinfo(?, 'main');", name);
            // A partial index's condition is in its text alone.
            if (kind.size() == 1 && kind.front().endsWith(QLatin1String("|1"))) definition << texts[name];
            object.definition = definition.join(u'\n');
        } else {
            // Triggers and views are compared by their stored text, spacing included.
            object.definition = texts[name];
        }
    }
    return objects;
}

}  // namespace lumeret::SchemaObjectsReader
