#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lumeret {

// File operations with the guarantees the catalogue, store and renderers rely on. Failures throw
// NativeError (file-system domain wrapping the POSIX cause).
namespace FileOps {

// Writes to a temporary file beside the destination, fsyncs it, renames it into place and fsyncs the
// folder. The destination is either the old or the new content, never a mix.
void atomicWrite(const std::filesystem::path& destination, std::string_view bytes);

// Renames source to destination only when destination does not exist (renameat2 RENAME_NOREPLACE;
// link and unlink where the file system refuses that flag). Throws with EEXIST when it exists.
void renameNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination);

// The path renameNoReplace takes when the file system refuses RENAME_NOREPLACE: link() then unlink(),
// which also refuses an existing destination. Where hard links are not supported either (folders,
// some FUSE file systems) it checks and renames, which is the best those file systems allow.
// Callable directly so tests reach it on file systems that accept the flag.
void renameNoReplaceWithoutFlag(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies a file, sharing blocks (FICLONE) where the file system allows, else a byte copy. The
// destination must not exist.
void cloneOrCopy(const std::filesystem::path& source, const std::filesystem::path& destination);

// What removeTree does when an entry cannot be removed.
enum class RemovalPolicy {
    // For folders of our own: read-only folders inside are made writable, failures are skipped and
    // everything else still goes. Never throws.
    bestEffort,
    // For the user's files: permissions are left alone and the first failure throws (NativeError,
    // file write; file read when a folder cannot be listed), leaving the rest in place. A missing
    // entry is a failure too.
    strict,
};

// Removes a file, a symbolic link (never what it points to) or a folder with everything inside it,
// following no symbolic link on the way down. A path whose last part is empty, "." or ".." (and "/") is
// refused (EINVAL): callers clean their paths first if they want those resolved.
void removeTree(const std::filesystem::path& path, RemovalPolicy policy);

// Opens `folder` (never through a link) with an exclusive flock that lasts while the descriptor is
// open, so that sweepLeftovers leaves a folder still in use alone; -1 when it cannot be opened.
int holdFolder(const std::filesystem::path& folder);

// A fresh private folder (mode 0700, UUID name with the given prefix) under parent (the temporary
// folder when empty), removed with its contents when the guard is destroyed or release()d.
class PrivateTemporaryFolder {
public:
    explicit PrivateTemporaryFolder(std::string_view prefix = ".lumeret-", const std::filesystem::path& parent = {});
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(PrivateTemporaryFolder&& other) noexcept;
    PrivateTemporaryFolder& operator=(PrivateTemporaryFolder&& other) noexcept;
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder now (errors ignored); the guard then does nothing.
    void remove();

private:
    std::filesystem::path path_;
    // An exclusive flock on the folder while it is ours, so sweepLeftovers never takes it.
    int lock_ = -1;
};

// Which entries of a folder sweepLeftovers takes, besides being this user's and not held.
struct SweepRule {
    // Names that start with it. An empty prefix takes nothing, so that a missing one never empties a
    // shared folder, unless everyName says that every name is meant: for folders of this user's
    // temporaries alone.
    std::string_view prefix {};
    bool everyName = false;
    // Last changed more than this long ago; unset: last changed before this process started.
    std::optional<std::chrono::seconds> maxAge {};
};

// Removes from `folder` what runs that ended without cleaning up left there: the files and folders the
// rule takes, owned by this process's effective user and not held by a live PrivateTemporaryFolder (or
// holdFolder). Inside such a folder only this user's entries go, one by one; a folder of another user
// is never entered, and a folder that keeps something stays, with its permissions as they were.
// Symbolic links are never followed nor removed. Returns how many top entries went; never throws.
int sweepLeftovers(const std::filesystem::path& folder, const SweepRule& rule);
// The same for the entries earlier runs left whose names start with prefix.
inline int sweepLeftovers(const std::filesystem::path& folder, std::string_view prefix) {
    return sweepLeftovers(folder, SweepRule{.prefix = prefix});
}

}  // namespace FileOps
}  // namespace lumeret
