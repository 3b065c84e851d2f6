/*
 * Turns player panel settings into the gains, labels, placements and transfer requests that the
 * panel shows or sends. The slider's gain factor and its text come from one decibel formula, so
 * the two agree. A transfer request is assembled from plain inputs, with pitch and channels
 * normalised on the way. The functions keep no state, so they can be called in any order.
 */
#include "audition/view/PlayerPanelRules.h"

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace PlayerPanelRules {

double gainDecibels(double value) { return 36.0 * value - 30.0; }

float gainForSliderValue(double value) { return static_cast<float>(std::pow(10.0, gainDecibels(value) / 20.0)); }

QString gainText(double value) {
    const double decibels = gainDecibels(value);
    // Values that would round to zero are caught first, since the forced sign would print "+0.0"
    // or "-0.0".
    return std::abs(decibels) < 0.05 ? QStringLiteral("0.0 dB") : QString::asprintf("%+.1f dB", decibels);
}

long pitchTenths(double semitones) { return std::lround(semitones * 10.0); }

QString pitchLabelText(double semitones) {
    const long tenths = pitchTenths(semitones);
    if (tenths == 0) {
        return QStringLiteral("0 st");
    }
    return QString::asprintf("%+.1f st", static_cast<double>(tenths) / 10.0);
}

double clampedVerticalZoom(double value) { return std::clamp(value, 0.5, 4.0); }

double initialVerticalZoom(std::optional<double> stored) {
    // The negated test also turns away NaN, which a plain "<= 0" would let through to the clamp.
    if (!stored || !(*stored > 0)) {
        return 1.0;
    }
    return clampedVerticalZoom(*stored);
}

int channelCount(std::optional<int64_t> channels) {
    if (!channels || *channels < 2) {
        return 1;
    }
    // The cap is applied in 64 bits, so the narrowing to int cannot overflow.
    return static_cast<int>(std::min<int64_t>(*channels, 4096));
}

std::vector<int> requestChannels(const std::set<int>& selected, int count) {
    std::set<int> all;
    for (int i = 0; i < count; ++i) {
        all.insert(i);
    }
    if (selected == all) {
        return {};
    }
    return {selected.begin(), selected.end()};
}

QString joinedChannels(const std::set<int>& selected) {
    QStringList parts;
    for (int c : selected) {
        parts << QString::number(c);
    }
    return parts.join(QLatin1Char(','));
}

TransferRequest transferRequest(const RequestInputs& in, bool includeRange, bool includePitch) {
    std::optional<TransferRequest::Range> range;
    if (includeRange && in.selection) {
        range = TransferRequest::Range{in.selection->first, in.selection->second};
    }
    float pitch = includePitch ? static_cast<float>(in.pitch) : 0.0f;
    // NaN is replaced before the clamp because std::clamp does not remove it.
    pitch = std::isnan(pitch) ? 0.0f : std::clamp(pitch, -12.0f, 12.0f);
    return TransferRequest(in.source, range, requestChannels(in.selectedChannels, in.channelCount), 24, pitch,
                           in.preservesDuration);
}

QString offlineReason(bool libraryMissing, const std::optional<QString>& libraryName) {
    if (libraryMissing && libraryName) {
        return QStringLiteral("the drive or server for library \u201C") + *libraryName +
               QStringLiteral("\u201D is disconnected.");
    }
    return QStringLiteral("the file is no longer at its indexed path.");
}

std::vector<TransportPlace> transportFlow(const std::vector<int>& widths, int available, int spacing) {
    std::vector<TransportPlace> places(widths.size());
    if (widths.empty()) {
        return places;
    }
    const size_t last = widths.size() - 1;
    const bool buttonsOnFirstLine = last == 0 || widths[0] + spacing + widths[last] <= available;
    int line = 0;
    int x = 0;
    for (size_t i = 0; i < last; ++i) {
        const int room = line == 0 && buttonsOnFirstLine ? available - widths[last] - spacing : available;
        // A group at the start of a line is never wrapped, so one wider than the room still gets
        // placed and leaves no empty line.
        if (x > 0 && x + spacing + widths[i] > room) {
            ++line;
            x = 0;
        }
        places[i] = {line, x == 0 ? 0 : x + spacing};
        x = places[i].x + widths[i];
    }
    const bool besideTheLast = x + spacing + widths[last] <= available;
    places[last] = {buttonsOnFirstLine ? 0 : besideTheLast ? line : line + 1, available - widths[last]};
    return places;
}

int transportLines(const std::vector<TransportPlace>& places) {
    int lines = 0;
    for (const TransportPlace& place : places) {
        lines = std::max(lines, place.line + 1);
    }
    return lines;
}

QStringList channelLabels(const QStringList& names, int64_t channels) {
    if (channels < 1) {
        return {};
    }
    if (names.size() == channels && std::none_of(names.begin(), names.end(), [](const QString& n) { return n.isEmpty(); })) {
        return names;
    }
    if (channels == 2) {
        return {QStringLiteral("L"), QStringLiteral("R")};
    }
    if (channels == 1) {
        return {QStringLiteral("Mono")};
    }
    QStringList labels;
    for (int64_t i = 1; i <= channels; ++i) {
        labels << QStringLiteral("Ch %1").arg(i);
    }
    return labels;
}

}  // namespace PlayerPanelRules

}  // namespace lumeret
