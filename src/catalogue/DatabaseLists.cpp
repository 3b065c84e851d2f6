// Sound lists, recents and use counts. Members, recents and counts refer to files by path.
#include "catalogue/Database.h"
#include "catalogue/DatabaseTransaction.h"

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

// The fraction carries the milliseconds: 1500 ms becomes 1.5.
double secondsSince1970(const QDateTime& date) { return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0; }

QDateTime dateFromSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

// Sorting comes first because std::unique removes only neighbouring duplicates: b, a, b becomes a,
// b. The list is taken by value, so the caller's order is untouched.
QStringList sortedUnique(QStringList paths) {
    std::sort(paths.begin(), paths.end(), codePointLess);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

}  // namespace

std::vector<FavoriteList> Database::favoriteLists() {
    return queue_.syncResult([&] {
        // The id settles the order of lists that share a sort_order, so repeated reads agree.
        Statement statement = prepare("SELECT id,name,created_at,sort_order FROM favorite_lists ORDER BY sort_order,id;");
        std::vector<FavoriteList> lists;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            FavoriteList list;
            list.id = statement.int64(0);
            // A NULL name is replaced for display only; the row keeps its NULL. An empty name is
            // returned as it is.
            list.name = statement.isNull(1) ? QStringLiteral("Favorites") : statement.text(1);
            list.createdAt = dateFromSeconds(statement.real(2));
            list.sortOrder = statement.int64(3);
            lists.push_back(std::move(list));
            result = statement.step();
        }
        // A failing step must not end the list as if it were complete.
        checkDone(result);
        return lists;
    });
}

FavoriteList Database::createFavoriteList(const QString& name, const QStringList& paths) {
    return queue_.syncResult([&] {
        return inTransaction(*this, [&] {
            qint64 position = 0;
            {
                // New lists go to the end. MAX over an empty table is NULL, so COALESCE gives -1
                // and the first position is 0; with a highest sort_order of 4 the next is 5.
                // Running this inside the transaction ties the number to the insert that uses it.
                Statement next = prepare("SELECT COALESCE(MAX(sort_order),-1)+1 FROM favorite_lists;");
                if (next.step() != SQLITE_ROW) {
                    throwSqlite(DatabaseError::Stage::execute);
                }
                position = next.int64(0);
            }
            // The list and all its first members share this time, so favoritePaths later returns
            // these members by path, not in the order they were passed in.
            const QDateTime time = now();
            {
                Statement insert = prepare("INSERT INTO favorite_lists(name,created_at,sort_order) VALUES(?,?,?);");
                insert.bindText(1, name);
                insert.bindDouble(2, secondsSince1970(time));
                insert.bindInt64(3, position);
                checkDone(insert.step());
            }
            // Must be read before the member inserts below, since a later insert on the same
            // connection can replace the last rowid.
            const qint64 id = sqlite3_last_insert_rowid(handle_.get());
            // The input may name a path twice. OR IGNORE skips the repeat instead of failing the
            // whole creation.
            Statement member =
                prepare("INSERT OR IGNORE INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?);");
            for (const QString& path : paths) {
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the reset has to come before the binds on each pass.
                member.reset();
                member.clearBindings();
                member.bindInt64(1, id);
                member.bindText(2, path);
                member.bindDouble(3, secondsSince1970(time));
                checkDone(member.step());
            }
            return FavoriteList{id, name, time, position};
        });
    });
}

// An id that matches no list changes no rows and still ends normally, so the caller gets no error
// for it.
void Database::renameFavoriteList(qint64 id, const QString& name) {
    queue_.sync([&] {
        Statement statement = prepare("UPDATE favorite_lists SET name=? WHERE id=?;");
        statement.bindText(1, name);
        statement.bindInt64(2, id);
        checkDone(statement.step());
    });
}

// Deleting an id that does not exist is not an error either, so a repeated delete is harmless.
void Database::deleteFavoriteList(qint64 id) {
    queue_.sync([&] {
        Statement statement = prepare("DELETE FROM favorite_lists WHERE id=?;");
        statement.bindInt64(1, id);
        checkDone(statement.step());
    });
}

// Oldest additions come first, and paths added at the same time are ordered by path. An unknown
// list gives an empty result, the same as a list without members.
QStringList Database::favoritePaths(qint64 listID) {
    return queue_.syncResult([&] {
        Statement statement = prepare("SELECT path FROM favorite_list_items WHERE list_id=? ORDER BY added_at,path;");
        statement.bindInt64(1, listID);
        QStringList paths;
        int result = statement.step();
        while (result == SQLITE_ROW) {
            if (!statement.isNull(0)) {
                paths.append(statement.text(0));
            }
            result = statement.step();
        }
        // The loop also stops on an error, so this check keeps a partial list from being returned
        // as a full one.
        checkDone(result);
        return paths;
    });
}

