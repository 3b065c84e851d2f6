#pragma once

namespace lumeret::SpotChannelPlannerSelfCheck {

// Holds the channel planner and the channel-input classifier to their fixed table of cases: sources
// classified from names and speaker masks, then records and tracks handed to the planner directly.
// Pure logic: no files, processes or hosts. Throws at the first case that does not hold; the error's
// text is the case's message, or the planner's error by its case name when a case lets one through.
void run();

}  // namespace lumeret::SpotChannelPlannerSelfCheck
