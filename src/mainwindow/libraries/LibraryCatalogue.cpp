/*
 * Runs library operations on a serial queue and hands their results back on the main thread. Each
 * public operation packs its arguments into a closure for run, directly or through simple, and the
 * closure opens a LibraryStore on the shared database. Exceptions are caught inside the closure
 * and travel as values, so a failure reaches the callback like a result does.
 */
#include "mainwindow/libraries/LibraryCatalogue.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"

namespace lumeret {

LibraryCatalogue::LibraryCatalogue(Database& database) : database_(database), queue_("lumeret.mainwindow.libraries") {}

// Answers posted but not yet delivered find alive_ expired and are dropped. queue_ is declared
// last and so destroyed first, while the database reference its operations use is still there.
LibraryCatalogue::~LibraryCatalogue() { alive_.reset(); }

void LibraryCatalogue::reload(std::function<void(Contents)> done) {
    run<Contents>(
        [](Database& database) {
            Contents contents;
            try {
                // Each list is assigned as soon as it is read; if the second read throws, groups
                // is already filled and libraries stays absent.
                contents.groups = LibraryStore(database).libraryGroups();
                contents.libraries = LibraryStore(database).libraries();
            } catch (...) {
                contents.error = std::current_exception();
            }
            return contents;
        },
        std::move(done));
}

void LibraryCatalogue::addLibraries(std::vector<NewLibrary> folders, std::optional<qint64> group,
                                    std::function<void(Added)> done) {
    run<Added>(
        [folders = std::move(folders), group](Database& database) {
            Added added;
            try {
                added.libraries = LibraryStore(database).addLibraries(folders, group);
            } catch (...) {
                added.error = std::current_exception();
            }
            return added;
        },
        std::move(done));
}

// Serves operations that return nothing but success or failure: a null exception_ptr means
// success. Catching here matters, because run calls done only after the work has returned.
void LibraryCatalogue::simple(std::function<void(Database&)> work, Done done) {
    run<std::exception_ptr>(
        [work = std::move(work)](Database& database) -> std::exception_ptr {
            try {
                work(database);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        std::move(done));
}

void LibraryCatalogue::removeLibrary(qint64 id, Done done) {
    simple([id](Database& database) { LibraryStore(database).removeLibrary(id); }, std::move(done));
}

void LibraryCatalogue::saveOrganization(std::vector<LibraryGroup> groups, std::vector<LibraryRoot> libraries, Done done) {
    // The closure owns both lists, since it runs after this call has returned.
    simple([groups = std::move(groups), libraries = std::move(libraries)](Database& database) {
        LibraryStore(database).saveLibraryOrganization(groups, libraries);
    },
           std::move(done));
}

// run delivers a single value, so the group and the error travel as a pair and are split again for
// the caller. Exactly one of them is set.
void LibraryCatalogue::createGroup(QString name, std::function<void(std::optional<LibraryGroup>, std::exception_ptr)> done) {
    using Answer = std::pair<std::optional<LibraryGroup>, std::exception_ptr>;
    run<Answer>(
        [name = std::move(name)](Database& database) -> Answer {
            try {
                return {LibraryStore(database).createLibraryGroup(name), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        },
        [done = std::move(done)](Answer answer) {
            // run tests only this wrapper, which is never empty, so the caller's own callback
            // needs its own test.
            if (done) done(answer.first, answer.second);
        });
}

void LibraryCatalogue::renameLibrary(qint64 id, QString name, Done done) {
    // The table argument decides whether the id means a library or, as in renameGroup, a group.
    simple([id, name](Database& database) { LibraryStore(database).updateName(LibraryStore::NamedTable::libraries, id, name); },
           std::move(done));
}

void LibraryCatalogue::renameGroup(qint64 id, QString name, Done done) {
    simple([id, name](Database& database) { LibraryStore(database).updateName(LibraryStore::NamedTable::libraryGroups, id, name); },
           std::move(done));
}

void LibraryCatalogue::deleteGroup(qint64 id, Done done) {
    simple([id](Database& database) { LibraryStore(database).deleteLibraryGroup(id); }, std::move(done));
}

void LibraryCatalogue::waitForIdle() {
    // The queue is serial, so this empty task gets its turn only after everything queued before
    // it.
    queue_.sync([] {});
}

}  // namespace lumeret
