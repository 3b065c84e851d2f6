/*
 * Remembers the audio folder of one session, so a repeated request for the same name need not wait
 * for the host query. resolve() answers from memory, or from memory with a confirming query on a
 * serial queue, or drops the entry and queries on the calling thread. The confirming case hands
 * back a Verification, whose join() waits for the queued answer and corrects the entry. The entry
 * lives in a shared State, so a Verification can outlive the object that made it.
 */
#include "spot/session/SpotSessionMediaDirectory.h"

#include "platform/SerialQueue.h"

#include <chrono>
#include <semaphore>
#include <system_error>

namespace lumeret {

// The lock guards both fields. queries goes up just before a query is started, direct or
// confirming, so failed ones count too.
struct SpotSessionMediaDirectory::State {
    std::mutex lock;
    std::optional<Entry> entry;
    int queries = 0;
};

// Carries one answer from the queue to join(). The semaphore starts at 0 and is released once per
// box; an empty directory then means the query threw.
struct SpotSessionMediaDirectory::Verification::Box {
    std::mutex lock;
    std::optional<std::filesystem::path> directory;
    std::counting_semaphore<> ended{0};
};

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    // Divides as a double, so fractions survive: 1,500,000 ns gives 1.5.
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) / 1'000'000.0;
}

// "." and ".." resolved and no trailing separator, as a standardised file URL compares.
std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // "/a/b/../c/" normalises to "/a/c/", which has no file name, so its parent "/a/c" is
    // returned; the root stays as it is. Only the text is worked on, and links are not followed.
    if (normal.has_filename() || normal == normal.root_path()) return normal;
    return normal.parent_path();
}

}  // namespace

QString SpotSessionMediaDirectory::rawValue(Source source) {
    switch (source) {
    case Source::hit: return QStringLiteral("hit");
    case Source::query: return QStringLiteral("query");
    case Source::invalidated: return QStringLiteral("invalidated");
    }
    return {};
}

std::optional<SpotSessionMediaDirectory::Source> SpotSessionMediaDirectory::source(const QString& rawValue) {
    for (const auto candidate : {Source::hit, Source::query, Source::invalidated}) {
        if (rawValue == SpotSessionMediaDirectory::rawValue(candidate)) return candidate;
    }
    return std::nullopt;
}

SpotSessionMediaDirectory::SpotSessionMediaDirectory()
    : state_(std::make_shared<State>()),
      confirmations_(std::make_unique<SerialQueue>("lumeret.spot.session-folder-confirmation")) {}

SpotSessionMediaDirectory::~SpotSessionMediaDirectory() = default;

bool SpotSessionMediaDirectory::isDirectory(const std::filesystem::path& url) {
    // The error_code keeps a missing or unreachable path from throwing; it simply counts as no
    // directory.
    std::error_code error;
    return std::filesystem::is_directory(url, error) && !error;
}

std::optional<SpotSessionMediaDirectory::Entry> SpotSessionMediaDirectory::entry() const {
    std::lock_guard guard(state_->lock);
    return state_->entry;
}

int SpotSessionMediaDirectory::queries() const {
    std::lock_guard guard(state_->lock);
    return state_->queries;
}

