// Libraries, groups, online state and relinking of moved files.
#include "catalogue/store/LibraryStore.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/DatabaseTransaction.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/store/internal/ScanTokens.h"

#include <sqlite3.h>

#include <QDateTime>

#include <cmath>

namespace lumeret {

namespace {

// Turns seconds since 1970 into a date, so 1.5 becomes 1500 ms. Rounding absorbs the binary error
// of the fraction, which would otherwise cost a millisecond.
QDateTime dateFromSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

void bindOptionalID(Statement& statement, int position, const std::optional<qint64>& id) {
    statement.bindInt64(position, id);
}

// Whether a query for rows answers one; a failed step throws. On the database queue.
bool answersARow(Database& database, Statement& statement) {
    // One step is enough, as the question is only whether a first row exists. SQLITE_DONE passes
    // checkDone and means no; an error throws there, so it is never taken for an empty answer.
    const int result = statement.step();
    if (result == SQLITE_ROW) {
        return true;
    }
    database.checkDone(result);
    return false;
}

// On the database queue.
bool holdsRowsOnQueue(Database& database, qint64 id) {
    // LIMIT 1 stops at the first match, so the size of the library does not matter. The function
    // does not enter the queue itself, which lets code already in a block use it.
    Statement statement = database.prepare("SELECT 1 FROM audio_files WHERE library_id=? LIMIT 1;");
    statement.bindInt64(1, id);
    return answersARow(database, statement);
}

// Tables whose rows follow a file's path when it is relinked; fixed names, never user input.
constexpr const char* pathTables[] = {"favorites", "recents", "usage_counts"};

}  // namespace

// A batch of one. front() is valid because addLibraries either returns one entry per folder or
// throws.
LibraryRoot LibraryStore::addLibrary(const QString& name, const QString& path, std::optional<qint64> groupID) {
    return addLibraries({{name, path}}, groupID).front();
}

// All folders go into one transaction: if the third fails, the first two are taken back as well.
// The result follows the order of the folders, one entry for each.
std::vector<LibraryRoot> LibraryStore::addLibraries(const std::vector<NewLibrary>& folders, std::optional<qint64> groupID) {
    return database_.queue().syncResult([&] {
        return inTransaction(database_, [&] {
            std::vector<LibraryRoot> added;
            for (const NewLibrary& folder : folders) {
                qint64 position = 0;
                {
                    // IS also matches NULL with NULL, so libraries without a group are numbered
                    // among themselves; with = they would match nothing and each would get 0. The
                    // query runs anew for each folder because the row just written raises the
                    // maximum: in a group holding 0 to 2, two new folders get 3 and 4.
                    Statement next =
                        database_.prepare("SELECT COALESCE(MAX(sort_order),-1)+1 FROM libraries WHERE group_id IS ?;");
                    bindOptionalID(next, 1, groupID);
                    if (next.step() != SQLITE_ROW) {
                        database_.throwSqlite(DatabaseError::Stage::execute);
                    }
                    position = next.int64(0);
                }
                // A path that is already known keeps its row and id, so audio files that refer to
                // that id stay attached; name, group and position are overwritten and the library
                // goes online. Its own old position counts in the maximum, so a library re-added
                // to the same group moves to the end: alone at 0, it gets 1.
                Statement insert = database_.prepare(
                    "INSERT INTO libraries(name,path,is_online,group_id,sort_order) VALUES(?,?,1,?,?) "
                    "ON CONFLICT(path) DO UPDATE SET name=excluded.name,is_online=1,group_id=excluded.group_id,"
                    "sort_order=excluded.sort_order RETURNING id;");
                insert.bindText(1, folder.name);
                insert.bindText(2, folder.path);
                bindOptionalID(insert, 3, groupID);
                insert.bindInt64(4, position);
                if (insert.step() != SQLITE_ROW) {
                    database_.throwSqlite(DatabaseError::Stage::execute);
                }
                LibraryRoot library;
                // Taken from RETURNING because the last insert rowid is not set when the conflict
                // branch updates an existing row.
                library.id = insert.int64(0);
                library.name = folder.name;
                library.path = folder.path;
                library.isOnline = true;
                library.groupID = groupID;
                library.sortOrder = position;
                // RETURNING writes only when the statement runs to its end.
                database_.checkDone(insert.step());
                added.push_back(library);
            }
            return added;
        });
    });
}

std::vector<LibraryRoot> LibraryStore::libraries() {
    return database_.queue().syncResult([&] {
        // SQLite sorts NULL first, so "group_id IS NULL" (0 for grouped, 1 for ungrouped) is what
        // puts ungrouped libraries last. Groups follow each other by id here, not by their own
        // sort_order; name and id settle equal positions.
        Statement statement = database_.prepare(
            "SELECT id,name,path,is_online,last_scan,group_id,sort_order FROM libraries "
            "ORDER BY group_id IS NULL,group_id,sort_order,name COLLATE NOCASE,id;");
        std::vector<LibraryRoot> libraries;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            LibraryRoot library;
            library.id = statement.int64(0);
            library.name = statement.text(1);
            library.path = statement.text(2);
            library.isOnline = statement.int64(3) != 0;
            // A library without a recorded scan keeps lastScan unset. SQLite reads NULL as 0,
            // which would otherwise show up as a scan in 1970.
            if (!statement.isNull(4)) {
                library.lastScan = dateFromSeconds(statement.real(4));
            }
            // NULL means no group and must not turn into group id 0.
            if (!statement.isNull(5)) {
                library.groupID = statement.int64(5);
            }
            library.sortOrder = statement.int64(6);
            libraries.push_back(std::move(library));
            result = statement.step();
        }
        // A failing step must not end the list as if it were complete.
        database_.checkDone(result);
        return libraries;
    });
}

