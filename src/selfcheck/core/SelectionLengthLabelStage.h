#pragma once

namespace lumeret::SelfCheck {

// The "selectionLengthLabel" stage: the text of the waveform's selection length.
void selectionLengthLabel();

}  // namespace lumeret::SelfCheck
