#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

namespace lumeret {

// Our stand-in for a security-scoped folder bookmark: the folder's absolute path with the device and
// inode it had when the bookmark was made. Linux has no sandbox to open, so access needs no call;
// the bookmark only tells whether the folder at that path is still the one that was chosen.
namespace FolderBookmark {

// Bookmark data for an existing folder; nothing when the path is not a folder.
std::optional<QByteArray> create(const std::filesystem::path& folder);

struct Resolution {
    std::filesystem::path folder;
    bool stale = false;  // a different folder now has that path: make a fresh bookmark
};

// The folder of bookmark data; nothing when the data is not a bookmark or no folder has its path.
std::optional<Resolution> resolve(const QByteArray& data);

}  // namespace FolderBookmark
}  // namespace lumeret
