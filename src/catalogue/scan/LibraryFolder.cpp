/*
 * Judges whether a folder can stand for the sounds the catalogue holds, and words the failure when
 * it cannot. The check asks the mount table first, then opens the folder and looks for one visible
 * entry that answers a lookup. A recheck repeats this and compares the folder's device and inode
 * with the earlier result. The errno or mount point travels in the result beside the state,
 * because the failure text is built from them later.
 */
#include "catalogue/scan/LibraryFolder.h"

#include "catalogue/scan/internal/FileNames.h"
#include "platform/MountTable.h"
#include "platform/NativeError.h"
#include "platform/text/Quoting.h"

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumeret {

namespace {

// Device and inode stay 0 in such a result, so it cannot serve as an identity to compare with.
LibraryFolder::Check failed(LibraryFolder::State state, int error = 0) {
    LibraryFolder::Check result;
    result.state = state;
    result.error = error;
    return result;
}

QString message(const QString& path, const LibraryFolder::Check& check, LibraryFolderUnavailable::Place place) {
    const bool inside = place == LibraryFolderUnavailable::Place::inside;
    const QString folder = inside ? QStringLiteral("The folder ") + quotedName(path) + QStringLiteral(" in the library")
                                  : QStringLiteral("The library folder ") + quotedName(path);
    const QString mount = QStringLiteral(" Mount the drive or network share that holds it, then rescan the library.");
    // Removing the library would drop every other folder's sounds too.
    const QString remove =
        inside ? QString() : QStringLiteral(" To empty the library instead, remove it from the sidebar.");
    // The path is cleaned before it is compared with the mount point, so "/mnt/fx/" matches
    // "/mnt/fx" and the text says "it" instead of repeating the name. The missing state leaves the
    // switch for the last sentence.
    switch (check.state) {
    case LibraryFolder::State::unmounted:
        // The mount point is named when it is a folder above the library's.
        return folder + QStringLiteral(" is not available: nothing is mounted on ") +
               (QDir::cleanPath(path) == check.mountPoint ? QStringLiteral("it") : quotedName(check.mountPoint)) +
               QStringLiteral(".") + mount + remove;
    case LibraryFolder::State::unreadable:
        return folder + QStringLiteral(" cannot be read (") + QString::fromLocal8Bit(std::strerror(check.error)) +
               QStringLiteral(").") +
               QStringLiteral(" Check that its drive or network share is mounted and that you may read the folder,"
                              " then rescan the library.") +
               remove;
    case LibraryFolder::State::emptied:
        return folder + QStringLiteral(" is empty, but the library holds sounds: its drive or network share may not be"
                                       " mounted.") +
               mount + remove;
    case LibraryFolder::State::replaced:
        return folder + QStringLiteral(" was unmounted or replaced during the scan. Nothing was removed from the library.") +
               mount + remove;
    case LibraryFolder::State::missing:
    case LibraryFolder::State::available:
        break;
    }
    return folder + QStringLiteral(" is not there.") + mount + remove;
}

}  // namespace

LibraryFolder::Check LibraryFolder::check(const QString& path, const RowsQuestion& holdsRows) {
    // Asked before opening, because a bare mount point opens and lists like an ordinary empty
    // folder, and would pass as available when the library holds no rows.
    if (const std::optional<QString> point = MountTable::current().unmountedMountPoint(path)) {
        Check result = failed(State::unmounted);
        result.mountPoint = *point;
        return result;
    }
    const QByteArray bytes = path.toUtf8();
    // O_DIRECTORY makes a plain file at the path fail with ENOTDIR, which listingFailed turns into
    // missing.
    const int descriptor = ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return listingFailed(errno);
    }
    // Works on a duplicate, so this descriptor is still open afterwards and has to be closed here.
    const Check result = listed(descriptor, holdsRows);
    ::close(descriptor);
    return result;
}

