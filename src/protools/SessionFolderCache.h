#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace lumeret {

// The service's remembered "Audio Files" folder of the current session, keyed by session name.
class SessionFolderCache {
public:
    struct Entry {
        QString sessionName;
        int hostMajorVersion = 0;
        std::filesystem::path folder;
    };
    struct Resolution {
        std::filesystem::path folder;
        QString source;  // "hit", "query" or "invalidated"
        double milliseconds = 0;
    };
    using Query = std::function<std::filesystem::path()>;
    using Exists = std::function<bool(const std::filesystem::path&)>;

    std::optional<Entry> entry() const;
    // A remembered folder that still exists for this session is a hit; otherwise the query answers,
    // and a named session's answer is remembered. A failed query leaves no entry.
    Resolution resolve(const std::optional<QString>& sessionName, int hostMajorVersion, bool forceQuery,
                       const Query& query, const Exists& exists = isDirectory);
    static bool isDirectory(const std::filesystem::path& folder);

private:
    mutable std::mutex lock_;
    std::optional<Entry> entry_;
};

}  // namespace lumeret
