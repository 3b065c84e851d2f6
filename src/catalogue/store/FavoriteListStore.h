#pragma once

#include "catalogue/model/FavoriteList.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace lumeret {

class Database;

// Sound lists, recents and use counts, all by absolute path. Each call runs in one block on the
// database queue.
class FavoriteListStore {
public:
    explicit FavoriteListStore(Database& database) : database_(database) {}

    std::vector<FavoriteList> favoriteLists();
    FavoriteList createFavoriteList(const QString& name, const QStringList& paths);
    void renameFavoriteList(qint64 id, const QString& name);
    void deleteFavoriteList(qint64 id);
    QStringList favoritePaths(qint64 listID);
    void replaceFavoritePaths(qint64 listID, const QSet<QString>& paths);
    void setFavorite(bool favorite, const QString& path, qint64 listID);
    void addFavorites(const QStringList& paths, qint64 listID);
    void markUsed(const QString& path);
    void trimRecents(qint64 keeping);

private:
    Database& database_;
};

}  // namespace lumeret
