// Every catalogue test records diagnostics into a store of its own, never into the user's.
#include "DiagnosticsCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumeret::testing {
namespace {

class PrivateDiagnostics : public ::testing::Environment {
public:
    void SetUp() override { capture_ = std::make_unique<DiagnosticsCapture>(); }
    void TearDown() override { capture_.reset(); }

private:
    std::unique_ptr<DiagnosticsCapture> capture_;
};

[[maybe_unused]] ::testing::Environment* const privateDiagnostics =
    ::testing::AddGlobalTestEnvironment(new PrivateDiagnostics);

}  // namespace
}  // namespace lumeret::testing
