#pragma once
// The bulk full-text indexing of a library's first scan (see the fulltext_pending table).
#include "catalogue/store/Database.h"
#include "catalogue/store/Statement.h"

#include <sqlite3.h>

#include <string>

namespace lumeret::FullTextPending {

// Inside a transaction on the database queue: lists the library, so that the triggers leave its rows
// out of the full-text indexes from now on. Only for a library that holds no rows yet, or is listed.
inline void begin(Database& database, qint64 libraryID) {
    Statement mark = database.prepare("INSERT OR IGNORE INTO fulltext_pending(library_id) VALUES(?);");
    mark.bindInt64(1, libraryID);
    database.checkDone(mark.step());
}

inline bool isListed(Database& database, qint64 libraryID) {
    Statement listed = database.prepare("SELECT 1 FROM fulltext_pending WHERE library_id=?;");
    listed.bindInt64(1, libraryID);
    return listed.step() == SQLITE_ROW;
}

inline constexpr qint64 bulkHashSize = 8 * 1024 * 1024;
inline constexpr qint64 usualHashSize = 1024 * 1024;  // the full-text module's own default

// Inside a transaction on the database queue: when the library is listed, takes it off the list and
// indexes all its rows in one insert per index. Another connection may have done it first.
inline void complete(Database& database, qint64 libraryID) {
    {
        Statement unmark = database.prepare("DELETE FROM fulltext_pending WHERE library_id=?;");
        unmark.bindInt64(1, libraryID);
        database.checkDone(unmark.step());
        if (sqlite3_changes(database.handle()) == 0) {
            return;
        }
    }
    static constexpr const char* inserts[] = {
        "INSERT INTO audio_fts(rowid, filename, description, scene, take, path, metadata_search) "
        "SELECT id, filename, description, scene, take, path, metadata_search FROM audio_files WHERE library_id=?;",
        "INSERT INTO audio_trigram(rowid, filename, description, scene, take, channel_names, metadata_search, path, "
        "extension) SELECT id, filename, description, scene, take, channel_names, metadata_search, path, extension "
        "FROM audio_files WHERE library_id=?;"};
    // A larger in-memory hash while the rows go in: each index is written in a few segments instead of
    // one per megabyte of terms merged again and again. Not larger still: an index written as a single
    // segment (no merge puts it above the lowest level) made the small writes of the next rescans
    // several times slower. The usual size comes back for those writes. Table names are fixed texts.
    const auto setHashSize = [&](qint64 bytes) {
        for (const char* table : {"audio_fts", "audio_trigram"}) {
            Statement set =
                database.prepare(std::string("INSERT INTO ") + table + "(" + table + ",rank) VALUES('hashsize',?);");
            set.bindInt64(1, bytes);
            database.checkDone(set.step());
        }
    };
    setHashSize(bulkHashSize);
    for (const char* sql : inserts) {
        Statement insert = database.prepare(sql);
        insert.bindInt64(1, libraryID);
        database.checkDone(insert.step());
    }
    setHashSize(usualHashSize);
}

}  // namespace lumeret::FullTextPending
