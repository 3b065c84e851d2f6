#pragma once

#include "fixtures/TempDir.h"
#include "platform/RuntimeProfile.h"

#include <filesystem>

#include <cstdlib>

namespace lumeret::apptest {

// A test data root for code run inside the test process, with the start-up trace on; everything
// decided once per process is decided again on the way in and out.
class InProcessProfile {
public:
    InProcessProfile() {
        ::setenv("LUMERET_TEST_DATA_ROOT", root.c_str(), 1);
        ::setenv("LUMERET_STARTUP_TRACE", "1", 1);
        ::setenv("LUMERET_AUDIO_OUTPUT", "null", 1);
        RuntimeProfile::resetForTesting();
    }
    ~InProcessProfile() {
        ::unsetenv("LUMERET_TEST_DATA_ROOT");
        ::unsetenv("LUMERET_STARTUP_TRACE");
        RuntimeProfile::resetForTesting();
    }
    InProcessProfile(const InProcessProfile&) = delete;
    InProcessProfile& operator=(const InProcessProfile&) = delete;

    fixtures::TempDir folder {"lumeret-app"};
    std::filesystem::path root = folder / "root";
    std::filesystem::path support = root / "Application Support";
};

}  // namespace lumeret::apptest
