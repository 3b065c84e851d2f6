#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumeret {

// Channel layouts as the catalogue and renderers name them: a layout tag is the layout number times
// 65536 plus the channel count. This file holds the one table that relates layout tags, their channel
// names, WAV channel masks, and the channel descriptions of AIFF and CAF files.
namespace ChannelLayout {

constexpr uint32_t makeTag(uint32_t layout, uint32_t channels) { return (layout << 16) | (channels & 0xFFFFu); }

// Layout tags.
inline constexpr uint32_t useChannelDescriptions = makeTag(0, 0);
inline constexpr uint32_t useChannelBitmap = makeTag(1, 0);
inline constexpr uint32_t mono = makeTag(100, 1);
inline constexpr uint32_t stereo = makeTag(101, 2);
inline constexpr uint32_t stereoHeadphones = makeTag(102, 2);
inline constexpr uint32_t quadraphonic = makeTag(108, 4);
inline constexpr uint32_t mpeg50A = makeTag(117, 5);
inline constexpr uint32_t mpeg50B = makeTag(118, 5);
inline constexpr uint32_t mpeg50C = makeTag(119, 5);
inline constexpr uint32_t mpeg50D = makeTag(120, 5);
inline constexpr uint32_t mpeg51A = makeTag(121, 6);
inline constexpr uint32_t mpeg51B = makeTag(122, 6);
inline constexpr uint32_t mpeg51C = makeTag(123, 6);
inline constexpr uint32_t mpeg51D = makeTag(124, 6);
inline constexpr uint32_t mpeg71A = makeTag(126, 8);
inline constexpr uint32_t mpeg71C = makeTag(128, 8);
constexpr uint32_t discreteInOrder(uint32_t channels) { return makeTag(147, channels); }

// Channel labels of AIFF "CHAN" and CAF "chan" descriptions.
namespace Label {
inline constexpr uint32_t left = 1;
inline constexpr uint32_t right = 2;
inline constexpr uint32_t center = 3;
inline constexpr uint32_t lfeScreen = 4;
inline constexpr uint32_t leftSurround = 5;
inline constexpr uint32_t rightSurround = 6;
inline constexpr uint32_t leftCenter = 7;
inline constexpr uint32_t rightCenter = 8;
inline constexpr uint32_t rearSurroundLeft = 33;
inline constexpr uint32_t rearSurroundRight = 34;
inline constexpr uint32_t monoLabel = 42;
inline constexpr uint32_t headphonesLeft = 301;
inline constexpr uint32_t headphonesRight = 302;
}  // namespace Label

struct Row {
    std::string_view name;
    uint32_t tag;
    std::span<const std::string_view> names;  // channel names in channel order
    std::span<const uint32_t> labels;         // the same channels as description labels
    uint32_t mask;                            // WAV channel mask written for this layout; 0 when none fits
};

// The 14 layouts that have channel names.
std::span<const Row> table();

// The row of a layout tag, or nothing when the tag has no names.
const Row* row(uint32_t tag);

// The channel count of a tag (its low 16 bits).
constexpr int channelCount(uint32_t tag) { return static_cast<int>(tag & 0xFFFFu); }

// The names of the table for a layout tag; empty for every other tag.
QStringList channelNames(uint32_t tag);

// The speaker names of the WAV channel-mask bits 0 to 17 (bit 0 first); higher bits have none.
std::span<const std::string_view> speakerLabels();

// The names of a speaker mask, one per set bit in ascending order, from speakerLabels(); empty when the
// mask is 0, its bit count differs from the channel count or a set bit has no name. Every mask is named
// by this table, whatever layout tag it reads as.
QStringList namesForMask(uint32_t mask, int channels);

// The layout of a WAV channel mask (also a CAF/AIFF channel bitmap, which uses the same bits). Nothing
// when the mask's bit count differs from the channel count or the mask is 0; useChannelBitmap when it
// matches the count but no row of the table.
std::optional<uint32_t> tagForMask(uint32_t mask, int channels);

// The mask to write for a layout tag; nothing when the tag has none.
std::optional<uint32_t> maskForTag(uint32_t tag);

// The layout of a list of channel labels; useChannelDescriptions when no row has those labels.
uint32_t tagForLabels(std::span<const uint32_t> labels);

// A layout as stored in AIFF "CHAN" and CAF "chan" chunks, for a file of `channels` channels. Nothing
// when the description does not fit the channel count.
std::optional<uint32_t> tagForStoredLayout(uint32_t tag, uint32_t bitmap, std::span<const uint32_t> labels,
                                           int channels);

// The layout of a decoder's channel order given as a WAV-style mask (FFmpeg native order, FLAC's
// default assignment); an unset mask gives the default of the channel count.
std::optional<uint32_t> tagForDecoderMask(uint32_t mask, int channels);

// The layout assumed for a file that describes none: Mono for 1 channel, Stereo for 2.
std::optional<uint32_t> defaultTag(int channels);

// The channel assignment FLAC defines for 1 to 8 channels, as a WAV mask; 0 beyond.
uint32_t flacDefaultMask(int channels);

}  // namespace ChannelLayout
}  // namespace lumeret
