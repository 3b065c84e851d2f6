#pragma once

#include <functional>

namespace lumeret::testing {

// The disk under SQLite, stopping at a chosen write. While it lives it is SQLite's default file system
// for the connections opened after it. Writes are counted from 1 over every file: writes, truncations,
// syncs and deletions. Only one may live at a time.
class FailingDisk {
public:
    enum class Mode {
        count,    // nothing fails
        failOne,  // the chosen write fails and later ones pass, as on an error the disk recovers from
        freeze,   // the chosen write and every later one fail: the disk as a process killed there left it
    };
    explicit FailingDisk(Mode mode, int at = 0);
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    // Runs `action` once, as the chosen write is asked for and before it is carried out or failed:
    // another program acting on the folder at that moment.
    void beforeWrite(int at, std::function<void()> action);

    // The writes asked for so far, failed ones included.
    int writes() const;
    // Of those, the writes, truncations and syncs: what changes the bytes of a file. Deletions are left
    // out, as a connection removes the log it made itself when it closes.
    int contentWrites() const;
};

}  // namespace lumeret::testing
