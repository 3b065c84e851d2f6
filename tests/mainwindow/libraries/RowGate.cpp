#include "RowGate.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lumeret::mainwindowtest {

struct RowGate::State {
    QByteArray prefix;  // the folder and a slash, UTF-8
    int row = 0;
    int seen = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
};

namespace {

// Called by the triggers with new.path, on the database thread inside the write.
void passRow(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto& state = **static_cast<std::shared_ptr<RowGate::State>*>(sqlite3_user_data(context));
    const auto* path = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    sqlite3_result_null(context);
    if (!path || !QByteArray(path).startsWith(state.prefix)) return;
    std::unique_lock guard(state.lock);
    if (++state.seen != state.row) return;
    state.reached = true;
    state.changed.notify_all();
    // Bounded, so that a test that fails before it releases does not hang.
    state.changed.wait_for(guard, std::chrono::seconds(60), [&] { return state.released; });
}

}  // namespace

RowGate::RowGate(Database& database, const QString& folder, int row) : state_(std::make_shared<State>()) {
    state_->prefix = folder.toUtf8() + '/';
    state_->row = row;
    static std::atomic<int> gates{0};
    const std::string name = "test_row_gate_" + std::to_string(++gates);
    database.queue().sync([&] {
        // The connection keeps the state for as long as it holds the function.
        sqlite3_create_function_v2(database.handle(), name.c_str(), 1, SQLITE_UTF8, new std::shared_ptr<State>(state_),
                                   passRow, nullptr, nullptr,
                                   [](void* state) { delete static_cast<std::shared_ptr<State>*>(state); });
        for (const char* event : {"INSERT", "UPDATE"}) {
            database.execute(("CREATE TEMP TRIGGER " + name + "_" + event + " AFTER " + event +
                              " ON audio_files BEGIN SELECT " + name + "(new.path); END;")
                                 .c_str());
        }
    });
}

RowGate::~RowGate() { release(); }

bool RowGate::reached() const {
    std::lock_guard guard(state_->lock);
    return state_->reached;
}

void RowGate::release() {
    std::lock_guard guard(state_->lock);
    state_->released = true;
    state_->changed.notify_all();
}

}  // namespace lumeret::mainwindowtest
