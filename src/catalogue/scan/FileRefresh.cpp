/*
 * Lists the folder that holds a path and returns the regular files whose names pass the filters,
 * with their size and modification time. Names are tested first, so only those that could match
 * cost a file system lookup.
 */
#include "catalogue/scan/FileRefresh.h"

#include "diagnostics/Diagnostics.h"
#include "catalogue/CatalogueFailure.h"
#include "catalogue/scan/internal/FileNames.h"
#include "platform/NativeError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumeret::FileRefresh {

std::vector<Candidate> siblings(const QString& path, const QSet<QString>& extensions) {
    const std::filesystem::path folder = std::filesystem::path(path.toStdString()).parent_path();
    std::vector<Candidate> candidates;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        // Saved at once, because building the strings and exceptions below may overwrite errno.
        const int error = errno;
        Diagnostics::failure(
            QStringLiteral("file_refresh_failed"),
            std::make_exception_ptr(CatalogueFailure(std::nullopt, DiagnosticArea::library, DiagnosticStage::enumerate,
                                                     {}, QStringLiteral("The folder could not be listed."),
                                                     std::make_exception_ptr(NativeError::fileRead(error)))),
            QStringLiteral("Refresh file"),
            {{QStringLiteral("stage"), QStringLiteral("enumerate")},
             {QStringLiteral("area"), QStringLiteral("library")},
             {QStringLiteral("path"), path}});
        return candidates;
    }
    // Belongs to listing, so closedir releases it and it must not be closed separately. Lookups
    // relative to it stay in the folder that was opened, even if its path is renamed meanwhile.
    const int folderDescriptor = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (FileNames::isHidden(name) || !FileNames::isStorable(name) ||
            !extensions.contains(FileNames::lowerExtension(name))) {
            continue;
        }
        struct stat info {};
        // A symbolic link is examined itself, not its target, so it fails S_ISREG and is left out,
        // as is a subfolder with an audio extension.
        if (::fstatat(folderDescriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // Seconds and nanoseconds are merged into one double: 10 s and 500000000 ns give 10.5.
        candidates.push_back(Candidate{folder / std::string(name), static_cast<qint64>(info.st_size),
                                       static_cast<double>(info.st_mtim.tv_sec) +
                                           static_cast<double>(info.st_mtim.tv_nsec) / 1e9});
    }
    ::closedir(listing);
    return candidates;
}

}  // namespace lumeret::FileRefresh
