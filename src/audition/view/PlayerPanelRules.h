#pragma once

#include "transfer/render/TransferRequest.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace lumeret {

// The player panel's rules with numbers and texts. Pure functions.
namespace PlayerPanelRules {

// 36·v − 30: −30 dB at 0, −12 dB at 0.5, +6 dB at 1.
double gainDecibels(double value);
// 10^(gainDecibels(v) / 20).
float gainForSliderValue(double value);
// The gain as a screen reader says it: "-12.0 dB", "0.0 dB", "+6.0 dB".
QString gainText(double value);
// The pitch in tenths of a semitone, as the label shows it and as a key step starts from.
long pitchTenths(double semitones);
// "0 st" within ±0.05, else "%+.1f st".
QString pitchLabelText(double semitones);
// The stored vertical zoom as the slider starts it: 1.0 unless above 0, then within 0.5 to 4.
double initialVerticalZoom(std::optional<double> stored);
double clampedVerticalZoom(double value);
// The record's channel count as the panel counts it: 1 when unknown or below 2.
int channelCount(std::optional<int64_t> channels);
// Empty when every channel is selected, else the selected indices ascending.
std::vector<int> requestChannels(const std::set<int>& selected, int channelCount);
QString joinedChannels(const std::set<int>& selected);

struct RequestInputs {
    std::filesystem::path source;
    std::optional<std::pair<double, double>> selection;
    std::set<int> selectedChannels;
    int channelCount = 1;
    double pitch = 0;
    bool preservesDuration = true;
};
TransferRequest transferRequest(const RequestInputs& inputs, bool includeRange, bool includePitch);

// "the drive or server for library “name” is disconnected." or "the file is no longer at its indexed path."
QString offlineReason(bool libraryMissing, const std::optional<QString>& libraryName);

// Where the groups of the transport stand: the transfer buttons (the last group) hold the right end
// of the first line; the others flow left to right in the room left of them and on lines below, each
// line `available` wide with `spacing` between groups. When the first group and the buttons do not
// fit beside each other, the buttons take the right end of the last line, or of a line of their own.
struct TransportPlace {
    int line = 0;
    int x = 0;
};
std::vector<TransportPlace> transportFlow(const std::vector<int>& widths, int available, int spacing);
int transportLines(const std::vector<TransportPlace>& places);

// Display labels of a file's channels: the stored names when they fit, else "L"/"R", "Mono" or "Ch n".
QStringList channelLabels(const QStringList& names, int64_t channels);

}  // namespace PlayerPanelRules

}  // namespace lumeret
