/*
 * Marks files as used in the database on a serial queue, so the caller does not wait for the
 * write. One use is two steps, the mark and then a trim of the recents, and an exception from
 * either is handed to the report callback.
 */
#include "mainwindow/status/UseRecorder.h"

#include "catalogue/store/FavoriteListStore.h"
#include "diagnostics/Diagnostics.h"

namespace lumeret {

UseRecorder::UseRecorder(Database& database) : database_(database), queue_("lumeret.mainwindow.uses") {}

void UseRecorder::recordUse(const QString& path) {
    queue_.async([this, path] { recordNow(database_, path); });
}

void UseRecorder::reportToDiagnostics(const QString& event, const std::exception_ptr& error, const QString& context) {
    Diagnostics::failure(event, error, context);
}

void UseRecorder::recordNow(Database& database, const QString& path, const Report& report) {
    const QString event = QStringLiteral("recent_write_failed");
    try {
        FavoriteListStore(database).markUsed(path);
    } catch (...) {
        report(event, std::current_exception(), markContext);
        // Without a recorded use the trim is skipped, so one call reports at most one failure.
        return;
    }
    // A trim that fails is told apart from the use itself.
    try {
        FavoriteListStore(database).trimRecents(recentsKept);
    } catch (...) {
        report(event, std::current_exception(), trimContext);
    }
}

void UseRecorder::waitForIdle() {
    queue_.sync([] {});
}

}  // namespace lumeret
