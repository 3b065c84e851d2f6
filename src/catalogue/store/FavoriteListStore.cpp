// Sound lists, recents and use counts. Members, recents and counts refer to files by path.
#include "catalogue/store/FavoriteListStore.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/DatabaseTransaction.h"

#include "platform/text/UnicodeText.h"

#include <sqlite3.h>

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <exception>

namespace lumeret {

namespace {

// One time per operation; whole milliseconds so that a stored time reads back as the same date.
QDateTime now() { return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC); }

// Gives the form in which the time columns hold a date: seconds since 1970 with the milliseconds
// as a fraction, so 1500 ms is stored as 1.5. dateFromSeconds is its inverse.
double secondsSince1970(const QDateTime& date) { return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0; }

QDateTime dateFromSeconds(double seconds) {
    // Rounds because most millisecond fractions have no exact double: a stored 1.001 times 1000
    // can land just below 1001, and cutting it off would give a date one millisecond early.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

// The sort has to come first, since std::unique drops only equal neighbours: b, a, b becomes a, b,
// b and then a, b.
QStringList sortedUnique(QStringList paths) {
    std::sort(paths.begin(), paths.end(), codePointLess);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

}  // namespace

std::vector<FavoriteList> FavoriteListStore::favoriteLists() {
    return database_.queue().syncResult([&] {
        // The id settles the order of lists that share a sort_order, so that repeated reads agree.
        Statement statement = database_.prepare("SELECT id,name,created_at,sort_order FROM favorite_lists ORDER BY sort_order,id;");
        std::vector<FavoriteList> lists;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            FavoriteList list;
            list.id = statement.int64(0);
            // Only a NULL name gets the fallback; an empty name in the column is returned as it
            // is.
            list.name = statement.isNull(1) ? QStringLiteral("Favorites") : statement.text(1);
            list.createdAt = dateFromSeconds(statement.real(2));
            list.sortOrder = statement.int64(3);
            lists.push_back(std::move(list));
            result = statement.step();
        }
        // A failing step must not end the list as if it were complete.
        database_.checkDone(result);
        return lists;
    });
}

// The list and its members are written in one transaction, so a failure on any path leaves no
// half-filled list behind. The returned value is built from what was written, without reading the
// row back.
FavoriteList FavoriteListStore::createFavoriteList(const QString& name, const QStringList& paths) {
    return database_.queue().syncResult([&] {
        return inTransaction(database_, [&] {
            qint64 position = 0;
            {
                // MAX over an empty table is NULL, which COALESCE turns into -1, so the first list
                // gets 0; with orders 0 and 4 present the next gets 5. An aggregate always answers
                // one row, so any other step result is a failure. Reading inside the write
                // transaction keeps another connection from taking the same position before the
                // insert.
                Statement next = database_.prepare("SELECT COALESCE(MAX(sort_order),-1)+1 FROM favorite_lists;");
                if (next.step() != SQLITE_ROW) {
                    database_.throwSqlite(DatabaseError::Stage::execute);
                }
                position = next.int64(0);
            }
            const QDateTime time = now();
            {
                Statement insert = database_.prepare("INSERT INTO favorite_lists(name,created_at,sort_order) VALUES(?,?,?);");
                insert.bindText(1, name);
                insert.bindDouble(2, secondsSince1970(time));
                insert.bindInt64(3, position);
                database_.checkDone(insert.step());
            }
            // Has to be read before the member loop: the value belongs to the connection, and a
            // later insert into another table can overwrite it.
            const qint64 id = sqlite3_last_insert_rowid(database_.handle());
            Statement member =
                database_.prepare("INSERT OR IGNORE INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?);");
            // A path given twice meets the unique pair of list and path and is skipped. All
            // members share one time, so favoritePaths returns them by path and not in the order
            // given here.
            for (const QString& path : paths) {
                // A stepped statement must be reset before it takes new values. A reset alone
                // keeps the old bindings, hence the second call.
                member.reset();
                member.clearBindings();
                member.bindInt64(1, id);
                member.bindText(2, path);
                member.bindDouble(3, secondsSince1970(time));
                database_.checkDone(member.step());
            }
            return FavoriteList{id, name, time, position};
        });
    });
}

// An id that matches no list changes nothing and still ends in SQLITE_DONE, so the caller gets no
// error.
void FavoriteListStore::renameFavoriteList(qint64 id, const QString& name) {
    database_.queue().sync([&] {
        Statement statement = database_.prepare("UPDATE favorite_lists SET name=? WHERE id=?;");
        statement.bindText(1, name);
        statement.bindInt64(2, id);
        database_.checkDone(statement.step());
    });
}

void FavoriteListStore::deleteFavoriteList(qint64 id) {
    database_.queue().sync([&] {
        Statement statement = database_.prepare("DELETE FROM favorite_lists WHERE id=?;");
        statement.bindInt64(1, id);
        database_.checkDone(statement.step());
    });
}

QStringList FavoriteListStore::favoritePaths(qint64 listID) {
    return database_.queue().syncResult([&] {
        // Oldest members come first; those added in one call carry the same time and fall back to
        // path order.
        Statement statement = database_.prepare("SELECT path FROM favorite_list_items WHERE list_id=? ORDER BY added_at,path;");
        statement.bindInt64(1, listID);
        QStringList paths;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            if (!statement.isNull(0)) {
                paths.append(statement.text(0));
            }
            result = statement.step();
        }
        database_.checkDone(result);
        return paths;
    });
}

