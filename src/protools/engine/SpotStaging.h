#pragma once

// Permission-safe copies of spot media and the temporaries one spot leaves behind.

#include <QString>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>

namespace lumeret {

struct StagedMedia {
    std::filesystem::path file;
    std::filesystem::path container;
};

namespace PTSLSpotStaging {

// "Staging" in the per-user caches folder. Readable by this user only: the folder is private to one
// account, never a folder shared between users.
inline const QString stagingFolderName = QStringLiteral("Staging");
std::filesystem::path defaultStagingRoot();

// Copies the file into a container of its own (a new UUID-named folder inside root, which is created
// owner-only when missing) under its Pro Tools-safe name, with a fresh bext UMID for a WAV that has
// one. The container and the copy are owner-only. Throws the container's creation error unchanged;
// any later failure removes the container and throws PTSLError::execution.
StagedMedia stageForProTools(const std::filesystem::path& file, const std::optional<QString>& filenameOverride,
                             const std::filesystem::path& root);

// False after a cancellation, a process time-out or an unconfirmed host outcome: Pro Tools may still
// read those files.
bool shouldRemoveRejectedMedia(const std::exception_ptr& error);

// Where one spot's temporaries live besides the staging root.
struct SweepLocations {
    std::filesystem::path stagingRoot;
    std::filesystem::path conformRoot;   // "<caches>/SessionConform"
    std::filesystem::path importRoot;    // "<caches>/SpotImportPlan"
    std::filesystem::path temporaryRoot; // holds "lumeret-mp3-*" folders
};
SweepLocations defaultSweepLocations();

// Removes the containers that spots kept (cancelled, timed out, unconfirmed) once they are older than
// maxAge: this user's only, and inside them only this user's entries (FileOps::sweepLeftovers). Returns
// how many were removed; never throws.
int sweepAbandonedTemporaries(const SweepLocations& locations,
                              std::chrono::seconds maxAge = std::chrono::hours(24));
// The same at application start with the default locations, in the background.
void sweepAbandonedTemporariesAtLaunch();

}  // namespace PTSLSpotStaging

// The temporaries of one spot, removed at its end unless the final error says Pro Tools may still
// read them.
class SpotTemporaries {
public:
    std::optional<std::filesystem::path> conformFolder;
    std::optional<std::filesystem::path> mp3Container;
    std::optional<std::filesystem::path> dispatchStaging;
    std::optional<std::filesystem::path> retryStaging;

    // Removes each existing one in that order unless keep; removal errors are ignored.
    void finish(bool keep) const;
};

}  // namespace lumeret
