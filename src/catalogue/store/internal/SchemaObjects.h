#pragma once
// The objects of a catalogue file's schema, for telling a catalogue from another program's file.
#include <QSet>
#include <QString>

#include <map>

namespace lumeret {

class Database;

struct SchemaObject {
    QString type;           // table, index, trigger or view
    QString table;          // the table it belongs to (a table's own name)
    QString module;         // a virtual table's module, in lower case; empty for any other object
    QSet<QString> columns;  // a table's columns
};

// By name; SQLite's indexes for the tables' constraints (sqlite_autoindex_…) among them.
using SchemaObjects = std::map<QString, SchemaObject>;

namespace SchemaObjectsReader {

// The objects of the main database; reads only. On the connection's thread.
SchemaObjects read(Database& database);

// Whether each object of `file` is one of `ours`, of the same kind on the same table, and each table
// has only columns ours has: what our creation (at any of its versions, cut short anywhere) leaves.
bool within(const SchemaObjects& file, const SchemaObjects& ours);

}  // namespace SchemaObjectsReader
}  // namespace lumeret
