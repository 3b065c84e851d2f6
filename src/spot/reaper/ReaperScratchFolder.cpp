/*
 * Settles on one folder during construction and keeps its path for the object's lifetime. The
 * wanted folder is created or checked first and emptied of old files only once accepted; otherwise
 * a temporary folder is used, and if that fails too the path stays empty. Exceptions from either
 * step are caught, so callers must test the path instead.
 */
#include "spot/reaper/ReaperScratchFolder.h"

#include "platform/Storage.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace lumeret {

ReaperScratchFolder::ReaperScratchFolder(const QString& preferred) {
    QString wanted = preferred;
    if (wanted.isEmpty()) {
        try {
            wanted = QDir(Storage::directory(Storage::Directory::caches)).filePath(folderName);
        } catch (...) {
            wanted.clear();
        }
    }
    if (!wanted.isEmpty() && makePrivate(wanted)) {
        path_ = wanted;
        removeLeftovers(path_);
        return;
    }
    try {
        fallback_.emplace(".lumeret-reaper-");
        path_ = QString::fromStdString(fallback_->path().string());
    } catch (...) {
        // No folder at all: every request then fails at its script write and reports it.
        path_.clear();
    }
}

bool ReaperScratchFolder::makePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(native.toStdString()).parent_path(), ignored);
    // An existing entry is no failure yet; the checks below decide whether it can be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    // The checks and the mode change go through this one descriptor, so they concern the same
    // folder even if the path is swapped meanwhile. O_NOFOLLOW makes the open fail when the last
    // path component is a link.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool usable = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    // The mask includes the set-id and sticky bits, so 01700 is reset just as 0755 is.
    if (usable && (info.st_mode & 07777) != 0700) usable = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return usable;
}

void ReaperScratchFolder::removeLeftovers(const QString& path) {
    QDir folder(path);
    // Only names matching these patterns are removed. System also lists entries such as broken
    // links, which Files alone would leave out.
    const QStringList leftovers = folder.entryList(
        {QStringLiteral("script-*.lua"), QStringLiteral("capture-*.txt"), QStringLiteral("spot-*.txt")},
        QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : leftovers) folder.remove(name);
}

}  // namespace lumeret
