/*
 * Answers whether a result's file is missing without blocking the main thread on the disk.
 * isMissing returns a known answer or queues a test, whose result comes back through the main
 * queue to answer. The generation number ties each test to the cache it was queued for, and the
 * shared Life lets a job outlast the object.
 */
#include "mainwindow/results/FileAvailability.h"

#include "platform/MainQueue.h"
#include "platform/WorkerPool.h"

#include <QFileInfo>

#include <atomic>

namespace lumeret {

// What queued tests may reach: the owner while it lives and the current generation, so tests queued
// before an invalidation skip their work.
struct FileAvailability::Life {
    FileAvailability* owner = nullptr;
    std::atomic<quint64> generation{0};
};

FileAvailability::FileAvailability() : FileAvailability(Runner{}, Exists{}) {}

FileAvailability::FileAvailability(Runner runner, Exists exists)
    : runner_(std::move(runner)), exists_(std::move(exists)), life_(std::make_shared<Life>()) {
    life_->owner = this;
    if (!runner_) {
        pool_ = std::make_unique<WorkerPool>(QStringLiteral("lumeret.results.file-availability"), 4);
        runner_ = [pool = pool_.get()](Job job) { pool->post(std::move(job)); };
    }
    if (!exists_) {
        exists_ = [](const QString& path) { return QFileInfo::exists(path); };
    }
}

FileAvailability::~FileAvailability() {
    // The owner is cleared first, so an answer already waiting in the main queue finds no object
    // to call.
    life_->owner = nullptr;
    life_->generation.fetch_add(1);
    pool_.reset();  // queued tests see the new generation and skip
}

bool FileAvailability::isMissing(const QString& path) {
    const auto found = known_.constFind(path);
    if (found != known_.constEnd()) {
        return found.value();
    }
    if (pending_.contains(path)) {
        return false;
    }
    pending_.insert(path);
    const quint64 generation = generation_;
    runner_([life = life_, path, generation, exists = exists_] {
        if (life->generation.load() != generation) {
            return;  // invalidated while queued: the cancelled operation never runs
        }
        const bool present = exists(path);
        MainQueue::post([life, path, generation, present] {
            if (life->owner) {
                life->owner->answer(path, generation, present);
            }
        });
    });
    return false;
}

void FileAvailability::answer(const QString& path, quint64 generation, bool exists) {
    // A late answer must leave pending_ alone too: the same path may already be queued again under
    // the new generation.
    if (generation != generation_) {
        return;
    }
    pending_.remove(path);
    // A full cache is emptied as a whole; dropped paths are tested again when next asked for.
    if (known_.size() >= cacheLimit) {
        known_.clear();
    }
    known_.insert(path, !exists);
    if (!exists && onMissingFound) {
        onMissingFound();
    }
}

void FileAvailability::invalidate() {
    ++generation_;
    // generation_ is the main thread's number; this atomic copy is the one jobs compare on their
    // own thread.
    life_->generation.store(generation_);
    known_.clear();
    pending_.clear();
}

}  // namespace lumeret
