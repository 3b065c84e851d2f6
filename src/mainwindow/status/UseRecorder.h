#pragma once

#include "platform/SerialQueue.h"

#include <QString>

#include <exception>
#include <functional>

namespace lumeret {

class Database;

// Records a spotted or dragged file as used (recents and use count) off the main thread, one call
// after the other. Failures are recorded as "recent_write_failed", never shown. Blocks still waiting
// run before the recorder goes, so the database must outlive it.
class UseRecorder {
public:
    static constexpr qint64 recentsKept = 200;
    static inline const QString markContext = QStringLiteral("Update favorite list");
    static inline const QString trimContext = QStringLiteral("Trim recents");

    explicit UseRecorder(Database& database);

    // Returns at once. Any thread.
    void recordUse(const QString& path);
    // How a failure is recorded: the event, the error and its context.
    using Report = std::function<void(const QString& event, const std::exception_ptr& error, const QString& context)>;
    static void reportToDiagnostics(const QString& event, const std::exception_ptr& error, const QString& context);
    // The work of one call, on the caller's thread.
    static void recordNow(Database& database, const QString& path, const Report& report = &reportToDiagnostics);
    // Waits until every call made so far has run.
    void waitForIdle();

private:
    Database& database_;
    SerialQueue queue_;
};

}  // namespace lumeret
