#pragma once

namespace lumeret::SelfCheck {

// The "supportReporting" stage: the privacy filter, the support classification of Pro Tools failures
// and the support report's event lines and reviewed text, on one fixture of plainly private data.
// Writes nothing and sends nothing.
void supportReporting();

}  // namespace lumeret::SelfCheck
