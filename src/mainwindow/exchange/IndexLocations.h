#pragma once

#include <QString>
#include <QStringList>

namespace lumeret {

// Where the sounds of an imported index point. Besides the catalogue's own check (sounds outside
// their declared library folders), a sound counts as sensitive when it lies in a system folder (/bin,
// /boot, /dev, /etc, /lib…, /proc, /root, /run, /sbin, /srv, /sys, /usr, /var) or has a hidden
// component (a name that starts with ".", such as ".ssh" or ".config") below a home folder (the
// user's, or any folder directly in /home) — even inside a library that the index declares there.
// Either needs the user's confirmation.
namespace IndexLocations {

inline constexpr int exampleLimit = 5;

struct Review {
    qint64 sensitiveCount = 0;
    QStringList examples;  // the first exampleLimit sensitive paths, in file order
};

bool isSensitive(const QString& path, const QString& home);
// Reads the sounds' paths of a validated copy. Throws DatabaseError when it cannot be read.
Review review(const QString& validatedCopy, const QString& home);

}  // namespace IndexLocations
}  // namespace lumeret
