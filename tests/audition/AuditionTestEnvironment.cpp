// Audition reports to the diagnostics facade; outside an EventRecorder those events go to a store of the
// test run's own, never to the user's history.

#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumeret {
namespace {

class PrivateDiagnostics : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<fixtures::TempDir>("lumeret-audition-diagnostics");
        store_ = std::make_unique<DiagnosticStore>(folder_->path() / "Diagnostics-v2");
        override_ = std::make_unique<Diagnostics::StoreOverride>(*store_);
    }
    void TearDown() override {
        store_->flush();
        override_.reset();
        store_.reset();
        folder_.reset();
    }

private:
    std::unique_ptr<fixtures::TempDir> folder_;
    std::unique_ptr<DiagnosticStore> store_;
    std::unique_ptr<Diagnostics::StoreOverride> override_;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new PrivateDiagnostics);

}  // namespace
}  // namespace lumeret
