#include "mainwindow/status/UseRecorder.h"

#include "catalogue/store/FavoriteListStore.h"
#include "diagnostics/Diagnostics.h"

namespace lumeret {

UseRecorder::UseRecorder(Database& database) : database_(database), queue_("lumeret.mainwindow.uses") {}

void UseRecorder::recordUse(const QString& path) {
    queue_.async([this, path] { recordNow(database_, path); });
}

void UseRecorder::recordNow(Database& database, const QString& path) {
    const QString event = QStringLiteral("recent_write_failed");
    try {
        FavoriteListStore(database).markUsed(path);
    } catch (...) {
        Diagnostics::failure(event, std::current_exception(), markContext);
        return;
    }
    // A trim that fails is told apart from the use itself.
    try {
        FavoriteListStore(database).trimRecents(recentsKept);
    } catch (...) {
        Diagnostics::failure(event, std::current_exception(), trimContext);
    }
}

void UseRecorder::waitForIdle() {
    queue_.sync([] {});
}

}  // namespace lumeret
