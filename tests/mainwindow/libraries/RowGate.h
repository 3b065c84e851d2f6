#pragma once
// Stops the database thread inside the write of one chosen row until the test lets it go. The scan that
// writes the row waits there, and what the window queues on the database meanwhile runs right after
// that write, before anything the scan does next.
#include "catalogue/store/Database.h"

#include <QString>

#include <memory>

namespace lumeret::mainwindowtest {

class RowGate {
public:
    // Stops at the row-th row (from 1) inserted or updated under folder.
    RowGate(Database& database, const QString& folder, int row);
    // Lets the thread go.
    ~RowGate();
    RowGate(const RowGate&) = delete;
    RowGate& operator=(const RowGate&) = delete;

    // The database thread waits at the row. Any thread.
    bool reached() const;
    void release();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumeret::mainwindowtest
