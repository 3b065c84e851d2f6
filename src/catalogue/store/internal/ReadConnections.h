#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;

namespace lumeret {

class Database;

// Connections of their own to the catalogue file that read the parts of one large statement at
// once, each part in a read transaction on the very state of the catalogue that the database's
// connection reads. That state comes from the write lock: while the lock connection holds it no
// commit can come, so every read transaction begun meanwhile sees the last commit. Queue only; the
// parts run on the shared workers, each on a reader of its own.
class ReadConnections {
public:
    explicit ReadConnections(Database& database);
    ~ReadConnections();
    ReadConnections(const ReadConnections&) = delete;
    ReadConnections& operator=(const ReadConnections&) = delete;

    // Begins the database connection's read transaction again, and the readers' with it, on the
    // catalogue as it is now. Call only while the database connection is in a read transaction of
    // the caller's own, begun with BEGIN. False, that transaction left as it was, when the readers
    // cannot join: an in-memory catalogue, a reader that does not open, a writer holding the write
    // lock (the readers could not be sure to see what the database connection sees).
    bool join();
    // Ends the readers' transactions; nothing when they have not joined.
    void leave();
    bool joined() const { return joined_; }

    // The readers; each part i of a pass reads on reader(i).
    std::size_t size() const { return readers_.size(); }
    // Runs part(i, reader(i)) for every reader at once, and beside() with them when given, and returns
    // when all are done; the first exception is rethrown here.
    void inParallel(const std::function<void(std::size_t, sqlite3*)>& part, const std::function<void()>& beside = {});

    // Where join stands, for a test's hook.
    enum class Stage {
        before,  // nothing held yet: the database connection's transaction is the one it was
        locked,  // the write lock held and the database connection's transaction begun; the readers' not yet
        joined,  // every transaction begun and the lock released
    };
    // Runs at each stage of every join in the process (a test commits from elsewhere there); empty for none.
    static void setJoinHook(std::function<void(Stage)> hook);

private:
    struct Closer {
        void operator()(sqlite3* connection) const;
    };
    using Connection = std::unique_ptr<sqlite3, Closer>;

    bool open();
    void endReaders();

    Database& database_;
    Connection lock_;
    std::vector<Connection> readers_;
    bool opened_ = false;
    bool unavailable_ = false;
    bool joined_ = false;
};

}  // namespace lumeret
