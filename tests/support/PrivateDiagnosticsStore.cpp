// Every test of this program records into a store of its own, never into the user's diagnostic history
// that other test programs write at the same time.
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumeret {
namespace {

class PrivateDiagnosticsStore : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<fixtures::TempDir>("lumeret-test-diagnostics");
        store_ = std::make_unique<DiagnosticStore>(*folder_ / "Diagnostics-v2");
        // Its start-up read is over before any test changes the environment (see EventLog).
        store_->flush();
        override_ = std::make_unique<Diagnostics::StoreOverride>(*store_);
    }
    void TearDown() override {
        override_.reset();
        store_->flush();
        store_.reset();
        folder_.reset();
    }

private:
    std::unique_ptr<fixtures::TempDir> folder_;
    std::unique_ptr<DiagnosticStore> store_;
    std::unique_ptr<Diagnostics::StoreOverride> override_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateDiagnosticsStore);

}  // namespace
}  // namespace lumeret
