#pragma once

namespace lumeret::SelfCheck {

// The "listenedRows" stage: when the played-row marks of the results list survive a new search and
// when they are cleared.
void listenedRows();

}  // namespace lumeret::SelfCheck
