/*
 * Answers at once whether a library's folder is available, while the real test runs on a worker
 * pool. A first question queues a test; its result is posted to the main thread, stored in known_
 * and announced through onChecked. The sets of known and pending ids are touched on the main
 * thread only, whereas the atomic generation is also read by the workers to recognise outdated
 * tests.
 */
#include "mainwindow/libraries/LibraryAvailability.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/store/LibraryStore.h"
#include "diagnostics/Diagnostics.h"
#include "platform/MainQueue.h"
#include "platform/WorkerPool.h"

#include <QElapsedTimer>

namespace lumeret {

namespace {

// A catalogue that cannot answer leaves the library as its flag says.
bool folderAvailable(Database& database, const LibraryRoot& library) {
    try {
        return LibraryFolder::check(library.path, [&] { return LibraryStore(database).holdsRows(library.id); })
            .available();
    } catch (...) {
        return library.isOnline;
    }
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

LibraryAvailability::LibraryAvailability(Database& database)
    : database_(database),
      pool_(std::make_unique<WorkerPool>(QStringLiteral("lumeret.libraryCheck"), 3)) {}

// The order matters: without alive_, answers already posted return before touching a member, and
// the raised generation makes tests that have not begun return early. The pool is then released
// while the other members still exist.
LibraryAvailability::~LibraryAvailability() {
    alive_.reset();
    generation_->fetch_add(1);
    pool_.reset();
}

bool LibraryAvailability::isAvailable(const LibraryRoot& library) {
    if (const auto found = known_.constFind(library.id); found != known_.constEnd()) {
        return *found;
    }
    // A pending id starts no second test, however often the row asks.
    if (!pending_.contains(library.id)) {
        pending_.insert(library.id);
        const int started = generation_->load();
        std::weak_ptr<bool> alive = alive_;
        auto generation = generation_;
        pool_->post([this, library, started, alive, generation] {
            if (generation->load() != started) {
                return;  // invalidated before it began
            }
            QElapsedTimer timer;
            timer.start();
            const bool available = folderAvailable(database_, library);
            const double milliseconds = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            Diagnostics::library(QStringLiteral("library_availability_checked"),
                                 {{QStringLiteral("id"), QString::number(library.id)},
                                  {QStringLiteral("available"), flag(available)},
                                  {QStringLiteral("previous_available"), flag(library.isOnline)},
                                  {QStringLiteral("evidence"), QStringLiteral("observed")},
                                  {QStringLiteral("duration_ms"), QString::number(milliseconds, 'f', 3)}});
            MainQueue::post([this, alive, generation, started, id = library.id, available] {
                // A test started in generation 0 is dropped once invalidate() has made it 1. It
                // must not touch pending_ then, since the same id may already be waiting for a
                // newer test.
                if (!alive.lock() || generation->load() != started) {
                    return;
                }
                // Both containers are updated before the callback, so a row redrawn from it gets
                // the new answer from isAvailable.
                pending_.remove(id);
                known_.insert(id, available);
                if (onChecked) onChecked(id);
            });
        });
    }
    return library.isOnline;
}

void LibraryAvailability::invalidate() {
    generation_->fetch_add(1);
    known_.clear();
    pending_.clear();
}

}  // namespace lumeret
