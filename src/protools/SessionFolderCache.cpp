/*
 * Answers where the session's folder is, from memory when the session name matches and the folder
 * still exists, otherwise by running the caller's query. The lock covers only access to the entry,
 * never the query or the existence test, so slow calls do not block readers and two threads may
 * query at once.
 */
#include "protools/SessionFolderCache.h"

#include <chrono>
#include <system_error>

namespace lumeret {

std::optional<SessionFolderCache::Entry> SessionFolderCache::entry() const {
    std::lock_guard guard(lock_);
    return entry_;
}

bool SessionFolderCache::isDirectory(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

SessionFolderCache::Resolution SessionFolderCache::resolve(const std::optional<QString>& sessionName,
                                                           int hostMajorVersion, bool forceQuery, const Query& query,
                                                           const Exists& exists) {
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    bool invalidated = false;
    std::optional<Entry> remembered = entry();
    if (remembered && sessionName && remembered->sessionName == *sessionName && !forceQuery) {
        if (exists(remembered->folder)) return {remembered->folder, QStringLiteral("hit"), elapsed()};
        // Reached only when the name matched but the folder is gone; a changed name or a forced
        // query is reported as "query" instead.
        invalidated = true;
    }
    if (invalidated) {
        std::lock_guard guard(lock_);
        entry_.reset();
    }
    std::filesystem::path folder;
    try {
        folder = query();
    } catch (...) {
        std::lock_guard guard(lock_);
        entry_.reset();
        throw;
    }
    // An unnamed session or a folder that does not exist is still returned, but not remembered.
    if (sessionName && !sessionName->isEmpty() && exists(folder)) {
        std::lock_guard guard(lock_);
        entry_ = Entry{*sessionName, hostMajorVersion, folder};
    }
    return {folder, invalidated ? QStringLiteral("invalidated") : QStringLiteral("query"), elapsed()};
}

}  // namespace lumeret
