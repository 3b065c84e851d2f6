#pragma once

#include "catalogue/model/LibraryRoot.h"

#include <QHash>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

namespace lumeret {

class Database;
class WorkerPool;

// Whether each library's folder is available (LibraryFolder, asking the catalogue whether an empty
// folder's library holds rows), tested off the main thread (at most three tests at once) and at most
// once per generation however often a row is drawn. Until its test is back a library shows as the
// catalogue's flag says. Main thread, but for the tests themselves.
class LibraryAvailability {
public:
    // The database must outlive this object.
    explicit LibraryAvailability(Database& database);
    ~LibraryAvailability();
    LibraryAvailability(const LibraryAvailability&) = delete;
    LibraryAvailability& operator=(const LibraryAvailability&) = delete;

    // The known answer, or the catalogue's flag while a test is started or pending.
    bool isAvailable(const LibraryRoot& library);
    // Forgets every answer and starts a new generation; tests not yet started are skipped, running
    // ones finish and are dropped.
    void invalidate();

    int generation() const { return generation_->load(); }
    // The answers of this generation, by library id.
    const QHash<qint64, bool>& answers() const { return known_; }
    bool isPending(qint64 id) const { return pending_.contains(id); }

    // A library's answer arrived (the row should be drawn again).
    std::function<void(qint64 id)> onChecked;

private:
    Database& database_;
    std::shared_ptr<std::atomic<int>> generation_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QHash<qint64, bool> known_;
    QSet<qint64> pending_;
    std::unique_ptr<WorkerPool> pool_;
};

}  // namespace lumeret