std::vector<LibraryGroup> LibraryStore::libraryGroups() {
    return database_.queue().syncResult([&] {
        Statement statement = database_.prepare("SELECT id,name,sort_order FROM library_groups ORDER BY sort_order,name COLLATE NOCASE,id;");
        std::vector<LibraryGroup> groups;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            groups.push_back(LibraryGroup{statement.int64(0), statement.text(1), statement.int64(2)});
            result = statement.step();
        }
        database_.checkDone(result);
        return groups;
    });
}

LibraryGroup LibraryStore::createLibraryGroup(const QString& name) {
    return database_.queue().syncResult([&] {
        // The position is worked out inside the insert, so one statement does it all and no
        // transaction is needed. The first group gets 0, and RETURNING hands back the position
        // along with the id.
        Statement insert = database_.prepare(
            "INSERT INTO library_groups(name,sort_order) VALUES(?,(SELECT COALESCE(MAX(sort_order),-1)+1 FROM "
            "library_groups)) RETURNING id,sort_order;");
        insert.bindText(1, name);
        if (insert.step() != SQLITE_ROW) {
            database_.throwSqlite(DatabaseError::Stage::execute);
        }
        LibraryGroup group{insert.int64(0), name, insert.int64(1)};
        database_.checkDone(insert.step());
        return group;
    });
}

void LibraryStore::updateName(NamedTable table, qint64 id, const QString& name) {
    // SQL cannot take a table name as a bound value, so the choice is between two complete
    // statements.
    const char* sql = table == NamedTable::libraries ? "UPDATE libraries SET name=? WHERE id=?;"
                                                     : "UPDATE library_groups SET name=? WHERE id=?;";
    database_.queue().sync([&] {
        Statement statement = database_.prepare(sql);
        statement.bindText(1, name);
        statement.bindInt64(2, id);
        database_.checkDone(statement.step());
    });
}

void LibraryStore::deleteLibraryGroup(qint64 id) {
    database_.queue().sync([&] {
        Statement statement = database_.prepare("DELETE FROM library_groups WHERE id=?;");
        statement.bindInt64(1, id);
        database_.checkDone(statement.step());
    });
}

