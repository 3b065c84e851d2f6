#pragma once

#include "AppTestProfile.h"

#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "platform/ui/AlertPresenter.h"

#include <gtest/gtest.h>

namespace lumeret::apptest {

// A test that launches the program inside the test process: its own test profile, a diagnostic store
// of the profile's own and scripted alerts.
class InProcessProgramTest : public ::testing::Test {
protected:
    InProcessProgramTest() { AlertPresenter::setShared(&alerts); }
    ~InProcessProgramTest() override { AlertPresenter::setShared(nullptr); }

    InProcessProfile profile;
    DiagnosticStore store {profile.support / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore {store};
    ScriptedAlertPresenter alerts;
};

}  // namespace lumeret::apptest
