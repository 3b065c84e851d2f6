#pragma once
// Diagnostics events recorded while a test runs, read back from a store of the test's own.
#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "fixtures/TempDir.h"

#include <QString>

#include <memory>
#include <vector>

namespace lumeret::spottest {

class SpotEventLog {
public:
    SpotEventLog()
        : folder_("spot-events"),
          store_(std::make_unique<DiagnosticStore>(folder_.path() / "Diagnostics-v2")),
          override_(std::make_unique<Diagnostics::StoreOverride>(*store_)) {}
    ~SpotEventLog() {
        override_.reset();
        store_->flush();
    }

    std::vector<DiagnosticDetails> events(const QString& name) {
        store_->flush();
        std::vector<DiagnosticDetails> found;
        for (const auto& line : store_->status().memory) {
            if (line.value(QStringLiteral("event")) == name) found.push_back(line);
        }
        return found;
    }

private:
    fixtures::TempDir folder_;
    std::unique_ptr<DiagnosticStore> store_;
    std::unique_ptr<Diagnostics::StoreOverride> override_;
};

}  // namespace lumeret::spottest
