#pragma once

#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"
#include "catalogue/store/LibraryStore.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumeret {

class Database;

// The main window's way to the catalogue's library operations: each runs on a queue of its own (the
// database call may wait on the database queue there, never on the main thread) and answers on the
// main thread. Answers due after the object is gone are dropped.
class LibraryCatalogue {
public:
    struct Contents {
        std::optional<std::vector<LibraryGroup>> groups;  // absent when reading them failed
        std::optional<std::vector<LibraryRoot>> libraries;
        std::exception_ptr error;  // the first failure
    };
    using NewLibrary = LibraryStore::NewLibrary;
    struct Added {
        std::vector<LibraryRoot> libraries;  // all of them; none after a failure
        std::exception_ptr error;
    };
    using Done = std::function<void(std::exception_ptr error)>;

    explicit LibraryCatalogue(Database& database);
    ~LibraryCatalogue();
    LibraryCatalogue(const LibraryCatalogue&) = delete;
    LibraryCatalogue& operator=(const LibraryCatalogue&) = delete;

    // Groups, then libraries; a failure of the second keeps the groups read.
    void reload(std::function<void(Contents)> done);
    // In order, into the group, all or none: a failure leaves no library added without its scan.
    void addLibraries(std::vector<NewLibrary> folders, std::optional<qint64> group, std::function<void(Added)> done);
    void removeLibrary(qint64 id, Done done);
    void saveOrganization(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries, Done done);
    void createGroup(QString name, std::function<void(std::optional<LibraryGroup>, std::exception_ptr)> done);
    void renameLibrary(qint64 id, QString name, Done done);
    void renameGroup(qint64 id, QString name, Done done);
    void deleteGroup(qint64 id, Done done);

    // Waits until every operation submitted so far has run (its answer is posted, not yet delivered).
    void waitForIdle();

private:
    void simple(std::function<void(Database&)> work, Done done);
    template <typename Result>
    void run(std::function<Result(Database&)> work, std::function<void(Result)> done) {
        std::weak_ptr<bool> alive = alive_;
        queue_.async([this, work = std::move(work), done = std::move(done), alive] {
            Result result = work(database_);
            MainQueue::post([done, alive, result = std::move(result)]() mutable {
                if (alive.lock() && done) done(std::move(result));
            });
        });
    }

    Database& database_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue queue_;
};

}  // namespace lumeret
