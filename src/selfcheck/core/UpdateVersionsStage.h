#pragma once

namespace lumeret::SelfCheck {

// The "updateVersions" stage: version and build comparisons and release-manifest trust on the update
// checker, against a service endpoint of its own (never the configured one, never the network).
void updateVersions();

}  // namespace lumeret::SelfCheck
