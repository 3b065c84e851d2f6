#pragma once

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace lumeret {

// Which transfer copy of a sound is wanted for a spot or a drag. A value; copied between threads.
class TransferRequest {
public:
    // Seconds from the start of the source, lower bound first (a closed range).
    struct Range {
        double lower = 0;
        double upper = 0;
        bool operator==(const Range& other) const { return lower == other.lower && upper == other.upper; }
    };

    struct ChannelLabel {
        QString rawValue;
        bool operator==(const ChannelLabel& other) const { return rawValue == other.rawValue; }
    };

    explicit TransferRequest(std::filesystem::path sourceURL, std::optional<Range> range = std::nullopt,
                             std::vector<int> channels = {}, int bitDepth = 24, float pitchSemitones = 0,
                             bool preservesPitchDuration = true,
                             std::optional<ChannelLabel> channelLabel = std::nullopt,
                             QStringList channelNames = {}, std::optional<int> sourceChannelCount = std::nullopt,
                             std::optional<QString> spotNameCode = std::nullopt,
                             std::optional<double> sessionSampleRate = std::nullopt,
                             bool preparesMP3ForProTools = false);

    std::filesystem::path sourceURL;
    std::optional<Range> range;
    std::vector<int> channels;
    int bitDepth;
    float pitchSemitones;  // always within -12...+12
    bool preservesPitchDuration;
    std::optional<ChannelLabel> channelLabel;
    QStringList channelNames;
    std::optional<int> sourceChannelCount;
    std::optional<QString> spotNameCode;
    std::optional<double> sessionSampleRate;
    bool preparesMP3ForProTools;

    bool needsMP3PCMRender() const;
    bool needsRender() const;
    TransferRequest withRange(Range range) const;

    bool operator==(const TransferRequest& other) const = default;
    std::size_t hash() const;
};

// The single threshold below which a pitch counts as no pitch at all.
inline bool isPitchRequested(float semitones) { return std::abs(semitones) >= 0.01f; }

}  // namespace lumeret

template <>
struct std::hash<lumeret::TransferRequest> {
    std::size_t operator()(const lumeret::TransferRequest& request) const { return request.hash(); }
};
