#pragma once

#include "StoreTestSupport.h"

#include "diagnostics/Diagnostics.h"
#include "fixtures/TempDir.h"
#include "support/EventPump.h"

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

namespace lumeret::testing {

// A real store in a temporary folder that the facade records into while the fixture lives.
class FacadeStore {
public:
    FacadeStore()
        : folder_("lumeret-diagnostics"), store_(folder_.path() / "Diagnostics-v2", DiagnosticStore::newLaunchID(), {},
                                                 manualHooks(clock_)),
          override_(store_) {}

    DiagnosticStore& store() { return store_; }
    const std::filesystem::path& root() const { return store_.root(); }
    const std::filesystem::path& folder() const { return folder_.path(); }
    ManualClock& clock() { return clock_; }

    // Every line of the activity stream, after a flush.
    std::vector<nlohmann::json> lines() {
        store_.flush();
        return streamLines(store_.root() / "activity");
    }

    // The lines of one event, in order.
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> found;
        for (auto& line : lines()) {
            if (line.value("event", std::string()) == name) {
                found.push_back(std::move(line));
            }
        }
        return found;
    }

    // The event names of every line, in order.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& line : lines()) {
            result.push_back(line.value("event", std::string()));
        }
        return result;
    }

private:
    fixtures::TempDir folder_;
    ManualClock clock_;
    DiagnosticStore store_;
    Diagnostics::StoreOverride override_;
};


// A JSON line's string value, or empty.
inline std::string text(const nlohmann::json& line, const std::string& key) {
    return line.value(key, std::string());
}

}  // namespace lumeret::testing