// Deletes and inserts in one transaction, so a failure brings the former members back. Paths that
// were already in the list also get the new time, which means their earlier added_at is lost. An
// empty set just empties the list.
void FavoriteListStore::replaceFavoritePaths(qint64 listID, const QSet<QString>& paths) {
    database_.queue().sync([&] {
        inTransaction(database_, [&] {
            {
                Statement clear = database_.prepare("DELETE FROM favorite_list_items WHERE list_id=?;");
                clear.bindInt64(1, listID);
                database_.checkDone(clear.step());
            }
            const double time = secondsSince1970(now());
            // A plain INSERT is enough here: the list was emptied above and the paths are
            // distinct. Sorting gives a fixed insert order, which a QSet does not have.
            Statement insert = database_.prepare("INSERT INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?);");
            for (const QString& path : sortedUnique(QStringList(paths.begin(), paths.end()))) {
                insert.reset();
                insert.clearBindings();
                insert.bindInt64(1, listID);
                insert.bindText(2, path);
                insert.bindDouble(3, time);
                database_.checkDone(insert.step());
            }
        });
    });
}

// Both directions can be repeated without error: adding a present member keeps its first added_at,
// and so its place in favoritePaths, and removing an absent one deletes nothing. Each branch is a
// single statement, which SQLite makes atomic without a transaction.
void FavoriteListStore::setFavorite(bool favorite, const QString& path, qint64 listID) {
    database_.queue().sync([&] {
        if (favorite) {
            Statement insert = database_.prepare(
                "INSERT INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?) "
                "ON CONFLICT(list_id,path) DO NOTHING;");
            insert.bindInt64(1, listID);
            insert.bindText(2, path);
            insert.bindDouble(3, secondsSince1970(now()));
            database_.checkDone(insert.step());
        } else {
            Statement remove = database_.prepare("DELETE FROM favorite_list_items WHERE list_id=? AND path=?;");
            remove.bindInt64(1, listID);
            remove.bindText(2, path);
            database_.checkDone(remove.step());
        }
    });
}

void FavoriteListStore::addFavorites(const QStringList& paths, qint64 listID) {
    // Done on the caller's thread before the queue is entered, so an empty request costs neither a
    // wait nor a transaction.
    const QStringList unique = sortedUnique(paths);
    if (unique.isEmpty()) {
        return;
    }
    database_.queue().sync([&] {
        inTransaction(database_, [&] {
            Statement insert = database_.prepare(
                "INSERT INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?) "
                "ON CONFLICT(list_id,path) DO NOTHING;");
            // Taken once, so that the whole batch sorts as one addition.
            const double time = secondsSince1970(now());
            for (const QString& path : unique) {
                insert.reset();
                insert.clearBindings();
                insert.bindInt64(1, listID);
                insert.bindText(2, path);
                insert.bindDouble(3, time);
                database_.checkDone(insert.step());
            }
        });
    });
}

// Keeps one row per path in each table: recents holds only the latest use, while usage_counts adds
// up all of them.
void FavoriteListStore::markUsed(const QString& path) {
    database_.queue().sync([&] {
        const double time = secondsSince1970(now());
        {
            Statement recent = database_.prepare(
                "INSERT INTO recents(path,used_at) VALUES(?,?) "
                "ON CONFLICT(path) DO UPDATE SET used_at=excluded.used_at;");
            recent.bindText(1, path);
            recent.bindDouble(2, time);
            database_.checkDone(recent.step());
        }
        // Within DO UPDATE a bare use_count is the stored value, not the 1 offered by the insert:
        // the first use stores 1, and a stored 2 becomes 3.
        Statement count = database_.prepare(
            "INSERT INTO usage_counts(path,use_count) VALUES(?,1) "
            "ON CONFLICT(path) DO UPDATE SET use_count=use_count+1;");
        count.bindText(1, path);
        database_.checkDone(count.step());
    });
}

// Keeps the most recently used paths up to the given number; use counts are not touched. With 0
// every recent goes, while a negative number means no limit to SQLite, so nothing is deleted.
void FavoriteListStore::trimRecents(qint64 keeping) {
    database_.queue().sync([&] {
        // The count is bound rather than written into the SQL text.
        Statement trim = database_.prepare(
            "DELETE FROM recents WHERE path NOT IN (SELECT path FROM recents ORDER BY used_at DESC LIMIT ?);");
        trim.bindInt64(1, keeping);
        database_.checkDone(trim.step());
    });
}

}  // namespace lumeret
