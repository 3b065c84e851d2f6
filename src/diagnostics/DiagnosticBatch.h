#pragma once

#include "diagnostics/DiagnosticOperation.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeret {

// Where a spot lands, as a batch records it ("current_track" or "new_track").
enum class DiagnosticSpotDestination { currentTrack, newTrack };

// One spot request of one or more items followed from the user's command to its end: "batch_intent"
// when it opens, one "batch_child" per item reported and "batch_terminal" when it ends, around a
// traced operation of area transfer. Shared by reference; items may be reported from any thread.
class DiagnosticBatch {
public:
    // Opens a batch: records "operation_started" and "batch_intent", counts it as open and schedules
    // its time-out (no sooner than 0.01 s). A count below 2 means one item.
    static std::shared_ptr<DiagnosticBatch> create(int64_t expected, DiagnosticSpotDestination destination,
                                                   std::optional<QString> parentID, double timeout);
    // A batch nobody finished is finished now, without an error.
    ~DiagnosticBatch();
    DiagnosticBatch(const DiagnosticBatch&) = delete;
    DiagnosticBatch& operator=(const DiagnosticBatch&) = delete;

    // Reports one item, failed when error is not null. A second report of a child, or any report after
    // the end, is ignored. The last expected item finishes the batch.
    void complete(const QUuid& childID, const std::exception_ptr& error = nullptr);
    // The same with a new random child identifier.
    void complete(const std::exception_ptr& error = nullptr);
    // Ends the batch once; later calls do nothing.
    void finish(const std::exception_ptr& error = nullptr);

    const std::shared_ptr<DiagnosticOperation>& operation() const { return operation_; }
    int64_t expected() const { return expected_; }

    // The failure a batch ends with when nobody finished it within its time-out.
    static std::exception_ptr timeoutFailure();

    // Guards activeCount. Never held together with a batch's own lock or the privacy filter's alias lock.
    static std::mutex& activeLock() {
        static std::mutex lock;
        return lock;
    }
    // Batches opened and not yet finished in this process; read and written under activeLock().
    static inline int64_t activeCount = 0;

private:
    DiagnosticBatch(int64_t expected, DiagnosticSpotDestination destination, std::optional<QString> parentID);

    std::shared_ptr<DiagnosticOperation> operation_;
    const int64_t expected_;

    // Guards the five fields below. Nothing is recorded or classified while it is held.
    std::mutex lock_;
    int64_t completed_ = 0;
    int64_t failed_ = 0;
    std::exception_ptr lastError_;
    bool finished_ = false;
    QSet<QUuid> children_;
};

}  // namespace lumeret
