#pragma once

#include <QString>
#include <QStringList>

namespace lumeret {

// The content of a favourite-list file (JSON keys "formatVersion", "name", "paths").
struct FavoriteListArchive {
    qint64 formatVersion = 0;
    QString name;
    QStringList paths;
};

}  // namespace lumeret
