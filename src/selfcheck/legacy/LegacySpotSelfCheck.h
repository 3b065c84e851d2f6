#pragma once

namespace lumeret::LegacySpotSelfCheck {

// Holds the Apple Events route for hosts before 2025.6 to its contracts without a host: clip-name
// markers, the final-send guard, the clip-name counters, the placement verdicts read from session
// text, and the session media it prepares. Throws at the first failure; the error's text is the
// failed expectation's message alone.
void run();

}  // namespace lumeret::LegacySpotSelfCheck
