#include "protools/engine/SpotStaging.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/Storage.h"
#include "platform/WorkerPool.h"
#include "protools/PTSLService.h"
#include "spot/SpotCancellation.h"
#include "transfer/PTSLError.h"
#include "transfer/destination/ProToolsName.h"
#include "transfer/destination/SpotDeliveryMedia.h"

#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace lumeret {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms ownerOnlyFolder = fs::perms::owner_all;
constexpr fs::perms ownerOnlyFile = fs::perms::owner_read | fs::perms::owner_write;

fs::path cachesFolder() { return fs::path(Storage::directory(Storage::Directory::caches).toStdString()); }

// The root must be a real folder of this user; a link or another owner's folder is refused, since
// every staged copy would land where someone else can read or swap it.
void prepareRoot(const fs::path& root) {
    std::error_code code;
    fs::create_directories(root, code);
    if (code) throw fs::filesystem_error("cannot create the staging folder", root, code);
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0)
        throw fs::filesystem_error("cannot read the staging folder", root, std::error_code(errno, std::generic_category()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw fs::filesystem_error("the staging folder is not a private folder of this user", root,
                                   std::make_error_code(std::errc::permission_denied));
    fs::permissions(root, ownerOnlyFolder, fs::perm_options::replace);
}

bool olderThan(const fs::path& entry, std::chrono::seconds maxAge) {
    std::error_code code;
    const auto written = fs::last_write_time(entry, code);
    if (code) return false;
    return fs::file_time_type::clock::now() - written > maxAge;
}

int sweepChildren(const fs::path& folder, std::chrono::seconds maxAge, const QString& prefix = {}) {
    int removed = 0;
    std::error_code code;
    fs::directory_iterator it(folder, code);
    if (code) return 0;
    for (const auto& entry : it) {
        std::error_code ignored;
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
        if (!prefix.isEmpty() && !QString::fromStdString(entry.path().filename().string()).startsWith(prefix)) continue;
        // The temporary folder is shared: another user's container of the same name is not ours to take.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (!olderThan(entry.path(), maxAge)) continue;
        if (fs::remove_all(entry.path(), ignored) > 0 && !ignored) ++removed;
    }
    return removed;
}

}  // namespace

namespace PTSLSpotStaging {

fs::path defaultStagingRoot() { return cachesFolder() / stagingFolderName.toStdString(); }

StagedMedia stageForProTools(const fs::path& file, const std::optional<QString>& filenameOverride,
                             const fs::path& root) {
    prepareRoot(root);
    const fs::path container = root / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    fs::create_directory(container);
    fs::permissions(container, ownerOnlyFolder, fs::perm_options::replace);
    try {
        const QString name = ProToolsName::sanitizedFilename(
            filenameOverride ? *filenameOverride : QString::fromStdString(file.filename().string()));
        const fs::path staged = container / name.toStdString();
        SpotDeliveryMedia::cloneOrCopy(file, staged);
        SpotDeliveryMedia::stamp(staged);
        fs::permissions(staged, ownerOnlyFile, fs::perm_options::replace);
        return StagedMedia{staged, container};
    } catch (...) {
        const QString description = describeError(std::current_exception());
        std::error_code ignored;
        fs::remove_all(container, ignored);
        throw PTSLError::execution(
            QStringLiteral("Pro Tools could not read the original audio and Lumeret could not prepare a "
                           "permission-safe copy: ") +
            description);
    }
}

bool shouldRemoveRejectedMedia(const std::exception_ptr& error) {
    if (SpotCancellation::isCancellation(error)) return false;
    if (DiagnosticErrorRecord::capture(error, QString()).reason == DiagnosticReason::processTimeout) return false;
    if (PTSLService::isUnconfirmedHostOutcome(error)) return false;
    return true;
}

SweepLocations defaultSweepLocations() {
    const fs::path caches = cachesFolder();
    return SweepLocations{caches / stagingFolderName.toStdString(), caches / "SessionConform", caches / "SpotImportPlan",
                          fs::temp_directory_path()};
}

int sweepAbandonedTemporaries(const SweepLocations& locations, std::chrono::seconds maxAge) {
    try {
        return sweepChildren(locations.stagingRoot, maxAge) + sweepChildren(locations.conformRoot, maxAge) +
               sweepChildren(locations.importRoot, maxAge) +
               sweepChildren(locations.temporaryRoot, maxAge, QStringLiteral("lumeret-mp3-"));
    } catch (...) {
        return 0;
    }
}

void sweepAbandonedTemporariesAtLaunch() {
    WorkerPool::shared().post([] {
        try {
            sweepAbandonedTemporaries(defaultSweepLocations());
        } catch (...) {
        }
    });
}

}  // namespace PTSLSpotStaging

void SpotTemporaries::finish(bool keep) const {
    if (keep) return;
    for (const auto* folder : {&conformFolder, &mp3Container, &dispatchStaging, &retryStaging}) {
        if (!*folder) continue;
        std::error_code ignored;
        fs::remove_all(**folder, ignored);
    }
}

}  // namespace lumeret
