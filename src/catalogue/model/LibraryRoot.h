#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace lumeret {

// One library folder.
struct LibraryRoot {
    qint64 id = 0;
    QString name;
    QString path;  // absolute; unique among libraries
    bool isOnline = true;
    std::optional<QDateTime> lastScan;  // end of the last completed scan
    std::optional<qint64> groupID;
    qint64 sortOrder = 0;  // within its group, or among the ungrouped libraries

    friend bool operator==(const LibraryRoot& a, const LibraryRoot& b);
    friend bool operator!=(const LibraryRoot& a, const LibraryRoot& b) { return !(a == b); }
};

}  // namespace lumeret
