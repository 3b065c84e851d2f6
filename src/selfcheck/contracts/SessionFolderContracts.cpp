/*
 * Checks how the Audio Files folder of a session is remembered: when the host is asked for it,
 * when the remembered answer is reused, and how a query running in parallel corrects a stale one.
 * Query functions made here stand in for the host, and their shared state is locked because a
 * query may run on another thread. Each contract keeps one owner object through a series of calls,
 * and each expected source and query count builds on the calls before it, so their order matters.
 * The last contract also checks the route table, including which routes rely on that shared
 * folder.
 */
#include "protools/engine/SpotDispatch.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/FileBytes.h"
#include "spot/routes/SpotRouteRegistry.h"
#include "spot/session/SpotSessionMediaDirectory.h"
#include "spot/timing/SpotBenchmarkLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace lumeret::SpotContractsSelfCheck {

namespace {

using Source = SpotSessionMediaDirectory::Source;

// Stands in for the host's session-path request: always the same folder.
SpotSessionMediaDirectory::Resolution resolveFixed(SpotSessionMediaDirectory& owner, const QString& session,
                                                   const std::filesystem::path& folder,
                                                   SpotSessionMediaDirectory::Exists exists) {
    // The first false asks for no parallel verification; sessionDirectoryVerification passes true
    // there to get one. The folder is captured by value, so the query does not depend on the
    // caller's path staying alive.
    return owner.resolve(session, 2026, false, false, [folder] { return folder; }, std::move(exists));
}

// These two replace the folder test, so made-up paths can count as present or deleted without
// touching the disk.
bool always(const std::filesystem::path&) { return true; }
bool never(const std::filesystem::path&) { return false; }

// What the scripted host reports, shared with the background verification that may outlive a call.
struct ScriptedHost {
    // Guards all the other fields, which the contract and a background query may use at the same
    // time.
    std::mutex lock;
    std::filesystem::path path;
    // Raised when a query starts, before its delay, so a query still waiting is already counted.
    int queries = 0;
    std::chrono::milliseconds delay {0};
    // When the last answer came, on the clock the join measures its wait with.
    std::optional<std::chrono::steady_clock::time_point> answeredAt;
};

// The returned query holds its own shared pointer, which keeps the scripted host alive even if a
// background thread finishes after the contract has left.
SpotSessionMediaDirectory::Query countingQuery(const std::shared_ptr<ScriptedHost>& host) {
    return [host] {
        std::chrono::milliseconds delay;
        std::filesystem::path path;
        {
            // Path and delay are copied under the lock and the sleep happens without it, so the
            // contract can still read or change the host meanwhile. The answer is fixed here: a
            // path set during the sleep affects only later queries.
            std::lock_guard guard(host->lock);
            ++host->queries;
            delay = host->delay;
            path = host->path;
        }
        std::this_thread::sleep_for(delay);
        std::lock_guard guard(host->lock);
        // Stamped before the answer is returned, so a join that waited for this answer cannot end
        // earlier than this time.
        host->answeredAt = std::chrono::steady_clock::now();
        return path;
    };
}

// Keeps fractions of a millisecond, which matter when the result bounds a short wait, and is
// negative when `to` comes before `from`.
double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// Follows one owner through four calls whose running query count is 1, 1, 2 and 3: first use, same
// name, new name, missing folder.
void sessionDirectoryOwner() {
    SpotSessionMediaDirectory owner;
    const std::filesystem::path film = "/Sessions/Film/Audio Files";

    auto first = resolveFixed(owner, QStringLiteral("Film"), film, always);
    check(first.source != Source::hit && owner.queries() == 1, QStringLiteral("the first operation asks Pro Tools once"));
    auto again = resolveFixed(owner, QStringLiteral("Film"), film, always);
    check(again.source == Source::hit && owner.queries() == 1,
          QStringLiteral("the same session name is a hit with no Pro Tools query"));
    // The folder is the same as before, so the changed name alone has to cause the new query.
    auto other = resolveFixed(owner, QStringLiteral("Other"), film, always);
    check(other.source == Source::invalidated && owner.queries() == 2,
          QStringLiteral("a different session name invalidates and queries exactly once"));
    // The name is unchanged this time; only the folder test now says no, which must be enough to
    // discard the remembered entry.
    auto deleted = resolveFixed(owner, QStringLiteral("Other"), film, never);
    check(deleted.source == Source::invalidated && owner.queries() == 3,
          QStringLiteral("a deleted folder invalidates and queries exactly once"));
}

// Shows that a hit answers at once from memory while a parallel query checks it, and that joining
// this query corrects the owner or confirms the folder. A second owner then takes the same
// correction through the engine's own join.
void sessionDirectoryVerification() {
    const TemporaryFolder root = temporaryDirectory(QStringLiteral("session-verify"));
    const std::filesystem::path base = localPath(root.path());
    const std::filesystem::path film = base / "Film" / "Audio Files";
    const std::filesystem::path filmCopy = base / "Film Copy" / "Audio Files";
    std::filesystem::create_directories(film);
    std::filesystem::create_directories(filmCopy);
    // Tests the real disk, and both folders exist, so a change of folder can come only from the
    // host's answer and not from a missing directory.
    const auto exists = [](const std::filesystem::path& url) { return SpotSessionMediaDirectory::isDirectory(url); };

    auto host = std::make_shared<ScriptedHost>();
    host->path = film;
    const auto counting = countingQuery(host);
    // Call this before the resolve whose query should see the values. Path and delay change under
    // one lock, so a query never reads a mix of old and new.
    const auto setHost = [&](const std::filesystem::path& path, std::chrono::milliseconds delay) {
        std::lock_guard guard(host->lock);
        host->path = path;
        host->delay = delay;
        host->answeredAt.reset();  // only an answer to the next query counts
    };

    SpotSessionMediaDirectory a;
    auto first = a.resolve(QStringLiteral("Film"), 2026, false, false, counting, exists);
    check(first.source == Source::query, QStringLiteral("the first resolution is a foreground query with nothing to join"));

    setHost(filmCopy, std::chrono::milliseconds(0));
    // The host already names the copy, yet the result must still be the old folder: the correction
    // becomes visible only through the join.
    auto hit = a.resolve(QStringLiteral("Film"), 2026, true, false, counting, exists);
    check(hit.source == Source::hit && hit.directory == film,
          QStringLiteral("a hit returns the remembered folder before joining verification"));
    // Throws here if there is nothing to join, before the next step dereferences the pointer.
    check(hit.verification != nullptr, QStringLiteral("a verified hit must expose the parallel query"));

    const auto moved = hit.verification->join();
    check(moved.changed && moved.directory == filmCopy,
          QStringLiteral("the same session name at another path invalidates and moves the folder"));
    int hostQueries = 0;
    {
        std::lock_guard guard(host->lock);
        hostQueries = host->queries;
    }
    const auto entry = a.entry();
    // Two host calls are expected, the foreground one and the parallel one. The join above has
    // returned, so the second has been counted by now.
    check(hostQueries == 2 && entry && entry->audioFilesDirectory == filmCopy,
          QStringLiteral("the owner remembers the corrected name+path identity"));
    check(a.queries() == 2, QStringLiteral("the parallel verification is counted as one GetSessionPath attempt"));

    // The background answer comes late on purpose, so the first join has something to wait for.
    setHost(filmCopy, std::chrono::milliseconds(50));
    auto second = a.resolve(QStringLiteral("Film"), 2026, true, false, counting, exists);
    check(second.source == Source::hit && second.verification != nullptr,
          QStringLiteral("a second verified hit must expose the parallel query"));

    // The times are taken right outside the join call, so they span at least the wait it measures
    // itself.
    const auto joinStarted = std::chrono::steady_clock::now();
    const auto kept = second.verification->join();
    const auto joinEnded = std::chrono::steady_clock::now();
    check(second.directory == filmCopy && !kept.changed && kept.directory == filmCopy,
          QStringLiteral("the same session name at the same path keeps the remembered folder"));

    // Joining again must be harmless: it is marked as already joined and reports a wait of exactly
    // 0, so the same wait is not counted twice.
    const auto rejoined = second.verification->join();
    // All on the one clock the join measures with: the wait it reports lies inside the join call, and
    // the call returned only after the late answer came. A preemption anywhere only lengthens the call,
    // so it cannot fail this; nor is a least wait required, since the thread may be held up before the
    // join starts its own clock, after the answer has come.
    std::optional<std::chrono::steady_clock::time_point> answeredAt;
    {
        std::lock_guard guard(host->lock);
        answeredAt = host->answeredAt;
    }
    // If the call took 52 ms, a reported wait of 50 passes and one of 60 fails. NaN and infinity
    // are rejected first, and answeredAt is tested before it is dereferenced.
    const bool waitMeasured = std::isfinite(kept.waitMs) && kept.waitMs >= 0 &&
                              kept.waitMs <= millisecondsBetween(joinStarted, joinEnded) && answeredAt &&
                              *answeredAt <= joinEnded;
    check(waitMeasured && !kept.alreadyJoined && rejoined.alreadyJoined && rejoined.waitMs == 0,
          QStringLiteral("only the first join reports the residual wait"));

    // A fresh host and a fresh owner, so nothing remembered or counted above can influence this
    // part.
    auto hostB = std::make_shared<ScriptedHost>();
    hostB->path = film;
    const SpotSessionMediaDirectory::Query plain = [hostB] {
        std::lock_guard guard(hostB->lock);
        return hostB->path;
    };
    SpotSessionMediaDirectory b;
    // Fills the owner's memory with the old folder; without this call the next resolve would have
    // no entry to hit.
    b.resolve(QStringLiteral("Film"), 2026, false, false, plain, exists);
    {
        std::lock_guard guard(hostB->lock);
        hostB->path = filmCopy;
    }
    auto bHit = b.resolve(QStringLiteral("Film"), 2026, true, false, plain, exists);

    // Declared before the log, whose callback captures them by reference, so they are destroyed
    // after it.
    std::vector<SpotBenchmarkLog::Phase> phases;
    std::mutex phasesLock;
    // The context starts with the outdated folder, so the corrected one can reach the result only
    // through the join.
    PTSLSpotContext context = modernContext(film);
    context.sessionDirectoryVerification = bHit.source == Source::hit ? bHit.verification : nullptr;
    SpotBenchmarkLog::OperationLog log(SpotBenchmarkLog::Operation::currentTrack, std::nullopt,
                                       [&](const QString&, std::optional<SpotBenchmarkLog::Phase> phase) {
                                           // Entries without a phase are skipped, since only the
                                           // phases are examined later.
                                           if (phase) {
                                               std::lock_guard guard(phasesLock);
                                               phases.push_back(*phase);
                                           }
                                       });
    const PTSLSpotContext joined = PTSLSpotDispatch::joinedSessionDirectory(context, &log);
    check(joined.sessionAudioFilesDirectory == filmCopy,
          QStringLiteral("the production join publishes in the corrected session folder"));
    std::lock_guard guard(phasesLock);
    check(std::find(phases.begin(), phases.end(), SpotBenchmarkLog::Phase::sessionDirectoryVerify) != phases.end(),
          QStringLiteral("the join emits the separate session_dir_verify phase"));
}

// Fixes the shape of the route table, then resolves the folder once per sharing route to show that
// a single host query serves them all.
void routeRegistry() {
    const auto& routes = SpotRouteRegistry::routes();
    QStringList expected;
    for (int i = 1; i <= 14; ++i) {
        expected << QStringLiteral("R%1").arg(i);
    }
    QStringList ids;
    for (const auto& route : routes) {
        ids << route.id;
    }
    // Compares ordered lists, so a missing, repeated or moved route fails. The fixed indexes
    // further down depend on this order and length.
    check(ids == expected, QStringLiteral("the registry lists exactly R1...R14"));

    for (const auto& route : routes) {
        check(!route.entryPoint.isEmpty() && !route.materialOwner.isEmpty() && !route.importOwner.isEmpty() &&
                  !route.cleanupOwner.isEmpty() && !route.contractTests.isEmpty(),
              route.id + QStringLiteral(" declares every owner and at least one contract test"));
    }

    // Holds pointers into the route table, which the `routes` reference keeps valid for the whole
    // contract.
    std::vector<const SpotRouteRegistry::Route*> shared;
    for (const auto& route : routes) {
        if (route.sessionDirectory == SpotRouteRegistry::SessionDirectoryOwner::sharedOwner) {
            shared.push_back(&route);
        }
    }
    check(shared.size() == 12, QStringLiteral("twelve routes use the shared session-directory owner"));
    // Indexes 12 and 13 are R13 and R14. With the twelve sharing routes they account for all
    // fourteen.
    check(routes[12].sessionDirectory == SpotRouteRegistry::SessionDirectoryOwner::notRequired &&
              routes[13].sessionDirectory == SpotRouteRegistry::SessionDirectoryOwner::notRequired,
          QStringLiteral("preview and Reaper do not claim a Pro Tools session folder"));

    SpotSessionMediaDirectory owner;
    const std::filesystem::path folder = "/Sessions/Shared/Audio Files";
    // The first pass asks the host and the other eleven are hits, because name and folder stay the
    // same.
    for (size_t i = 0; i < shared.size(); ++i) {
        resolveFixed(owner, QStringLiteral("Film"), folder, always);
    }
    check(owner.queries() == 1, QStringLiteral("all shared routes reuse one session query"));
    const auto again = resolveFixed(owner, QStringLiteral("Film"), folder, always);
    check(again.source == Source::hit && owner.queries() == 1,
          QStringLiteral("the second route operation is a zero-query hit"));
}

}  // namespace lumeret::SpotContractsSelfCheck
