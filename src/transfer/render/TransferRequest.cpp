/*
 * Builds the value that describes a wanted copy, decides whether the source must be rendered to
 * get it, and hashes it for use in unordered containers. The constructor limits the pitch before
 * anything else sees it, and withRange goes back through that constructor. needsRender combines
 * the range, channel and pitch tests with needsMP3PCMRender, which the cache key also consults.
 * The hash has to agree with the defaulted equality: requests that compare equal must hash alike.
 */
#include "transfer/render/TransferRequest.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace lumeret {

// A pitch of 15 is stored as 12, so both requests compare equal and hash alike.
TransferRequest::TransferRequest(std::filesystem::path sourceURL_, std::optional<Range> range_,
                                 std::vector<int> channels_, int bitDepth_, float pitchSemitones_,
                                 bool preservesPitchDuration_, std::optional<ChannelLabel> channelLabel_,
                                 QStringList channelNames_, std::optional<int> sourceChannelCount_,
                                 std::optional<QString> spotNameCode_, std::optional<double> sessionSampleRate_,
                                 bool preparesMP3ForProTools_)
    : sourceURL(std::move(sourceURL_)), range(range_), channels(std::move(channels_)), bitDepth(bitDepth_),
      pitchSemitones(pitchSemitones_ > 12.0f ? 12.0f : pitchSemitones_ < -12.0f ? -12.0f : pitchSemitones_),
      preservesPitchDuration(preservesPitchDuration_), channelLabel(std::move(channelLabel_)),
      channelNames(std::move(channelNames_)), sourceChannelCount(sourceChannelCount_),
      spotNameCode(std::move(spotNameCode_)), sessionSampleRate(sessionSampleRate_),
      preparesMP3ForProTools(preparesMP3ForProTools_) {}

// Judged by the name and not the content; the extension is compared with its dot and in any case,
// so "A.MP3" counts.
bool TransferRequest::needsMP3PCMRender() const {
    if (!preparesMP3ForProTools) return false;
    const QString extension = QString::fromStdString(sourceURL.extension().string());
    return extension.compare(QStringLiteral(".mp3"), Qt::CaseInsensitive) == 0;
}

// One reason is enough. A pitch of 0.005 is below the threshold and does not count, and neither
// does a bit depth on its own.
bool TransferRequest::needsRender() const {
    return range.has_value() || !channels.empty() || isPitchRequested(pitchSemitones) || needsMP3PCMRender();
}

// Passes the fields by position; one left out here would silently fall back to its default in the
// copy.
TransferRequest TransferRequest::withRange(Range newRange) const {
    return TransferRequest(sourceURL, newRange, channels, bitDepth, pitchSemitones, preservesPitchDuration,
                           channelLabel, channelNames, sourceChannelCount, spotNameCode, sessionSampleRate,
                           preparesMP3ForProTools);
}

namespace {

// Boost-style combination; the order of the fields matters.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Zero of either sign must hash alike, as it compares equal.
std::size_t hashDouble(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

}  // namespace

std::size_t TransferRequest::hash() const {
    std::size_t seed = 0;
    combine(seed, std::filesystem::hash_value(sourceURL));  // agrees with path equality
    // Whether an optional is set goes in before its value, so an unset field and a set zero feed
    // the hash differently.
    combine(seed, range.has_value());
    if (range) {
        combine(seed, hashDouble(range->lower));
        combine(seed, hashDouble(range->upper));
    }
    // The length goes in first, which marks where the list ends and the next field begins.
    combine(seed, channels.size());
    for (int channel : channels) combine(seed, std::hash<int>{}(channel));
    combine(seed, std::hash<int>{}(bitDepth));
    combine(seed, hashDouble(pitchSemitones));
    combine(seed, preservesPitchDuration);
    combine(seed, channelLabel.has_value());
    if (channelLabel) combine(seed, qHash(channelLabel->rawValue));
    combine(seed, std::size_t(channelNames.size()));
    for (const QString& name : channelNames) combine(seed, qHash(name));
    combine(seed, sourceChannelCount.has_value());
    if (sourceChannelCount) combine(seed, std::hash<int>{}(*sourceChannelCount));
    combine(seed, spotNameCode.has_value());
    if (spotNameCode) combine(seed, qHash(*spotNameCode));
    combine(seed, sessionSampleRate.has_value());
    if (sessionSampleRate) combine(seed, hashDouble(*sessionSampleRate));
    combine(seed, preparesMP3ForProTools);
    return seed;
}

}  // namespace lumeret
