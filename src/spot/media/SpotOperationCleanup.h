#pragma once

#include <exception>
#include <filesystem>
#include <vector>

namespace lumeret {

// Removal of media that the host rejected after a failed spot.
namespace SpotOperationCleanup {

// Deletes each distinct listed file that exists, recording "ptsl_rejected_media_removed" for it, unless
// the error is a cancellation, a process time-out, an unconfirmed host outcome or a permission
// refusal: Pro Tools may still reference that media. Never fails.
void removeRejectedMedia(const std::vector<std::filesystem::path>& files, const std::exception_ptr& error);

// The two host-side exclusions, as the Pro Tools link words them.
bool isUnconfirmedHostOutcome(const std::exception_ptr& error);
bool isPermissionDenied(const std::exception_ptr& error);

}  // namespace SpotOperationCleanup
}  // namespace lumeret
