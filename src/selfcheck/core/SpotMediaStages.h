#pragma once

namespace lumeret::SelfCheck {

// How a prepared WAV is published into a session's "Audio Files" folder and made BWAVE compatible, on
// the plain RIFF fixture in a folder of the stage's own; no Pro Tools host is involved. Each throws
// SelfCheckError at its first failed expectation, or a file, publication or conform error unchanged.
void modernSpotMediaCopy();
void modernSpotMediaIsBWAVE();
void bwaveInPlaceKeepsOneFile();

}  // namespace lumeret::SelfCheck