// Stores a whole arrangement in one transaction, so that a failure never leaves groups in the new
// order and libraries in the old. Groups and libraries that are not passed in keep their values,
// and ids that no longer exist match no row.
void LibraryStore::saveLibraryOrganization(const std::vector<LibraryGroup>& groups, const std::vector<LibraryRoot>& libraries) {
    database_.queue().sync([&] {
        inTransaction(database_, [&] {
            {
                Statement statement = database_.prepare("UPDATE library_groups SET sort_order=? WHERE id=?;");
                qint64 index = 0;
                for (const LibraryGroup& group : groups) {
                    statement.reset();
                    statement.clearBindings();
                    // A group's place in the vector becomes its position, whatever its sortOrder
                    // says: groups with ids 7 and 3 get 0 and 1. Libraries below are different and
                    // store the sortOrder they carry.
                    statement.bindInt64(1, index++);
                    statement.bindInt64(2, group.id);
                    database_.checkDone(statement.step());
                }
            }
            Statement statement = database_.prepare("UPDATE libraries SET group_id=?,sort_order=? WHERE id=?;");
            for (const LibraryRoot& library : libraries) {
                statement.reset();
                statement.clearBindings();
                bindOptionalID(statement, 1, library.groupID);
                statement.bindInt64(2, library.sortOrder);
                statement.bindInt64(3, library.id);
                database_.checkDone(statement.step());
            }
        });
    });
}

// The scan tokens are revoked only after the transaction has committed. If it throws, the revoke
// is not reached, and the scans of the library that is still there go on.
void LibraryStore::removeLibrary(qint64 id) {
    database_.queue().sync([&] {
        inTransaction(database_, [&] {
            // The library's rows go first, while a first scan still keeps them out of the text indexes:
            // their deletion then leaves those indexes alone, as it must. The bookkeeping tables have no
            // foreign key to the library.
            for (const char* sql : {"DELETE FROM libraries WHERE id=?;", "DELETE FROM library_scans WHERE library_id=?;",
                                    "DELETE FROM fulltext_pending WHERE library_id=?;"}) {
                Statement statement = database_.prepare(sql);
                statement.bindInt64(1, id);
                database_.checkDone(statement.step());
            }
        });
        // In the block that deleted the library: no write of its scans can come in between.
        database_.scanTokens().revoke(id);
    });
}

void LibraryStore::setLibraryOnline(qint64 id, bool online, const QString& folder) {
    database_.queue().sync([&] {
        // The numbered ?3 stands in two places but is bound once. With a folder given, the update
        // applies only while the library still has that path, so a finding about a former folder
        // changes nothing.
        Statement statement = database_.prepare("UPDATE libraries SET is_online=?1 WHERE id=?2 AND (?3 IS NULL OR path=?3);");
        statement.bindInt64(1, online ? 1 : 0);
        statement.bindInt64(2, id);
        // Left unbound, ?3 is NULL and the path condition drops out, so the id alone decides.
        if (!folder.isEmpty()) {
            statement.bindText(3, folder);
        }
        database_.checkDone(statement.step());
    });
}

// The form for callers outside the queue; code inside a block uses holdsRowsOnQueue directly.
bool LibraryStore::holdsRows(qint64 id) {
    return database_.queue().syncResult([&] { return holdsRowsOnQueue(database_, id); });
}

// Pass the folder without a trailing slash, since one is added here. The character 0 directly
// follows the slash in byte order, so for /a/b the range takes in /a/b/c.wav but neither /a/b
// itself nor /a/bc.wav. Unlike a LIKE pattern, a range gives % and _ in folder names no special
// meaning.
bool LibraryStore::holdsRowsUnder(qint64 id, const QString& folder) {
    // Paths compare as UTF-8 bytes: those below the folder lie from "<folder>/" up to "<folder>0".
    const QString below = folder + QLatin1Char('/');
    const QString after = folder + QLatin1Char('0');
    return database_.queue().syncResult([&] {
        Statement statement =
            database_.prepare("SELECT 1 FROM audio_files WHERE path>=?1 AND path<?2 AND library_id=?3 LIMIT 1;");
        statement.bindText(1, below);
        statement.bindText(2, after);
        statement.bindInt64(3, id);
        return answersARow(database_, statement);
    });
}

