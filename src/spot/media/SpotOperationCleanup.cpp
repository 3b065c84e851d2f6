/*
 * Deletes files left by a failed spot once the error shows that the host is done with them. The
 * error is judged first, and any of four outcomes ends the call before a file is touched; only
 * then is the list walked.
 */
#include "spot/media/SpotOperationCleanup.h"

#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "spot/SpotCancellation.h"
#include "spot/internal/SpotFileNames.h"

#include <set>
#include <system_error>

namespace lumeret::SpotOperationCleanup {

bool isUnconfirmedHostOutcome(const std::exception_ptr& error) { return DiagnosticFailure::hasUnconfirmedHostOutcome(error); }

bool isPermissionDenied(const std::exception_ptr& error) {
    if (!error) return false;
    if (DiagnosticErrorRecord::capture(error, QString()).reason == DiagnosticReason::permissionDenied) return true;
    const QString description = describeError(error).toLower();
    // Fallback for errors whose captured reason is not permissionDenied but whose text says so.
    // Lower-casing first lets "EACCES" match as well.
    return description.contains(QLatin1String("permission denied")) || description.contains(QLatin1String("eacces"));
}

void removeRejectedMedia(const std::vector<std::filesystem::path>& files, const std::exception_ptr& error) {
    if (SpotCancellation::isCancellation(error)) return;
    if (error && DiagnosticErrorRecord::capture(error, QString()).reason == DiagnosticReason::processTimeout) return;
    if (isUnconfirmedHostOutcome(error)) return;
    if (isPermissionDenied(error)) return;

    std::set<std::filesystem::path> handled;
    for (const auto& file : files) {
        // Normalising makes "a/./b.wav" and "a/b.wav" one entry. It works on the text alone, so
        // symbolic links are not resolved.
        const auto path = file.lexically_normal();
        if (!handled.insert(path).second) continue;
        if (!spotinternal::pathExists(path)) continue;
        std::error_code ignored;
        // The error_code overload keeps a failed deletion from throwing and stopping the loop.
        std::filesystem::remove(path, ignored);
        Diagnostics::library(QStringLiteral("ptsl_rejected_media_removed"),
                             {{QStringLiteral("path"), spotinternal::fromPath(path)}});
    }
}

}  // namespace lumeret::SpotOperationCleanup
