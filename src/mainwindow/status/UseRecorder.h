#pragma once

#include "platform/SerialQueue.h"

#include <QString>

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
    // The work of one call, on the caller's thread.
    static void recordNow(Database& database, const QString& path);
    // Waits until every call made so far has run.
    void waitForIdle();

private:
    Database& database_;
    SerialQueue queue_;
};

}  // namespace lumeret
