#pragma once

#include "platform/RuntimeProfile.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace lumeret {

// While alive, the process runs under the given test data root (none: without a test profile), as
// the probes that refuse to run outside one see it; the previous state comes back after.
class TestProfileScope {
public:
    explicit TestProfileScope(const std::optional<QString>& dataRoot)
        : hadPrevious_(qEnvironmentVariableIsSet(variable)), previous_(qgetenv(variable)) {
        set(dataRoot ? std::optional<QByteArray>(dataRoot->toLocal8Bit()) : std::nullopt);
    }
    ~TestProfileScope() { set(hadPrevious_ ? std::optional<QByteArray>(previous_) : std::nullopt); }
    TestProfileScope(const TestProfileScope&) = delete;
    TestProfileScope& operator=(const TestProfileScope&) = delete;

private:
    static constexpr const char* variable = "LUMERET_TEST_DATA_ROOT";

    static void set(const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(variable, *value);
        } else {
            qunsetenv(variable);
        }
        RuntimeProfile::resetForTesting();
    }

    bool hadPrevious_;
    QByteArray previous_;
};

}  // namespace lumeret
