#pragma once

#include <QDateTime>
#include <QString>

namespace lumeret {

// One user sound list; names are unique without regard to letter case.
struct FavoriteList {
    qint64 id = 0;
    QString name;
    QDateTime createdAt;
    qint64 sortOrder = 0;

    friend bool operator==(const FavoriteList& a, const FavoriteList& b);
    friend bool operator!=(const FavoriteList& a, const FavoriteList& b) { return !(a == b); }
};

}  // namespace lumeret
