/*
 * Re-reads a sound's file, points its catalogue entry at another one, or shows it in the file
 * viewer. Refresh and relink each become a job for a pool worker, which fills an Outcome; that is
 * posted to the main thread and turned into callbacks there. Two shared objects cover the
 * teardown: the gate lends workers the database for single calls, and the token alive_ tells a
 * late answer whether the object still exists. Jobs carry copies of what they need, so only the
 * delivery touches the object itself.
 */
#include "mainwindow/files/SoundFileCommands.h"

#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "platform/MainQueue.h"
#include "platform/WorkerPool.h"
#include "platform/text/PathDisplay.h"
#include "platform/text/Quoting.h"
#include "platform/ui/FilePanelPresenter.h"
#include "platform/ui/FileViewer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QWidget>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace lumeret {

namespace fs = std::filesystem;

// The database as the workers may use it: only while the commands live. Closing waits for the calls
// under way (they are short), never for a worker stuck on a file.
struct SoundFileCommands::Gate {
    explicit Gate(Database& database) : database(&database) {}

    template <typename Call>
    bool use(Call&& call) {
        // Shared, so several workers can be inside calls at once. It is held for the whole call,
        // which keeps the pointer valid until the call returns.
        std::shared_lock lock(mutex);
        // False tells the caller that the call never ran.
        if (!database) return false;
        call(*database);
        return true;
    }
    // Once this returns, no call is running and each later use answers false. It must not be
    // reached from inside a call, since the exclusive lock would wait for that call's own shared
    // one.
    void close() {
        std::unique_lock lock(mutex);
        database = nullptr;
    }

    std::shared_mutex mutex;
    Database* database;
    // Jobs started and not yet answered, for waitForIdle.
    std::mutex countLock;
    std::condition_variable idle;
    int running = 0;
};

