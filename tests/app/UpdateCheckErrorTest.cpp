/*
 * Checks that both update check errors, caught through an exception pointer, give the same
 * diagnostic record (invalid manifest, update area, validate stage) while each keeps its own
 * sentence for the user.
 */
#include "app/UpdateCheckError.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumeret {
namespace {

TEST(UpdateCheckErrorTest, BothCasesAreAnInvalidManifestWithTheirOwnText) {
    const std::vector<std::pair<UpdateCheckError, QString>> cases = {
        {UpdateCheckError::invalidResponse(), "The update server returned an invalid response."},
        {UpdateCheckError::invalidManifest(), "The update information is invalid."},
    };
    for (const auto& [error, description] : cases) {
        SCOPED_TRACE(description.toStdString());
        // The error is wrapped as if thrown, since capture and describeError both take an
        // exception pointer rather than the error type.
        const auto thrown = std::make_exception_ptr(error);
        EXPECT_EQ(DiagnosticErrorRecord::capture(thrown, QString()),
                  (DiagnosticErrorRecord {DiagnosticReason::invalidManifest, DiagnosticArea::update,
                                          DiagnosticStage::validate, "observed", {}, {}}));
        EXPECT_EQ(describeError(thrown), description);
    }
}

}  // namespace
}  // namespace lumeret
