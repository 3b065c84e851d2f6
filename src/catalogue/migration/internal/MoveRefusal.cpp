/*
 * Turns a failed file operation, or a state the migration will not touch, into a MigrationError
 * sentence that names what is in the way and what the user can do. A NativeError enters through
 * fromFileSystem, which reduces it to an errno and passes it to the mount point text, to
 * accessRefusal or to the system's own words. The other builders are given a finding and mostly
 * just phrase it; accessRefusal and notAFolder look at the disk again for owner, rights or link
 * target. Nothing here changes a file.
 */
#include "catalogue/migration/internal/MoveRefusal.h"

#include "platform/UserAccount.h"
#include "platform/text/Quoting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>


namespace lumeret::MoveRefusal {

namespace {

// Ends the messages below. It starts with a comma, so the text before it must stop without a full
// stop.
const QString again = QStringLiteral(", then open Lumeret again.");

// The errno behind a file-system error; 0 when it came from elsewhere.
int errnoOf(const NativeError& error) {
    // Looks one level down at most: a POSIX error wrapped twice gives 0 and is later told by its
    // message instead of its number.
    if (error.domain() == NativeError::posixDomain) {
        return int(error.code());
    }
    const auto& cause = error.underlying();
    return cause && cause->domain() == NativeError::posixDomain ? int(cause->code()) : 0;
}

// The errno of this user's access to a folder or file (0 when allowed), judged with the identity the
// file operations use.
int accessError(const QString& item, int mode) {
    // errno is read in the same expression, directly after the failed call, before another system
    // call can overwrite it.
    return ::faccessat(AT_FDCWD, QFile::encodeName(item).constData(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// That identity: the effective user, unless this thread took another for its file operations.
uid_t fileSystemUser() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

// The errors that ownership, rights or a remount explain. 0 and errors such as ENOENT fall
// outside, so accessRefusal gives nullopt for an item that is missing as well as for one that may
// be used.
bool isAccessRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

QString participle(Step step) {
    switch (step) {
    case Step::read:
        return QStringLiteral("read");
    case Step::write:
        return QStringLiteral("written");
    case Step::move:
        return QStringLiteral("moved");
    case Step::remove:
        return QStringLiteral("removed");
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a new Step lacks its word.
    return {};
}

}  // namespace

std::optional<MigrationError> accessRefusal(const QString& item, int mode, const QString& giveBack) {
    const int refused = accessError(item, mode);
    if (!isAccessRefusal(refused)) {
        return std::nullopt;
    }
    struct stat info {};
    // lstat looks at the item itself, so a symbolic link is called a file even when it leads to a
    // folder. When lstat fails, info stays zeroed and would name user 0 as the owner, hence the
    // check of known before the owner is used.
    const bool known = ::lstat(QFile::encodeName(item).constData(), &info) == 0;
    const QString named = (known && S_ISDIR(info.st_mode) ? QStringLiteral("The folder ") : QStringLiteral("The file ")) +
                          quotedName(item);
    if (refused == EROFS) {
        return MigrationError(named + QStringLiteral(" is on a read-only file system. Remount that file system read-write") +
                              again);
    }
    // A folder this user may not enter can be neither read nor written in.
    const int enter = mode & X_OK;
    // Asks again for each right alone to learn which one is lacking. With R_OK | W_OK | X_OK on a
    // folder of mode 0500 that this user owns, reading is allowed and writing is not, so the
    // message speaks of writing only.
    const bool reading = (mode & R_OK) && accessError(item, R_OK | enter) != 0;
    const bool writing = (mode & W_OK) && accessError(item, W_OK | enter) != 0;
    // fileSystemUser passes setfsuid an invalid id, which changes nothing and returns the identity
    // in force.
    if (known && info.st_uid != fileSystemUser()) {
        const QString use = reading && writing ? QStringLiteral("read and write it")
                            : writing          ? QStringLiteral("write to it")
                                               : QStringLiteral("read it");
        // "$USER" stays unexpanded in the text: the user's shell fills it in before sudo runs, so
        // it names that user and not root.
        return MigrationError(named + QStringLiteral(" belongs to another user (") + UserAccount::name(info.st_uid) +
                              QStringLiteral("), so Lumeret cannot ") + use +
                              QStringLiteral(". Give it back to your user with ") +
                              quotedCommand(QStringLiteral("sudo chown -R \"$USER\":"), giveBack) + again);
    }
    const QString rights = reading && writing ? QStringLiteral("read and write")
                           : writing          ? QStringLiteral("write")
                                              : QStringLiteral("read");
    // This local hides the function participle for the rest of the body; it is needed because
    // "read and write" becomes "read and written" here.
    const QString participle = reading && writing ? QStringLiteral("read and written") : writing ? QStringLiteral("written")
                                                                                                   : QStringLiteral("read");
    return MigrationError(named + QStringLiteral(" cannot be ") + participle + QStringLiteral(". Give your user ") + rights +
                          QStringLiteral(" access to it") + again);
}

MigrationError mountPoint(const QString& folder) {
    return MigrationError(quotedName(folder) + QStringLiteral(" cannot be moved because it is a mount point. Copy its "
                                                             "contents into a plain folder, unmount it and put that "
                                                             "folder in its place") +
                          again);
}

MigrationError mountedInTheWay(const QString& folder, const QString& previous) {
    return MigrationError(QStringLiteral("The folder ") + quotedName(folder) +
                          QStringLiteral(" is a mount point, so Lumeret cannot move it out of the way of the previous "
                                         "index folder ") +
                          quotedName(previous) + QStringLiteral(". Unmount it") + again);
}

// The caller must already know that this is no plain folder: whatever lstat does not show to be a
// link, even an item it cannot examine, is reported as not a folder.
MigrationError notAFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat info {};
    const bool link = ::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode);
    const QString previous = QStringLiteral("The previous index folder ") + quotedName(folder);
    if (!link) {
        return MigrationError(previous + QStringLiteral(" is not a folder. It was retained. Move it elsewhere") + again);
    }
    // readlink writes no terminating zero, so the returned length cuts the buffer; a failure (-1)
    // leaves an empty name.
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.constData(), target.data(), size_t(target.size()));
    target.resize(length > 0 ? qsizetype(length) : 0);
    // Where it leads, read from the link's own folder.
    const QString leadsTo = QDir::cleanPath(QFileInfo(folder).absoluteDir().absoluteFilePath(QFile::decodeName(target)));
    struct stat led {};
    // stat follows the link, unlike lstat above, so it fails when the target is gone, the links
    // form a loop or a folder on the way may not be entered.
    const QString missing = ::stat(name.constData(), &led) != 0 ? QStringLiteral(", which cannot be reached") : QString();
    return MigrationError(previous + QStringLiteral(" is a symbolic link to ") + quotedName(leadsTo) + missing +
                          QStringLiteral(". It was retained. Replace the link with the folder it leads to") + again);
}

MigrationError twoEarlierFolders(const QString& first, const QString& second) {
    return MigrationError(QStringLiteral("Two previous index folders exist, ") + quotedName(first) + QStringLiteral(" and ") +
                          quotedName(second) +
                          QStringLiteral(", and Lumeret takes over only one. Both were retained. Rename or move the one "
                                         "Lumeret should not take over") +
                          again);
}

// The -wal file can hold committed rows that the index file itself lacks, so the two must be moved
// together.
MigrationError twoIndexes(const QString& folder, const QString& earlierName, const QString& ourName) {
    return MigrationError(QStringLiteral("The previous index folder ") + quotedName(folder) +
                          QStringLiteral(" holds two indexes, ") + quotedName(earlierName) + QStringLiteral(" and ") +
                          quotedName(ourName) +
                          QStringLiteral(", and Lumeret takes over only one. Both were retained. Move the one Lumeret "
                                         "should not take over, with its -wal and -shm files, out of that folder") +
                          again);
}

MigrationError temporaryFolderRefused(const QString& temporary, int error, const QString& current) {
    const QString cannotTell = QStringLiteral("Lumeret cannot tell whether the Lumeret folder ") + quotedName(current) +
                               QStringLiteral(" holds your work: the temporary folder ") + quotedName(temporary);
    // A used-up quota (EDQUOT) reads as full too, since freeing space helps in both cases.
    if (error == ENOSPC || error == EDQUOT) {
        return MigrationError(cannotTell + QStringLiteral(" is full. Nothing was moved. Free space there") + again);
    }
    if (error == EROFS) {
        return MigrationError(cannotTell + QStringLiteral(" is on a read-only file system. Nothing was moved. Remount that "
                                                         "file system read-write") +
                              again);
    }
    // Every other code ends here and is told as missing write access, which fits EACCES and EPERM,
    // the remaining values TemporaryFolderRefused lists.
    return MigrationError(cannotTell + QStringLiteral(" cannot be written. Nothing was moved. Give your user write access "
                                                     "to it") +
                          again);
}

// The order matters: a busy move is a mount point, a refused access is traced to a folder, and
// what neither explains falls through to the general sentence.
MigrationError fromFileSystem(const NativeError& error, Step step, const QString& path, const QStringList& folders) {
    const int code = errnoOf(error);
    if (code == EBUSY && step == Step::move) {
        return mountPoint(path);
    }
    if (isAccessRefusal(code)) {
        // The system does not say which folder refused; the first the step needs that refuses this user is.
        const int mode = step == Step::read ? R_OK | X_OK : W_OK | X_OK;
        for (const QString& folder : folders) {
            // The folder is also its own giveBack, so the suggested chown covers it and what it
            // holds. If no folder refuses this user, the loop ends and the general sentence names
            // path.
            if (std::optional<MigrationError> refusal = accessRefusal(folder, mode, folder)) {
                return *refusal;
            }
        }
    }
    // Uses the saved code, because the access checks above may have changed errno. Without a code
    // the error's message serves, or what() when that is empty.
    const QString reason = code != 0 ? QString::fromLocal8Bit(std::strerror(code))
                                     : (error.message().isEmpty() ? QString::fromUtf8(error.what()) : error.message());
    return MigrationError(quotedName(path) + QStringLiteral(" cannot be ") + participle(step) + QStringLiteral(": ") +
                          reason + QStringLiteral(". Mend that") + again);
}

}  // namespace lumeret::MoveRefusal
