#include "catalogue/store/internal/SchemaObjects.h"

#include "catalogue/store/Database.h"

#include <QRegularExpression>

#include <sqlite3.h>

namespace lumeret::SchemaObjectsReader {

namespace {

QString virtualModule(const QString& sql) {
    static const QRegularExpression declaration(QStringLiteral("^\\s*CREATE\\s+VIRTUAL\\s+TABLE\\b.*?\\bUSING\\s+(\\w+)"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = declaration.match(sql);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

}  // namespace

SchemaObjects read(Database& database) {
    SchemaObjects objects;
    {
        Statement schema = database.prepare("SELECT type, name, tbl_name, sql FROM main.sqlite_master;");
        int result = SQLITE_ROW;
        while ((result = schema.step()) == SQLITE_ROW) {
            objects[schema.text(1)] = SchemaObject {schema.text(0), schema.text(2), virtualModule(schema.text(3)), {}};
        }
        database.checkDone(result);
    }
    for (auto& [name, object] : objects) {
        // A module this SQLite lacks cannot list the columns; a table of one is none of ours (ours are fts5).
        if (object.type != QLatin1String("table") || !(object.module.isEmpty() || object.module == QLatin1String("fts5"))) {
            continue;
        }
        Statement info = database.prepare("SELECT name FROM pragma_table_info(?, 'main');");
        info.bindText(1, name);
        int result = SQLITE_ROW;
        while ((result = info.step()) == SQLITE_ROW) {
            object.columns.insert(info.text(0));
        }
        database.checkDone(result);
    }
    return objects;
}

bool within(const SchemaObjects& file, const SchemaObjects& ours) {
    for (const auto& [name, object] : file) {
        const auto own = ours.find(name);
        if (own == ours.end() || own->second.type != object.type || own->second.table != object.table ||
            own->second.module != object.module || !own->second.columns.contains(object.columns)) {
            return false;
        }
    }
    return true;
}

}  // namespace lumeret::SchemaObjectsReader
