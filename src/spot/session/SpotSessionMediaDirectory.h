#pragma once

#include <QDateTime>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeret {

class SerialQueue;

// The Pro Tools service's one memory of the session's "Audio Files" folder, keyed by session name
// only. A caller that knows the session name gets the remembered folder at once and may have it
// confirmed in the background while its spot goes on, joining that confirmation before it publishes
// media. The cache never asks Pro Tools itself: every resolution brings its query.
class SpotSessionMediaDirectory {
public:
    struct Entry {
        QString sessionName;  // trimmed, never empty
        int hostMajorVersion = 0;  // recorded, not compared
        std::filesystem::path audioFilesDirectory;
        QDateTime storedAt;  // recorded, not consulted
    };

    enum class Source { hit, query, invalidated };
    static QString rawValue(Source source);
    static std::optional<Source> source(const QString& rawValue);

    class Verification;

    struct Resolution {
        std::filesystem::path directory;
        Source source = Source::query;
        double durationMs = 0;
        // Only for a hit resolved with confirmation.
        std::shared_ptr<Verification> verification;
    };

    using Query = std::function<std::filesystem::path()>;
    using Exists = std::function<bool(const std::filesystem::path&)>;

    SpotSessionMediaDirectory();
    ~SpotSessionMediaDirectory();
    SpotSessionMediaDirectory(const SpotSessionMediaDirectory&) = delete;
    SpotSessionMediaDirectory& operator=(const SpotSessionMediaDirectory&) = delete;

    // The session's folder from memory, or from `query` (run with no lock held). A miss empties the
    // cache first, so a failed query (its error passes through) never leaves the old folder behind; a
    // named session's answer is remembered when the folder exists. With verifyOnHit a hit also starts
    // the same query in the background. The query must own what it captures: it may outlive the call.
    Resolution resolve(const std::optional<QString>& sessionName, int hostMajorVersion, bool verifyOnHit,
                       bool forceQuery, Query query, Exists directoryExists = isDirectory);

    std::optional<Entry> entry() const;
    // Session-path lookups started through this cache: misses and background confirmations.
    int queries() const;

    // True for an existing folder; false for a file, a missing path or any failure.
    static bool isDirectory(const std::filesystem::path& url);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> confirmations_;
};

// The background confirmation of one hit.
class SpotSessionMediaDirectory::Verification {
public:
    struct Joined {
        std::optional<std::filesystem::path> directory;
        bool changed = false;  // Pro Tools reported another folder than the remembered one
        double waitMs = 0;     // only the first join waits
        bool alreadyJoined = false;
    };

    // Waits for the background lookup (the first call) and corrects the cache when the folder moved;
    // later calls return the same outcome at once.
    Joined join();

    const QString& sessionName() const { return sessionName_; }
    const std::filesystem::path& cachedDirectory() const { return cachedDirectory_; }
    int hostMajorVersion() const { return hostMajorVersion_; }

    struct Box;
    Verification(QString sessionName, std::filesystem::path cachedDirectory, int hostMajorVersion,
                 std::shared_ptr<State> owner, Exists directoryExists, std::shared_ptr<Box> box);
    ~Verification();

private:
    QString sessionName_;
    std::filesystem::path cachedDirectory_;
    int hostMajorVersion_;
    std::shared_ptr<State> owner_;
    Exists directoryExists_;
    std::shared_ptr<Box> box_;
    std::mutex joinLock_;
    std::optional<Joined> result_;
};

}  // namespace lumeret