namespace {

// Goes through QFile's encoding, so the path has the same bytes that Qt would use to open the
// file.
fs::path filePath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// A failed look-up counts as no file instead of throwing. A folder at the path counts as present.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

SoundFileCommands::SoundFileCommands(Database& database, QWidget* window)
    : describe(&LibraryIndexer::describe), gate_(std::make_shared<Gate>(database)), window_(window) {}

SoundFileCommands::~SoundFileCommands() {
    // The token goes first, so answers already posted find it gone. This belongs on the main
    // thread, where answers are delivered; elsewhere the object could vanish between an answer's
    // check and its delivery.
    alive_.reset();
    gate_->close();
}

QString SoundFileCommands::notFoundText(const QString& filename) {
    return filename + QStringLiteral(" is not there and no single renamed match was found \u2014 use Relink\u2026");
}

QString SoundFileCommands::couldNotReadText(const QString& filename) { return QStringLiteral("Could not read ") + filename; }

QString SoundFileCommands::unavailableText(const QString& filename, const QString& libraryName,
                                           const LibraryFolder::Check& place) {
    const QString notRefreshed = filename + QStringLiteral(" was not refreshed: ");
    const QString disconnected =
        QStringLiteral("the drive or server for library ") + quotedName(libraryName) + QStringLiteral(" is disconnected");
    // Pass only a place that is not available: the default branch calls every other state
    // disconnected.
    switch (place.state) {
    case LibraryFolder::State::unmounted:
        return notRefreshed + disconnected + QStringLiteral(" (nothing is mounted on ") + quotedName(place.mountPoint) +
               QStringLiteral("). Mount it, then refresh.");
    case LibraryFolder::State::unreadable:
        return notRefreshed + QStringLiteral("the folder of library ") + quotedName(libraryName) +
               QStringLiteral(" cannot be read (") + QString::fromLocal8Bit(std::strerror(place.error)) +
               QStringLiteral("). Mount its drive or server and check that you may read the folder, then refresh.");
    default:
        return notRefreshed + disconnected + QStringLiteral(". Mount it, then refresh.");
    }
}

std::optional<QString> SoundFileCommands::unavailableStatus(const std::shared_ptr<Gate>& gate, const AudioRecord& record) {
    std::optional<LibraryRoot> library;
    // The library is copied out, so the gate is free again before the folder is looked at. A dead
    // mount then cannot hold up close().
    gate->use([&](Database& database) {
        for (const LibraryRoot& known : LibraryStore(database).libraries()) {
            if (known.id == record.libraryID) library = known;
        }
    });
    // Also reached when the gate is closed. The refresh then goes on, but relinkRow finds the gate
    // closed and writes nothing.
    if (!library) return std::nullopt;
    const LibraryFolder::Check place = checkSoundPlace(library->path, record.path, [&] {
        // Stays true when the gate is closed and the catalogue cannot be asked.
        bool holds = true;
        gate->use([&](Database& database) { holds = LibraryStore(database).holdsRows(library->id); });
        return holds;
    });
    if (place.available()) return std::nullopt;
    return unavailableText(record.filename, library->name, place);
}

// With a record of 4096 bytes modified at 100.0, a candidate of the same size at 100.4 matches,
// while one at 101.0 is a full second off and drops out. The first is then the single match.
std::optional<FileRefresh::Candidate> SoundFileCommands::renamedMatch(const AudioRecord& record,
                                                                       const std::vector<FileRefresh::Candidate>& candidates,
                                                                       const QSet<QString>& heldPaths) {
    std::optional<FileRefresh::Candidate> match;
    int matches = 0;
    for (const FileRefresh::Candidate& candidate : candidates) {
        if (candidate.fileSize != record.fileSize) continue;
        if (!(std::abs(candidate.modifiedAt - record.modifiedAt) < 1.0)) continue;
        // A held path already has an entry of its own, so it cannot be this sound under a new
        // name.
        if (heldPaths.contains(QFile::decodeName(candidate.url.c_str()))) continue;
        match = candidate;
        ++matches;
    }
    // Two matches leave open which one is the sound, so neither is taken.
    if (matches != 1) return std::nullopt;
    return match;
}

// Checks the sound's place, then its file, then the file's siblings, and rewrites the row last.
// Each early return leaves an outcome that is ready for deliver, with changed still false.
SoundFileCommands::Outcome SoundFileCommands::runRefresh(const std::shared_ptr<Gate>& gate, const Describe& describe,
                                                         const AudioRecord& record) {
    Outcome outcome;
    try {
        // Whatever lies there now is a bare mount point's or an emptied folder's, never the sound.
        if (const std::optional<QString> unavailable = unavailableStatus(gate, record)) {
            outcome.status = *unavailable;
            return outcome;
        }
    } catch (...) {
        outcome.error = std::current_exception();
        outcome.context = refreshContext;
        return outcome;
    }
    fs::path file = filePath(record.path);
    bool renamed = false;
    if (!isFile(file)) {
        // The folder is listed only when the stored path is gone, so an ordinary refresh does
        // without it.
        const std::vector<FileRefresh::Candidate> candidates = FileRefresh::siblings(record.path, LibraryIndexer::audioExtensions);
        QStringList paths;
        for (const auto& candidate : candidates) paths << QFile::decodeName(candidate.url.c_str());
        QSet<QString> held;
        if (!paths.isEmpty()) {
            try {
                gate->use([&](Database& database) {
                    const auto snapshots = ScanWriter(database).existingSnapshots(paths);
                    // The keys are those candidate paths that the catalogue already knows.
                    for (auto it = snapshots.begin(); it != snapshots.end(); ++it) held.insert(it.key());
                });
            } catch (...) {
                // Without the answer no candidate counts as held.
                held.clear();
            }
        }
        const auto match = renamedMatch(record, candidates, held);
        if (!match) {
            outcome.status = notFoundText(record.filename);
            return outcome;
        }
        file = match->url;
        renamed = true;
    }
    // The row is rewritten even when the path is the same, since size, time or other details of
    // the file may differ by now.
    const auto description =
        relinkRow(gate, describe, record, file, QFile::decodeName(file.filename().c_str()), refreshContext, outcome);
    if (!description) return outcome;
    outcome.status = (renamed ? QStringLiteral("Refreshed \u00B7 renamed to ") : QStringLiteral("Refreshed ")) +
                     description->filename;
    outcome.changed = true;
    return outcome;
}

// Describes the file and then rewrites the row found under the record's old path. It ends without
// a description in three ways: an unreadable file sets the status, a failed write sets the error
// with its context, and a closed gate leaves the outcome empty.
std::optional<IndexedAudioFile> SoundFileCommands::relinkRow(const std::shared_ptr<Gate>& gate, const Describe& describe,
                                                             const AudioRecord& record, const std::filesystem::path& file,
                                                             const QString& shownName, const QString& context,
                                                             Outcome& outcome) {
    // Runs outside the gate, as reading a file may take long. An exception from here is caught in
    // start() and reaches onError with an empty context.
    std::optional<IndexedAudioFile> description = describe(file, record.libraryID);
    if (!description) {
        outcome.status = couldNotReadText(shownName);
        return std::nullopt;
    }
    try {
        if (!gate->use([&](Database& database) { LibraryStore(database).relink(record.path, *description); })) {
            return std::nullopt;
        }
    } catch (...) {
        outcome.error = std::current_exception();
        outcome.context = context;
        return std::nullopt;
    }
    return description;
}

// Takes the chosen file as it is, with no check of the library's place and no search for a renamed
// file. The entry keeps its library ID even when the file lies elsewhere.
SoundFileCommands::Outcome SoundFileCommands::runRelink(const std::shared_ptr<Gate>& gate, const Describe& describe,
                                                        const AudioRecord& record, const QString& chosen) {
    Outcome outcome;
    if (!relinkRow(gate, describe, record, filePath(chosen), fileName(chosen), relinkContext, outcome)) return outcome;
    outcome.status = QStringLiteral("Relinked to ") + fileName(chosen);
    outcome.changed = true;
    return outcome;
}

void SoundFileCommands::start(std::function<Outcome(const std::shared_ptr<Gate>&)> work) {
    // Held weakly, so the destructor's reset ends it; a strong copy in the job would keep it
    // alive. The gate is held strongly, because the worker still needs its lock and count after
    // the object is gone.
    std::weak_ptr<bool> alive = alive_;
    const std::shared_ptr<Gate> gate = gate_;
    {
        std::lock_guard lock(gate->countLock);
        // Counted before posting, so that waitForIdle sees a job that no worker has picked up yet.
        ++gate->running;
    }
    WorkerPool::shared().post([this, alive, gate, work = std::move(work)] {
        Outcome outcome;
        // An exception that left the job here would skip the countdown below, and waitForIdle
        // would never return.
        try {
            outcome = work(gate);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Posted before the count drops, so once waitForIdle returns the answer is already in the
        // main queue.
        MainQueue::post([this, alive, outcome] {
            if (alive.lock()) deliver(outcome);
        });
        std::lock_guard lock(gate->countLock);
        --gate->running;
        gate->idle.notify_all();
    });
}

// An error is shown alone, without status or change. An empty outcome, as from a closed gate,
// calls nothing.
void SoundFileCommands::deliver(const Outcome& outcome) {
    if (outcome.error) {
        if (onError) onError(outcome.error, outcome.context);
        return;
    }
    if (!outcome.status.isEmpty() && onStatus) onStatus(outcome.status);
    if (outcome.changed && onChanged) onChanged();
}

// Blocks the calling thread and delivers nothing itself; the main queue must still run before the
// callbacks are called.
void SoundFileCommands::waitForIdle() {
    std::unique_lock lock(gate_->countLock);
    gate_->idle.wait(lock, [&] { return gate_->running == 0; });
}

void SoundFileCommands::refresh(const AudioRecord& record) {
    // Copied here on the main thread, so replacing describe later does not disturb a running
    // worker.
    const Describe how = describe;
    start([how, record](const std::shared_ptr<Gate>& gate) { return runRefresh(gate, how, record); });
}

void SoundFileCommands::relink(const AudioRecord& record, const QString& startFolder) {
    // The sheet needs a visible window to hang on; without one the command does nothing.
    if (!window_ || !window_->isVisible()) return;
    OpenPanelRequest request;
    request.title = QStringLiteral("Relink ") + record.filename;
    request.message = QStringLiteral("Choose the file this entry should point at.");
    request.prompt = QStringLiteral("Relink");
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.directory = startFolder;
    std::weak_ptr<bool> alive = alive_;
    FilePanelPresenter::shared().beginOpenSheet(request, window_, [this, alive, record](std::optional<QString> chosen) {
        // The token is tested before anything touches the object, which may have gone while the
        // sheet was open. No path means that nothing was chosen.
        if (!alive.lock() || !chosen || chosen->isEmpty()) return;
        const Describe how = describe;
        start([how, record, path = *chosen](const std::shared_ptr<Gate>& gate) { return runRelink(gate, how, record, path); });
    });
}

void SoundFileCommands::reveal(const AudioRecord& record) {
    std::weak_ptr<bool> alive = alive_;
    // The folder is worked out now and travels with the callback, which may come after the record
    // is gone.
    FileViewer::reveal(record.path, [this, alive, folder = QFileInfo(record.path).absolutePath()] {
        if (alive.lock() && onStatus) onStatus(unansweredRevealStatus(folder));
    });
}

QString SoundFileCommands::unansweredRevealStatus(const QString& folder) {
    return QStringLiteral("No file manager answered, so nothing was shown. The file is in ") + PathDisplay::path(folder) +
           QStringLiteral(".");
}

}  // namespace lumeret