void LibraryStore::refreshLibraryAvailability() {
    // Read before the block because libraries() enters the queue by itself. A library removed
    // between the two blocks does no harm to the update, which then matches no row.
    const std::vector<LibraryRoot> known = libraries();
    database_.queue().sync([&] {
        for (const LibraryRoot& library : known) {
            // The row query is handed over as a callback, so it runs only if the check asks for
            // it. It uses the on-queue form because this code is already in a block.
            const bool online =
                LibraryFolder::check(library.path, [&] { return holdsRowsOnQueue(database_, library.id); }).available();
            // Compared with the state read above, so libraries whose availability has not changed
            // cause no write. There is no transaction around the loop: each update stands by
            // itself and stays if a later one fails.
            if (online == library.isOnline) {
                continue;
            }
            Statement statement = database_.prepare("UPDATE libraries SET is_online=? WHERE id=?;");
            statement.bindInt64(1, online ? 1 : 0);
            statement.bindInt64(2, library.id);
            database_.checkDone(statement.step());
        }
    });
}

// Moves the record at oldPath to the new file by updating its row instead of inserting another,
// and carries the entries that refer to the path along. One transaction covers it all, so a
// failure leaves record, recents, counts and lists on the old path together.
void LibraryStore::relink(const QString& oldPath, const IndexedAudioFile& file) {
    database_.queue().sync([&] {
        inTransaction(database_, [&] {
            {
                // Clears the way for the update, which would otherwise put a second record on the
                // same path. The second condition matters when both paths are equal and only the
                // file's data is refreshed: relinking a to b deletes b's record, while relinking a
                // to a must not delete the one about to be updated.
                Statement remove = database_.prepare("DELETE FROM audio_files WHERE path=? AND path<>?;");
                remove.bindText(1, file.path);
                remove.bindText(2, oldPath);
                database_.checkDone(remove.step());
            }
            {
                // library_id is not among the columns set, so the file stays in the library it
                // belonged to.
                Statement update = database_.prepare(
                    "UPDATE audio_files SET path=?,filename=?,extension=?,file_size=?,modified_at=?,duration=?,\n"
                    "    sample_rate=?,bit_depth=?,channels=?,description=?,scene=?,take=?,channel_names=?,\n"
                    "    metadata_json=?,metadata_search=?\n"
                    "WHERE path=?;");
                update.bindText(1, file.path);
                update.bindText(2, file.filename);
                update.bindText(3, file.fileExtension);
                update.bindInt64(4, file.fileSize);
                update.bindDouble(5, file.modifiedAt);
                update.bindDouble(6, file.duration);
                update.bindDouble(7, file.sampleRate);
                update.bindInt64(8, file.bitDepth);
                update.bindInt64(9, file.channels);
                update.bindText(10, file.description);
                update.bindText(11, file.scene);
                update.bindText(12, file.take);
                update.bindText(13, RecordCodec::encodeChannelNames(file.channelNames));
                // The stored metadata and its search text on the next line come from the same
                // object and have to be written together, or searches would match text the record
                // no longer has.
                update.bindText(14, RecordCodec::encodeMetadata(file.metadata));
                update.bindText(15, file.metadata.searchableText());
                update.bindText(16, oldPath);
                database_.checkDone(update.step());
            }
            // OR REPLACE settles the case that the new path already has an entry: that entry is
            // deleted and the moved one takes its place. Values are not merged, so with 5 uses of
            // the old path and 2 of the new one the count ends at 5, not 7.
            for (const char* table : pathTables) {
                Statement move = database_.prepare(std::string("UPDATE OR REPLACE ") + table + " SET path=? WHERE path=?;");
                move.bindText(1, file.path);
                move.bindText(2, oldPath);
                database_.checkDone(move.step());
            }
            // Has no list condition, so the path changes in every list at once. A list that held
            // both paths ends up with one entry, the moved one, which keeps its own added_at.
            Statement members = database_.prepare("UPDATE OR REPLACE favorite_list_items SET path=? WHERE path=?;");
            members.bindText(1, file.path);
            members.bindText(2, oldPath);
            database_.checkDone(members.step());
        });
    });
}

}  // namespace lumeret
