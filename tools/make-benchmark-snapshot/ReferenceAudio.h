#pragma once

#include <QList>
#include <QString>

namespace lumeret::benchmarkinputs {

// The waveform reference files "w<seconds>.wav" (48 kHz, stereo, 24-bit; by default "w15.wav", "w120.wav"
// and "w600.wav") and, when the 120-second file is among them, "w120.m4a" (it in AAC, by ffmpeg) in an
// existing folder.
void writeReferenceFiles(const QString& folder, const QList<int>& seconds = {15, 120, 600});

// Short fixtures of every kind the renderer reads (mono, stereo with an upper-case extension, six
// channels, 32-bit float, FLAC, M4A, MP3) and "manifest.json" listing them, in an existing folder.
void writeRealFixtures(const QString& folder);

}  // namespace lumeret::benchmarkinputs
