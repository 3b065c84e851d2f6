/*
 * Puts a copy of one spot's media into a folder that other accounts cannot open, and clears such
 * folders away again. Staging checks the root, makes a fresh container, then copies, stamps and
 * locks down the file and hands back both paths. Removal has two routes: SpotTemporaries::finish
 * deletes at once, and the age sweep collects what was kept. The sweep works from folder locations
 * alone, so it also finds what an earlier run left.
 */
#include "protools/engine/SpotStaging.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/FileOps.h"
#include "platform/Storage.h"
#include "platform/WorkerPool.h"
#include "protools/engine/DirectImportMaterial.h"
#include "protools/engine/SpotMediaPreparation.h"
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
    // An existing folder is no error here, even one reached through a link, so success proves
    // little about the root and the lstat below has to decide.
    std::error_code code;
    fs::create_directories(root, code);
    if (code) throw fs::filesystem_error("cannot create the staging folder", root, code);
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0)
        throw fs::filesystem_error("cannot read the staging folder", root, std::error_code(errno, std::generic_category()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw fs::filesystem_error("the staging folder is not a private folder of this user", root,
                                   std::make_error_code(std::errc::permission_denied));
    // Runs only after the checks, and narrows a root that already existed with a wider mode.
    fs::permissions(root, ownerOnlyFolder, fs::perm_options::replace);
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
    // The try starts once the container exists, so the handler has exactly one folder to remove.
    try {
        const QString name = ProToolsName::sanitizedFilename(
            filenameOverride ? *filenameOverride : QString::fromStdString(file.filename().string()));
        const fs::path staged = container / name.toStdString();
        SpotDeliveryMedia::cloneOrCopy(file, staged);
        // Stamping changes the copy, so the original keeps its own identity.
        SpotDeliveryMedia::stamp(staged);
        fs::permissions(staged, ownerOnlyFile, fs::perm_options::replace);
        return StagedMedia{staged, container};
    } catch (...) {
        // The text is taken before the cleanup, and the cleanup uses an error code, so a failed
        // removal cannot replace the error being reported.
        const QString description = describeError(std::current_exception());
        std::error_code ignored;
        fs::remove_all(container, ignored);
        throw PTSLError::execution(
            QStringLiteral("Pro Tools could not read the original audio and Lumeret could not prepare a "
                           "permission-safe copy: ") +
            description);
    }
}

// Tests for the three doubtful endings one by one; an error that matches none of them counts as a
// definite rejection, so its files can go.
bool shouldRemoveRejectedMedia(const std::exception_ptr& error) {
    if (SpotCancellation::isCancellation(error)) return false;
    if (DiagnosticErrorRecord::capture(error, QString()).reason == DiagnosticReason::processTimeout) return false;
    if (PTSLService::isUnconfirmedHostOutcome(error)) return false;
    return true;
}

SweepLocations defaultSweepLocations() {
    const fs::path caches = cachesFolder();
    return SweepLocations{caches / stagingFolderName.toStdString(),
                          caches / SpotMediaPreparation::conformFolderName.toStdString(),
                          caches / PTSLDirectImport::conformWorkFolderName.toStdString(), fs::temp_directory_path()};
}

int sweepAbandonedTemporaries(const SweepLocations& locations, std::chrono::seconds maxAge) {
    int removed = 0;
    for (const fs::path& root : {locations.stagingRoot, locations.conformRoot, locations.importRoot}) {
        // No name filter here: staging containers have random UUID names, so age has to select
        // them.
        removed += FileOps::sweepLeftovers(root, {.everyName = true, .maxAge = maxAge});
    }
    // The temporary folder is shared: only our own containers of that name, and only our own things in them.
    const std::string mp3Containers = PTSLDirectImport::mp3ContainerPrefix.toStdString();
    return removed + FileOps::sweepLeftovers(locations.temporaryRoot, {.prefix = mp3Containers, .maxAge = maxAge});
}

void sweepAbandonedTemporariesAtLaunch() {
    // Finding the temporary folder can throw too, so the locations are worked out inside the try
    // and no error leaves the job.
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
        // An unset path is skipped; a folder already gone is no error for remove_all.
        if (!*folder) continue;
        std::error_code ignored;
        fs::remove_all(**folder, ignored);
    }
}

}  // namespace lumeret
