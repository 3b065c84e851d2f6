#pragma once

namespace lumeret {

// How the stored choice between PTSL and Apple Events for hosts before 2025.6 reads back, on an
// isolated suite. Throws at the first failure; its text is the message alone.
namespace LegacySpotPreferencesSelfCheck {
void run();
}

// Where that choice takes effect, that track names differing only in case are one name, and that the
// final-state batch parser ignores queued track lists and refuses incomplete or ambiguous ones.
// Throws SelfCheckError.
namespace LegacySpotMethodSelfCheck {
void run();
}

}  // namespace lumeret
