#pragma once

#include <QString>

namespace lumeret::benchmarkinputs {

// The waveform reference files "w15.wav", "w120.wav", "w600.wav" (48 kHz, stereo, 24-bit, 15, 120 and
// 600 seconds) and "w120.m4a" (the 120-second file in AAC, by ffmpeg) in an existing folder.
void writeReferenceFiles(const QString& folder);

// Short fixtures of every kind the renderer reads (mono, stereo with an upper-case extension, six
// channels, 32-bit float, FLAC, M4A, MP3) and "manifest.json" listing them, in an existing folder.
void writeRealFixtures(const QString& folder);

}  // namespace lumeret::benchmarkinputs
