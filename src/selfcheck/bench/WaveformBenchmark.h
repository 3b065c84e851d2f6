#pragma once

#include "audition/waveform/PeakData.h"
#include "audition/waveform/WaveformPreferences.h"

#include <QString>

#include <filesystem>
#include <optional>

namespace lumeret {

class Preferences;

// The waveform display's costs on a folder of reference files, and screenshots of the waveform view
// in a fixed series of display states. Both run on a preference suite of their own, seeded with the
// user's waveform settings and discarded after, so the user's settings are only read.
namespace WaveformBenchmark {

// A raw value ("standard", "high", "maximum", exact case) or a title ("Draft", "High", "Studio", any case).
std::optional<WaveformPreferences::Resolution> resolution(const QString& name);

// Cold and warm load times of w15.wav, w120.wav, w600.wav and w120.m4a (those present) through a
// waveform cache in a temporary folder, then the redraw time and the playhead's processor use on
// w120.wav. Prints its lines on standard output; throws when the cache cannot be made or w120.wav
// cannot be read.
void run(const std::filesystem::path& folder, std::optional<WaveformPreferences::Resolution> level);

// Fifteen PNGs of the waveform view of `source` (and the settings window's Waveform tab) in `output`,
// which is created when missing.
void shots(const std::filesystem::path& source, const std::filesystem::path& output);

// The exact peaks of a file as the reader computes them; a file-system error gets the file's name in
// front of its message, so the failure line says which file.
SharedPeakPyramid exactPeaks(const std::filesystem::path& url, int64_t samplesPerBin);

// The check's own suite: the user's waveform settings copied into a temporary file of its own.
// `suite` must be empty.
void seedWaveformSettings(Preferences& suite);

}  // namespace WaveformBenchmark
}  // namespace lumeret
