#include "app/LaunchRefusal.h"

#include "app/AppState.h"
#include "catalogue/DatabaseError.h"
#include "diagnostics/taxonomy/ClassifiedError.h"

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

// Judged with this process's effective identity, as the catalogue's own writes are.
bool writableFolder(const QString& path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

QString quoted(const QString& path) { return QStringLiteral("\u201C") + path + QStringLiteral("\u201D"); }

std::optional<QString> folderProblem(const QString& folder) {
    if (const auto info = entryStatus(folder)) {
        if (!S_ISDIR(info->st_mode)) {
            return QStringLiteral("Lumeret cannot use its data folder ") + quoted(folder) +
                   QStringLiteral(": something else has its name. Move that elsewhere, then open Lumeret again.");
        }
        if (writableFolder(folder)) return std::nullopt;
        return QStringLiteral("Lumeret cannot write to its data folder ") + quoted(folder) +
               QStringLiteral(". Give your user write access to it, then open Lumeret again.");
    }
    // Not made: the nearest folder above it that exists refused.
    QString above = QFileInfo(folder).absolutePath();
    while (!entryStatus(above) && above != QDir::rootPath()) above = QFileInfo(above).absolutePath();
    if (writableFolder(above)) return std::nullopt;
    return QStringLiteral("Lumeret cannot create its data folder ") + quoted(folder) + QStringLiteral(" because ") +
           quoted(above) + QStringLiteral(" cannot be written. Give your user write access to it, then open Lumeret again.");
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
        return quoted(catalogue) +
               QStringLiteral(" is not a sound index. Move it elsewhere, then open Lumeret again to start a new, empty index.");
    }
    return std::nullopt;
}

}  // namespace lumeret::LaunchRefusal
