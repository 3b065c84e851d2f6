#include "MainWindowTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace lumeret::mainwindowtest {

namespace {

// Before main: preferences and storage of this process live in a private home, never the user's.
const bool privateHome = [] {
    const auto home = std::filesystem::temp_directory_path() / ("lumeret-mainwindow-test-" + std::to_string(::getpid()));
    for (const char* folder : {"config", "data", "cache"}) std::filesystem::create_directories(home / folder);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    static const std::filesystem::path kept = home;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(kept, ignored);
    });
    return true;
}();

}  // namespace

bool pumpUntil(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void pumpFor(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

}  // namespace lumeret::mainwindowtest