// Clearing and refilling share one transaction, so a failed insert does not leave the list half
// replaced. An empty set simply empties the list. Paths that were already members get a new
// added_at too, so the former order of addition is lost and the list reads back by path.
void Database::replaceFavoritePaths(qint64 listID, const QSet<QString>& paths) {
    queue_.sync([&] {
        inTransaction(*this, [&] {
            {
                Statement clear = prepare("DELETE FROM favorite_list_items WHERE list_id=?;");
                clear.bindInt64(1, listID);
                checkDone(clear.step());
            }
            const double time = secondsSince1970(now());
            // No conflict clause is needed: the rows of this list were just deleted and the input
            // is a set, so a path cannot occur twice.
            Statement insert = prepare("INSERT INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?);");
            for (const QString& path : sortedUnique(QStringList(paths.begin(), paths.end()))) {
                insert.reset();
                insert.clearBindings();
                insert.bindInt64(1, listID);
                insert.bindText(2, path);
                insert.bindDouble(3, time);
                checkDone(insert.step());
            }
        });
    });
}

// Both directions can be repeated. Adding a path that is already a member keeps its first
// added_at, and with it its place in favoritePaths; removing an absent path deletes nothing.
void Database::setFavorite(bool favorite, const QString& path, qint64 listID) {
    queue_.sync([&] {
        if (favorite) {
            Statement insert = prepare(
                "INSERT INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?) "
                "ON CONFLICT(list_id,path) DO NOTHING;");
            insert.bindInt64(1, listID);
            insert.bindText(2, path);
            insert.bindDouble(3, secondsSince1970(now()));
            checkDone(insert.step());
        } else {
            Statement remove = prepare("DELETE FROM favorite_list_items WHERE list_id=? AND path=?;");
            remove.bindInt64(1, listID);
            remove.bindText(2, path);
            checkDone(remove.step());
        }
    });
}

void Database::addFavorites(const QStringList& paths, qint64 listID) {
    // Duplicates are removed before the queue is entered, and an empty input returns without
    // opening a transaction.
    const QStringList unique = sortedUnique(paths);
    if (unique.isEmpty()) {
        return;
    }
    queue_.sync([&] {
        inTransaction(*this, [&] {
            Statement insert = prepare(
                "INSERT INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,?) "
                "ON CONFLICT(list_id,path) DO NOTHING;");
            // One time serves the whole batch, so the new members sort among themselves by path.
            // Existing members keep their older time through DO NOTHING.
            const double time = secondsSince1970(now());
            for (const QString& path : unique) {
                insert.reset();
                insert.clearBindings();
                insert.bindInt64(1, listID);
                insert.bindText(2, path);
                insert.bindDouble(3, time);
                checkDone(insert.step());
            }
        });
    });
}

// Recents hold one row per path with its latest use, while the count only grows here. In the first
// upsert, excluded is the row that failed to insert, so used_at takes the new time.
void Database::markUsed(const QString& path) {
    queue_.sync([&] {
        const double time = secondsSince1970(now());
        {
            Statement recent = prepare(
                "INSERT INTO recents(path,used_at) VALUES(?,?) "
                "ON CONFLICT(path) DO UPDATE SET used_at=excluded.used_at;");
            recent.bindText(1, path);
            recent.bindDouble(2, time);
            checkDone(recent.step());
        }
        // The first use inserts a count of 1; a second use hits the conflict and turns it into 2.
        Statement count = prepare(
            "INSERT INTO usage_counts(path,use_count) VALUES(?,1) "
            "ON CONFLICT(path) DO UPDATE SET use_count=use_count+1;");
        count.bindText(1, path);
        checkDone(count.step());
    });
}

// Keeps the newest entries and leaves usage_counts alone. With five recents and keeping = 3, the
// two oldest go. Zero makes the subquery empty and so deletes every row, while SQLite treats a
// negative LIMIT as no limit, which deletes nothing.
void Database::trimRecents(qint64 keeping) {
    queue_.sync([&] {
        // The count is bound rather than written into the SQL text.
        Statement trim = prepare(
            "DELETE FROM recents WHERE path NOT IN (SELECT path FROM recents ORDER BY used_at DESC LIMIT ?);");
        trim.bindInt64(1, keeping);
        checkDone(trim.step());
    });
}

}  // namespace lumeret