SpotSessionMediaDirectory::Resolution SpotSessionMediaDirectory::resolve(const std::optional<QString>& sessionName,
                                                                         int hostMajorVersion, bool verifyOnHit,
                                                                         bool forceQuery, Query query,
                                                                         Exists directoryExists) {
    const auto started = Clock::now();
    // Stays empty for an absent or blank name, which then can neither hit nor be remembered. "
    // Demo " becomes "Demo".
    std::optional<QString> key;
    if (sessionName) {
        const QString trimmed = sessionName->trimmed();
        if (!trimmed.isEmpty()) key = trimmed;
    }

    Source source = Source::query;
    {
        // Held while directoryExists runs, so that callback must not call back into this object:
        // the mutex is not recursive.
        std::unique_lock guard(state_->lock);
        const std::optional<Entry> remembered = state_->entry;
        const bool hit = !forceQuery && key && remembered && remembered->sessionName == *key &&
                         directoryExists(remembered->audioFilesDirectory);
        if (hit && !verifyOnHit) {
            guard.unlock();
            return {remembered->audioFilesDirectory, Source::hit, millisecondsSince(started), nullptr};
        }
        if (hit) {
            ++state_->queries;
            guard.unlock();
            auto box = std::make_shared<Verification::Box>();
            auto verification = std::make_shared<Verification>(*key, remembered->audioFilesDirectory, hostMajorVersion,
                                                               state_, directoryExists, box);
            // The task holds the query and the box, never the verification: nobody has to join.
            confirmations_->async([query = std::move(query), box] {
                std::optional<std::filesystem::path> reported;
                try {
                    reported = query();
                } catch (...) {
                }
                {
                    std::lock_guard boxGuard(box->lock);
                    box->directory = std::move(reported);
                }
                // Released after the answer is stored, and after a failed query too, or join()
                // would wait for ever.
                box->ended.release();
            });
            return {remembered->audioFilesDirectory, Source::hit, millisecondsSince(started), std::move(verification)};
        }
        // Any remembered entry that was not used counts as invalidated, be it another session's,
        // one whose folder is gone or one bypassed by forceQuery. Plain query means the memory was
        // empty.
        source = remembered ? Source::invalidated : Source::query;
        // Dropped before the query, so a query that throws leaves nothing stale behind.
        state_->entry.reset();
        ++state_->queries;
    }

    // Runs without the lock, so a slow host does not block entry() or other callers. An exception
    // goes straight to the caller.
    const std::filesystem::path folder = query();

    {
        std::lock_guard guard(state_->lock);
        // A folder that does not exist is still returned below, but not remembered.
        if (key && directoryExists(folder)) {
            state_->entry = Entry{*key, hostMajorVersion, folder, QDateTime::currentDateTimeUtc()};
        }
    }
    return {folder, source, millisecondsSince(started), nullptr};
}

SpotSessionMediaDirectory::Verification::Verification(QString sessionName, std::filesystem::path cachedDirectory,
                                                      int hostMajorVersion, std::shared_ptr<State> owner,
                                                      Exists directoryExists, std::shared_ptr<Box> box)
    : sessionName_(std::move(sessionName)),
      cachedDirectory_(std::move(cachedDirectory)),
      hostMajorVersion_(hostMajorVersion),
      owner_(std::move(owner)),
      directoryExists_(std::move(directoryExists)),
      box_(std::move(box)) {}

SpotSessionMediaDirectory::Verification::~Verification() = default;

SpotSessionMediaDirectory::Verification::Joined SpotSessionMediaDirectory::Verification::join() {
    // Held through the whole wait, so a second caller blocks here and then gets the stored result.
    std::lock_guard joinGuard(joinLock_);
    if (result_) {
        Joined again = *result_;
        again.waitMs = 0;
        again.alreadyJoined = true;
        return again;
    }
    const auto started = Clock::now();
    // The single release allows a single acquire; the result_ check above keeps later calls from
    // getting here.
    box_->ended.acquire();
    const double waitMs = millisecondsSince(started);
    std::optional<std::filesystem::path> reported;
    {
        std::lock_guard boxGuard(box_->lock);
        reported = box_->directory;
    }

    const auto cached = standardized(cachedDirectory_);
    Joined joined;
    joined.waitMs = waitMs;
    // Compared in standardised form, so a trailing separator alone is no change.
    if (reported && standardized(*reported) != cached) {
        std::lock_guard ownerGuard(owner_->lock);
        auto& entry = owner_->entry;
        // The entry is touched only while it is still the one this check began with. A resolve()
        // in between may have stored another session or folder, which must stay.
        if (entry && entry->sessionName == sessionName_ && standardized(entry->audioFilesDirectory) == cached) {
            entry.reset();
            // The old folder is already dropped, so if the reported one does not exist, nothing is
            // remembered and the next resolve() queries again.
            if (directoryExists_(*reported))
                entry = Entry{sessionName_, hostMajorVersion_, *reported, QDateTime::currentDateTimeUtc()};
        }
        joined.directory = *reported;
        joined.changed = true;
    } else {
        // The same folder was reported, or the query failed and the cached folder stands.
        const std::filesystem::path directory = reported ? *reported : cachedDirectory_;
        std::lock_guard ownerGuard(owner_->lock);
        auto& entry = owner_->entry;
        if (entry && entry->sessionName == sessionName_ && standardized(entry->audioFilesDirectory) == cached &&
            directoryExists_(directory)) {
            entry = Entry{sessionName_, entry->hostMajorVersion, directory, QDateTime::currentDateTimeUtc()};
        }
        joined.directory = directory;
        joined.changed = false;
    }
    result_ = joined;
    return joined;
}

}  // namespace lumeret
