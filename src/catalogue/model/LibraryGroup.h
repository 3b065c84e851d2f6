#pragma once

#include <QString>

namespace lumeret {

// A named group of libraries in the sidebar.
struct LibraryGroup {
    qint64 id = 0;
    QString name;
    qint64 sortOrder = 0;

    friend bool operator==(const LibraryGroup& a, const LibraryGroup& b);
    friend bool operator!=(const LibraryGroup& a, const LibraryGroup& b) { return !(a == b); }
};

}  // namespace lumeret
