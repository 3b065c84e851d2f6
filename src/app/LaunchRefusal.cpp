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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret::LaunchRefusal {

namespace {

std::optional<struct stat> entryStatus(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return info;
}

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
    if (const auto info = entryStatus(folder)) {
        if (!S_ISDIR(info->st_mode)) {
            return QStringLiteral("Lumeret cannot use its data folder ") + quotedName(folder) +
                   QStringLiteral(": something else has its name. Move that elsewhere, then open Lumeret again.");
        }
        const int error = accessError(folder, W_OK | X_OK);
        if (error == 0) return std::nullopt;
        return refused(error, QStringLiteral("Lumeret cannot write to its data folder ") + quotedName(folder), QStringLiteral("write"));
    }
    // Not made: the nearest folder above it that exists refused.
    QString above = QFileInfo(folder).absolutePath();
    while (!entryStatus(above) && above != QDir::rootPath()) above = QFileInfo(above).absolutePath();
    const int error = accessError(above, W_OK | X_OK);
    if (error == 0) return std::nullopt;
    return refused(error,
                   QStringLiteral("Lumeret cannot create its data folder ") + quotedName(folder) + QStringLiteral(" because ") +
                       quotedName(above) + QStringLiteral(" cannot be written"),
                   QStringLiteral("write"));
}

// A catalogue file this user may not read and write: SQLite says no more than that it cannot open it.
std::optional<QString> catalogueAccessProblem(const QString& catalogue) {
    const int error = accessError(catalogue, R_OK | W_OK);
    if (error == 0) return std::nullopt;
    return refused(error, QStringLiteral("Lumeret cannot read and write its sound index ") + quotedName(catalogue),
                   QStringLiteral("read and write"));
}

}  // namespace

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
    const QString catalogue = QDir(dataFolder).filePath(AppState::databaseFileName);
    const auto info = entryStatus(catalogue);
    if (notADatabase || (info && !S_ISREG(info->st_mode))) {
        return quotedName(catalogue) +
               QStringLiteral(" is not a sound index. Move it elsewhere, then open Lumeret again to start a new, empty index.");
    }
    if (info) return catalogueAccessProblem(catalogue);
    return std::nullopt;
}

}  // namespace lumeret::LaunchRefusal
