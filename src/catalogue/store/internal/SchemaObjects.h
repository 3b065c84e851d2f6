#pragma once
// The objects of a catalogue file's schema, for telling a catalogue from another program's file.
#include <QString>

#include <map>

struct sqlite3;

namespace lumeret {

struct SchemaObject {
    QString type;    // table, index, trigger or view
    QString table;   // the table it belongs to (a table's own name)
    QString module;  // a virtual table's module, in lower case; empty for any other object
    // A table's columns by name, each with its declaration: type, NOT NULL, default, place in the
    // primary key, hidden, and the reference it makes. A virtual table of a module SQLite lacks here
    // has none (it is none of ours: ours are fts5).
    std::map<QString, QString> columns;
    // An index's uniqueness, origin, condition and keys; a trigger's or a view's text.
    QString definition;

    bool operator==(const SchemaObject&) const = default;
};

// By name; SQLite's indexes for the tables' constraints (sqlite_autoindex_…) among them.
using SchemaObjects = std::map<QString, SchemaObject>;

namespace SchemaObjectsReader {

// The objects of the main database; reads only. Throws DatabaseError with the connection's codes.
SchemaObjects read(sqlite3* connection);

}  // namespace SchemaObjectsReader
}  // namespace lumeret