LibraryFolder::Check LibraryFolder::listed(int descriptor, const RowsQuestion& holdsRows) {
    // Read from the start through a copy of the descriptor, rewound after for the caller's own listing.
    // (Reopening "." would need the right to enter the folder, which listing it does not.)
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return listingFailed(errno);
    }
    // Runs on each return below. A duplicated descriptor shares its file offset with the source,
    // so reading the copy moves the caller's position too.
    struct Rewind {
        int descriptor;
        ~Rewind() { ::lseek(descriptor, 0, SEEK_SET); }
    } rewind{descriptor};
    ::lseek(own, 0, SEEK_SET);
    // On success the stream owns the copy and closedir closes it; on failure the copy still has to
    // be closed here, after errno is saved.
    DIR* listing = ::fdopendir(own);
    if (!listing) {
        const int error = errno;
        ::close(own);
        return listingFailed(error);
    }
    Check result;
    struct stat info {};
    // The identity that recheck compares. The failure returns below build a fresh Check and do not
    // carry it.
    if (::fstat(own, &info) == 0) {
        result.device = info.st_dev;
        result.inode = info.st_ino;
    }
    // Names alone are not enough: a folder that can be read but not entered (mode 644) lists them and
    // answers for none, and a scan would find no file in it. Normally the first entry answers.
    bool answered = false;
    int entryError = 0;
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and changes errno only on an
        // error. It is cleared on each pass because a failed lookup in the previous one leaves it
        // set.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            error = errno;
            break;
        }
        if (FileNames::isHidden(entry->d_name)) {  // also "." and ".."
            continue;
        }
        // A file system as it is made holds its lost+found and nothing else: no sound of anyone's.
        if (std::strcmp(entry->d_name, "lost+found") == 0) {
            continue;
        }
        struct stat entryInfo {};
        // One answer settles the question, so a large folder is not read through. A symbolic link
        // counts even when its target is gone.
        if (::fstatat(own, entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) == 0) {
            answered = true;
            break;
        }
        // Keeps the first failure: EACCES followed by EIO is reported as EACCES.
        if (entryError == 0) {
            entryError = errno;
        }
    }
    ::closedir(listing);
    // Comes before the emptiness test: a listing that broke off says nothing about the names not
    // yet read, so it must not end as emptied.
    if (error != 0) {
        return listingFailed(error);
    }
    if (!answered && entryError != 0) {
        return entriesUnreadable(entryError);
    }
    // Without an answer here, no visible entry was seen, since failed lookups returned above. The
    // rows question comes last so that it is put only for such a folder; if it is unset or says
    // no, the folder stays available.
    if (!answered && holdsRows && holdsRows()) {
        result.state = State::emptied;
    }
    return result;
}

// ENOENT and ENOTDIR give missing; others, such as EACCES or EIO, give unreadable. The errno is
// kept either way.
LibraryFolder::Check LibraryFolder::listingFailed(int error) {
    return failed(error == ENOENT || error == ENOTDIR ? State::missing : State::unreadable, error);
}

LibraryFolder::Check LibraryFolder::entriesUnreadable(int error) { return failed(State::unreadable, error); }

LibraryFolder::Check LibraryFolder::recheck(const QString& path, const Check& before, const RowsQuestion& holdsRows) {
    Check now = check(path, holdsRows);
    // Only these two states carry an identity. The others keep their own, more exact reason
    // instead of becoming replaced.
    const bool listed = now.state == State::available || now.state == State::emptied;
    if (listed && (now.device != before.device || now.inode != before.inode)) {
        now.state = State::replaced;
    }
    return now;
}

// The errno becomes an underlying error for unreadable only; missing has one too, but passes none.
LibraryFolderUnavailable::LibraryFolderUnavailable(const QString& path, const LibraryFolder::Check& check, Place place)
    : CatalogueFailure(DiagnosticReason::unknownReason, DiagnosticArea::scan, DiagnosticStage::enumerate,
                       {{QStringLiteral("available"), QStringLiteral("false")},
                        {QStringLiteral("evidence"), QStringLiteral("unknown")}},
                       message(path, check, place),
                       check.state == LibraryFolder::State::unreadable
                           ? std::make_exception_ptr(NativeError::fileRead(check.error))
                           : nullptr),
      state_(check.state) {}

LibraryFolder::Check checkSoundPlace(const QString& libraryPath, const QString& soundPath,
                                     const LibraryFolder::RowsQuestion& holdsRows) {
    // Judged first, so a failure of the library folder is the one reported when both places are
    // unavailable.
    LibraryFolder::Check folder = LibraryFolder::check(libraryPath, holdsRows);
    if (!folder.available()) {
        return folder;
    }
    // With the library at /lib and an unmounted share at /lib/fx, the folder passes above, yet
    // /lib/fx/a.wav gives unmounted with /lib/fx.
    if (const std::optional<QString> point = MountTable::current().unmountedMountPoint(soundPath)) {
        LibraryFolder::Check result = failed(LibraryFolder::State::unmounted);
        result.mountPoint = *point;
        return result;
    }
    return folder;
}

}  // namespace lumeret
