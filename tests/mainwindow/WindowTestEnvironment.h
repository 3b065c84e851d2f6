#pragma once
// What a test of the real main window needs around it: its own data root, no audio device, a private
// diagnostic store and scripted alerts; all undone when it ends.
#include "platform/RuntimeProfile.h"
#include "platform/ui/AlertPresenter.h"
#include "support/EventLog.h"

#include <cstdlib>
#include <filesystem>

namespace lumeret::mainwindowtest {

class WindowTestEnvironment {
public:
    explicit WindowTestEnvironment(const std::filesystem::path& dataRoot) {
        std::filesystem::create_directories(dataRoot / "Application Support");
        ::setenv("LUMERET_TEST_DATA_ROOT", dataRoot.c_str(), 1);
        ::setenv("LUMERET_AUDIO_OUTPUT", "null", 1);
        RuntimeProfile::resetForTesting();
        AlertPresenter::setShared(&alerts);
    }
    ~WindowTestEnvironment() {
        AlertPresenter::setShared(nullptr);
        ::unsetenv("LUMERET_TEST_DATA_ROOT");
        RuntimeProfile::resetForTesting();
    }
    WindowTestEnvironment(const WindowTestEnvironment&) = delete;
    WindowTestEnvironment& operator=(const WindowTestEnvironment&) = delete;

    testing::EventLog events {"window-events"};
    ScriptedAlertPresenter alerts;
};

}  // namespace lumeret::mainwindowtest
