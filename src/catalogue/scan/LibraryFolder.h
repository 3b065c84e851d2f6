#pragma once

#include "catalogue/CatalogueFailure.h"

#include <QString>

#include <sys/types.h>

#include <functional>

namespace lumeret {

// Whether a library folder is there to be scanned, the one rule behind the scan (at its start and
// after its batches), the catalogue's online flags, the sidebar and the player. On Linux an unmounted
// drive or network share leaves its mount point behind as an empty folder, so existing is not enough:
// a scan that took such a folder for the library would delete every row of it.
class LibraryFolder {
public:
    enum class State {
        available,
        missing,     // nothing at the path, or not a folder
        unmounted,   // on a mount point /etc/fstab names, with nothing mounted on it
        unreadable,  // its listing fails (permission refused, an I/O error, a stale network handle), or
                     // it lists entries of which none can be looked up (a folder of mode 644)
        emptied,     // no visible entry (a lost+found aside) while the library holds rows
        replaced,    // not the folder the scan started on: unmounted or swapped during the scan
    };
    struct Check {
        State state = State::available;
        int error = 0;       // what the system answered, for missing and unreadable
        QString mountPoint;  // for unmounted
        // The folder listed, while there is one: its file system and its number there.
        dev_t device = 0;
        ino_t inode = 0;

        bool available() const { return state == State::available; }
    };
    // Whether the library holds rows in the catalogue; asked only of a folder without a visible entry.
    using RowsQuestion = std::function<bool()>;

    static Check check(const QString& path, const RowsQuestion& holdsRows);
    // The rule of check for a folder already open as `descriptor` (left open, read from its start and rewound):
    // available, unreadable, or emptied when it lists nothing while the catalogue holds rows there. A
    // share mounted inside a library is judged by it as the library's own folder is.
    static Check listed(int descriptor, const RowsQuestion& holdsRows);
    // A folder that could not be opened or listed, by the errno: missing when it is gone, else unreadable.
    static Check listingFailed(int error);
    // A folder that lists visible entries, none of which answers a lookup; error: the first one's.
    static Check entriesUnreadable(int error);
    // check, and replaced when the folder found is not the one `before` found.
    static Check recheck(const QString& path, const Check& before, const RowsQuestion& holdsRows);
};

// How a scan of a library folder that is not available fails: the text names the folder and says what
// to do. Diagnostics see only the classification (no path). The same words name a share mounted inside
// the library that a scan keeps instead of reading (`inside`).
class LibraryFolderUnavailable : public CatalogueFailure {
public:
    enum class Place { library, inside };
    LibraryFolderUnavailable(const QString& path, const LibraryFolder::Check& check, Place place = Place::library);

    LibraryFolder::State state() const { return state_; }

private:
    LibraryFolder::State state_;
};

// Whether one sound's file can be looked at, for a command that acts on it: its library folder is
// available (LibraryFolder::check), and the file lies at or below no fstab mount point with nothing
// mounted on it (a share mounted inside the library folder, once it goes); else unmounted, with that
// mount point. What lies on a bare mount point is never the sound.
LibraryFolder::Check checkSoundPlace(const QString& libraryPath, const QString& soundPath,
                                     const LibraryFolder::RowsQuestion& holdsRows);

}  // namespace lumeret
