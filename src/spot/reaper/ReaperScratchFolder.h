#pragma once

#include "platform/FileOps.h"

#include <QString>

#include <optional>

namespace lumeret {

// The folder where scripts and result files meet. It lives in the user's caches folder and is
// private (mode 0700, owned by this user), since REAPER runs whatever script it finds named there.
// When that folder cannot be had, a fresh private folder in the temporary folder takes its place for
// the life of this object, never a fixed name that another user could create first.
class ReaperScratchFolder {
public:
    static inline const QString folderName = QStringLiteral("ReaperBridge");

    // Empty: "ReaperBridge" in the per-user caches folder.
    explicit ReaperScratchFolder(const QString& preferred = {});

    // Empty when no private folder could be had.
    const QString& path() const { return path_; }

    // Creates the folder with mode 0700 (its parents as needed), or checks an existing one: a real
    // folder, not a link, owned by this user; wider permissions are narrowed to 0700.
    static bool makePrivate(const QString& path);
    // Removes script and result files a previous run left behind (answers that came too late).
    static void removeLeftovers(const QString& path);

private:
    QString path_;
    std::optional<FileOps::PrivateTemporaryFolder> fallback_;
};

}  // namespace lumeret
