#pragma once

#include <QString>
#include <QStringList>

namespace lumeret {

// Where the sounds of an imported index point. Besides the catalogue's own check (sounds outside
// their declared library folders), a sound counts as sensitive when its path has a hidden component
// (a name that starts with ".", such as the home folder's ".ssh" or ".config") or lies in a system
// folder (/bin, /boot, /dev, /etc, /lib…, /proc, /root, /run, /sbin, /srv, /sys, /usr, /var) — even
// inside a library that the index declares there. Either needs the user's confirmation.
namespace IndexLocations {

inline constexpr int exampleLimit = 5;

struct Review {
    qint64 sensitiveCount = 0;
    QStringList examples;  // the first exampleLimit sensitive paths, in file order
};

bool isSensitive(const QString& path);
// Reads the sounds' paths of a validated copy. Throws DatabaseError when it cannot be read.
Review review(const QString& validatedCopy);

}  // namespace IndexLocations
}  // namespace lumeret
