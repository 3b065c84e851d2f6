#include "app/LaunchRefusal.h"

#include "app/AppState.h"
#include "catalogue/DatabaseError.h"
#include "diagnostics/taxonomy/ClassifiedError.h"
#include "platform/text/Quoting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret::LaunchRefusal {

namespace {

// The errno of a refused access (0 when allowed), judged with this process's effective identity, as
// the catalogue's own opens and writes are.
int accessError(const QString& path, int mode) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0 ? 0 : errno;
}


// What to do about a refused access: rights, except on a file system mounted read-only.
QString refused(int error, const QString& cannot, const QString& rights) {
    if (error == EROFS) {
        return cannot + QStringLiteral(": it is on a read-only file system. Remount that file system read-write, then open Lumeret again.");
    }
    return cannot + QStringLiteral(". Give your user ") + rights + QStringLiteral(" access to it, then open Lumeret again.");
}

std::optional<QString> folderProblem(const QString& folder) {
    const FolderPlace place(folder);
    if (place.exists()) {
        if (!place.isFolder()) {
            if (!place.isLink()) {
                return QStringLiteral("Lumeret cannot use its data folder ") + quotedName(folder) +
                       QStringLiteral(": something else has its name. Move that elsewhere, then open Lumeret again.");
            }
            return QStringLiteral("Lumeret cannot use its data folder ") + quotedName(folder) + QStringLiteral(": it is ") +
                   place.whatItIs() + QStringLiteral(". ") + place.whatToDo() + QStringLiteral(", then open Lumeret again.");
        }
        const int error = accessError(folder, W_OK | X_OK);
        if (error == 0) return std::nullopt;
        return refused(error, QStringLiteral("Lumeret cannot write to its data folder ") + place.named(), QStringLiteral("write"));
    }
    // Not made: the nearest folder above it that exists refused, or is none.
    const FolderPlace above(FolderPlace::nearestExisting(QFileInfo(folder).absolutePath()));
    const QString cannotCreate = QStringLiteral("Lumeret cannot create its data folder ") + quotedName(folder) + QStringLiteral(" because ");
    if (!above.isFolder()) {
        return cannotCreate + quotedName(above.path()) + QStringLiteral(" is ") + above.whatItIs() + QStringLiteral(". ") +
               above.whatToDo() + QStringLiteral(", then open Lumeret again.");
    }
    const int error = accessError(above.path(), W_OK | X_OK);
    if (error == 0) return std::nullopt;
    return refused(error, cannotCreate + above.named() + QStringLiteral(" cannot be written"), QStringLiteral("write"));
}

// The catalogue file, judged where it leads: one kept on another disk and linked back is the user's
// catalogue still, so a link whose disk is away is named as such, never as no sound index.
std::optional<QString> catalogueProblem(const QString& catalogue, bool notADatabase) {
    const Place place(catalogue);
    if (!place.exists()) return std::nullopt;
    // Not being let through on the way is a matter of rights, as for the file itself.
    if (const int unfollowed = place.unfollowed(); place.isLink() && unfollowed != 0 && unfollowed != EACCES) {
        const QString cannot = QStringLiteral("Lumeret cannot open its sound index ") + quotedName(catalogue) +
                               QStringLiteral(": it is ") + place.linkDescribed() + QStringLiteral(". ");
        if (unfollowed == ENOENT) return cannot + QStringLiteral("Mount the disk that holds it, then open Lumeret again.");
        return cannot + QStringLiteral("Mend that, then open Lumeret again.");
    }
    if (notADatabase || (place.unfollowed() == 0 && !place.isFile())) {
        return place.named() +
               QStringLiteral(" is not a sound index. Move it elsewhere, then open Lumeret again to start a new, empty index.");
    }
    // SQLite says no more than that it cannot open a file this user may not read and write.
    if (const int error = accessError(catalogue, R_OK | W_OK); error != 0) {
        return refused(error, QStringLiteral("Lumeret cannot read and write its sound index ") + place.named(),
                       QStringLiteral("read and write"));
    }
    // Nor that it cannot make the index's journal beside the file it opens: for an index kept elsewhere
    // and linked back, in the folder the link leads to, whatever the rights on the data folder.
    const QString leadsTo = QFileInfo(catalogue).canonicalFilePath();
    if (leadsTo.isEmpty()) return std::nullopt;
    const QString folder = QFileInfo(leadsTo).absolutePath();
    const int error = accessError(folder, W_OK | X_OK);
    if (error == 0) return std::nullopt;
    return refused(error,
                   QStringLiteral("Lumeret cannot write beside its sound index ") + place.named() +
                       QStringLiteral(" in the folder ") + quotedName(folder),
                   QStringLiteral("write"));
}

}  // namespace

