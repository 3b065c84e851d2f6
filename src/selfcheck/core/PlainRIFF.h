#pragma once

#include <QString>

namespace lumeret::SelfCheck {

// The 28,844-byte plain RIFF/WAVE fixture: 2-channel 24-bit integer PCM at 48 kHz, 4,800 frames of
// silence, no chunk but "fmt " and "data". One plain write that replaces an existing file; throws.
void writePlainRIFF(const QString& path);

}  // namespace lumeret::SelfCheck