Place::Place(const QString& path) : path_(path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0) return;
    exists_ = true;
    struct stat led {};
    const bool followed = ::stat(name.constData(), &led) == 0;
    if (!followed) unfollowed_ = errno;
    if (S_ISLNK(own.st_mode)) {
        if (followed) {
            char* resolved = ::realpath(name.constData(), nullptr);
            if (resolved) link_ = QFile::decodeName(resolved);
            std::free(resolved);
        }
        if (link_.isEmpty()) {
            // Where it would lead: its text, read from its own folder.
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(name.constData(), target.data(), size_t(target.size()));
            target.resize(length > 0 ? qsizetype(length) : 0);
            link_ = QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(QFile::decodeName(target)));
        }
    }
    if (followed) led_ = led.st_mode & S_IFMT;
    owner_ = (followed ? led : own).st_uid;
}

QString Place::named() const {
    if (!isLink()) return quotedName(path_);
    return quotedName(path_) + QStringLiteral(" (a symbolic link to ") + quotedName(link_) + QLatin1Char(')');
}

QString Place::linkDescribed() const {
    const QString link = QStringLiteral("a symbolic link to ") + quotedName(link_);
    if (unfollowed_ == 0) return link;
    if (unfollowed_ == ENOENT) return link + QStringLiteral(", which does not exist");
    return link + QStringLiteral(", which cannot be followed: ") + QString::fromLocal8Bit(std::strerror(unfollowed_));
}

QString FolderPlace::whatItIs() const {
    if (!isLink()) return QStringLiteral("not a folder");
    if (unfollowed_ == 0) return linkDescribed() + QStringLiteral(", which is not a folder");
    return linkDescribed();
}

QString FolderPlace::whatToDo() const {
    if (!isLink()) return QStringLiteral("Move that elsewhere");
    // Removing a link leaves what it leads to as it is.
    const QString remove = quotedCommand(QStringLiteral("rm"), path_);
    if (unfollowed_ == ENOENT) return QStringLiteral("Make the folder it leads to, or remove the link with ") + remove;
    return QStringLiteral("Remove the link with ") + remove;
}

QString FolderPlace::nearestExisting(const QString& path) {
    QString found = path;
    struct stat info {};
    while (::lstat(QFile::encodeName(found).constData(), &info) != 0 && found != QDir::rootPath()) {
        found = QFileInfo(found).absolutePath();
    }
    return found;
}

std::optional<QString> explain(const std::exception_ptr& error, const QString& dataFolder) {
    bool notADatabase = false;
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& failure) {
        // The catalogue's own sentences (a newer version's index) already say what to do.
        if (failure.kind() != DatabaseError::Kind::sqlite) return failure.userMessage();
        notADatabase = failure.code() == SQLITE_NOTADB;
    } catch (...) {
    }
    if (dataFolder.isEmpty()) return std::nullopt;
    if (auto problem = folderProblem(dataFolder)) return problem;
    return catalogueProblem(QDir(dataFolder).filePath(AppState::databaseFileName), notADatabase);
}

}  // namespace lumeret::LaunchRefusal
