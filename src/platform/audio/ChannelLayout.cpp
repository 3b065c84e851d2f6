/*
 * Converts between layout tags, WAV masks, label lists and channel names by scanning one constant
 * table, `rows`, whose entries view the arrays defined before it. Stored layouts and decoder masks
 * each enter through their own function, which handles the special cases and passes the rest to
 * the mask, label or default lookup. An empty result means that the description is missing or does
 * not fit the channel count, while useChannelBitmap or useChannelDescriptions means that it fits
 * but matches no table layout. Nothing here changes at run time, so the calls need no order.
 */
#include "platform/audio/ChannelLayout.h"

#include <algorithm>
#include <array>
#include <bit>

namespace lumeret::ChannelLayout {

namespace {

using std::string_view;
namespace L = Label;

constexpr std::array<string_view, 1> monoNames{"C"};
constexpr std::array<string_view, 2> stereoNames{"L", "R"};
constexpr std::array<string_view, 4> quadNames{"L", "R", "Ls", "Rs"};
constexpr std::array<string_view, 5> n50A{"L", "R", "C", "Ls", "Rs"};
constexpr std::array<string_view, 5> n50B{"L", "R", "Ls", "Rs", "C"};
constexpr std::array<string_view, 5> n50C{"L", "C", "R", "Ls", "Rs"};
constexpr std::array<string_view, 5> n50D{"C", "L", "R", "Ls", "Rs"};
constexpr std::array<string_view, 6> n51A{"L", "R", "C", "LFE", "Ls", "Rs"};
constexpr std::array<string_view, 6> n51B{"L", "R", "Ls", "Rs", "C", "LFE"};
constexpr std::array<string_view, 6> n51C{"L", "C", "R", "Ls", "Rs", "LFE"};
constexpr std::array<string_view, 6> n51D{"C", "L", "R", "Ls", "Rs", "LFE"};
constexpr std::array<string_view, 8> n71A{"L", "R", "C", "LFE", "Ls", "Rs", "Lc", "Rc"};
constexpr std::array<string_view, 8> n71C{"L", "R", "C", "LFE", "Ls", "Rs", "Rls", "Rrs"};

// Each label array lists the same channels in the same order as the name array its row pairs it
// with, so a reordering must be made in both. Headphones reuse the stereo names but have labels of
// their own.
constexpr std::array<uint32_t, 1> lMono{L::center};
constexpr std::array<uint32_t, 2> lStereo{L::left, L::right};
constexpr std::array<uint32_t, 2> lHeadphones{L::headphonesLeft, L::headphonesRight};
constexpr std::array<uint32_t, 4> lQuad{L::left, L::right, L::leftSurround, L::rightSurround};
constexpr std::array<uint32_t, 5> l50A{L::left, L::right, L::center, L::leftSurround, L::rightSurround};
constexpr std::array<uint32_t, 5> l50B{L::left, L::right, L::leftSurround, L::rightSurround, L::center};
constexpr std::array<uint32_t, 5> l50C{L::left, L::center, L::right, L::leftSurround, L::rightSurround};
constexpr std::array<uint32_t, 5> l50D{L::center, L::left, L::right, L::leftSurround, L::rightSurround};
constexpr std::array<uint32_t, 6> l51A{L::left, L::right, L::center, L::lfeScreen, L::leftSurround, L::rightSurround};
constexpr std::array<uint32_t, 6> l51B{L::left, L::right, L::leftSurround, L::rightSurround, L::center, L::lfeScreen};
constexpr std::array<uint32_t, 6> l51C{L::left, L::center, L::right, L::leftSurround, L::rightSurround, L::lfeScreen};
constexpr std::array<uint32_t, 6> l51D{L::center, L::left, L::right, L::leftSurround, L::rightSurround, L::lfeScreen};
constexpr std::array<uint32_t, 8> l71A{L::left, L::right, L::center, L::lfeScreen,
                                       L::leftSurround, L::rightSurround, L::leftCenter, L::rightCenter};
constexpr std::array<uint32_t, 8> l71C{L::left, L::right, L::center, L::lfeScreen,
                                       L::leftSurround, L::rightSurround, L::rearSurroundLeft, L::rearSurroundRight};

// WAV speaker bits.
constexpr uint32_t FL = 0x1, FR = 0x2, FC = 0x4, LF = 0x8, BL = 0x10, BR = 0x20, FLC = 0x40, FRC = 0x80,
                   SL = 0x200, SR = 0x400;

// Masks are given only where the mask's channel order (ascending bits) is the layout's order.
const std::array<Row, 14> rows{{
    {"Mono", mono, monoNames, lMono, FC},
    {"Stereo", stereo, stereoNames, lStereo, FL | FR},
    {"StereoHeadphones", stereoHeadphones, stereoNames, lHeadphones, FL | FR},
    {"Quadraphonic", quadraphonic, quadNames, lQuad, FL | FR | BL | BR},
    {"MPEG 5.0 A", mpeg50A, n50A, l50A, FL | FR | FC | BL | BR},
    {"MPEG 5.0 B", mpeg50B, n50B, l50B, 0},
    {"MPEG 5.0 C", mpeg50C, n50C, l50C, 0},
    {"MPEG 5.0 D", mpeg50D, n50D, l50D, 0},
    {"MPEG 5.1 A", mpeg51A, n51A, l51A, FL | FR | FC | LF | BL | BR},
    {"MPEG 5.1 B", mpeg51B, n51B, l51B, 0},
    {"MPEG 5.1 C", mpeg51C, n51C, l51C, 0},
    {"MPEG 5.1 D", mpeg51D, n51D, l51D, 0},
    {"MPEG 7.1 A", mpeg71A, n71A, l71A, FL | FR | FC | LF | BL | BR | FLC | FRC},
    {"MPEG 7.1 C", mpeg71C, n71C, l71C, FL | FR | FC | LF | BL | BR | SL | SR},
}};

// Masks read as a table layout besides the rows' own: the side-surround forms of the same layouts.
struct Alias {
    uint32_t mask;
    uint32_t tag;
};
// Reading through an alias is one way: 0x603 (FL, FR, SL, SR) reads as quadraphonic, but
// maskForTag gives 0x33 for that tag, with the back bits.
constexpr std::array<Alias, 3> sideAliases{{
    {FL | FR | SL | SR, quadraphonic},
    {FL | FR | FC | SL | SR, mpeg50A},
    {FL | FR | FC | LF | SL | SR, mpeg51A},
}};

// The index is the bit number, so the order must not change. Back and side bits have different
// names here: 0x33 gives L, R, Ls, Rs and 0x603 gives L, R, Lss, Rss, though tagForMask reads both
// as quadraphonic.
constexpr std::array<string_view, 18> bitLabels{"L",  "R",   "C",   "LFE", "Ls",  "Rs",  "Lc",  "Rc",  "Cs",
                                                "Lss", "Rss", "Tc",  "Tfl", "Tfc", "Tfr", "Tbl", "Tbc", "Tbr"};

}  // namespace

std::span<const Row> table() { return rows; }

std::span<const string_view> speakerLabels() { return bitLabels; }

QStringList namesForMask(uint32_t mask, int channels) {
    // One set bit at 18 or above empties the whole result, so a list that is not empty has exactly
    // `channels` names.
    if (mask == 0 || channels <= 0 || std::popcount(mask) != channels || (mask >> bitLabels.size()) != 0) {
        return {};
    }
    QStringList names;
    for (size_t bit = 0; bit < bitLabels.size(); ++bit) {
        if (mask & (1u << bit)) {
            names.append(QString::fromLatin1(bitLabels[bit].data(), static_cast<qsizetype>(bitLabels[bit].size())));
        }
    }
    return names;
}

// The pointer leads into the constant table, so the caller does not free it.
const Row* row(uint32_t tag) {
    for (const Row& r : rows) {
        if (r.tag == tag) {
            return &r;
        }
    }
    return nullptr;
}

QStringList channelNames(uint32_t tag) {
    QStringList names;
    if (const Row* r = row(tag)) {
        for (string_view n : r->names) {
            names.append(QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size())));
        }
    }
    return names;
}

std::optional<uint32_t> tagForMask(uint32_t mask, int channels) {
    // The bit count must equal the channel count: 0x3F passes for 6 channels and is refused for 2.
    // Refusing 0 also keeps the rows without a mask from matching in the loop below.
    if (mask == 0 || channels <= 0 || std::popcount(mask) != channels) {
        return std::nullopt;
    }
    for (const Row& r : rows) {
        // Headphones share the stereo mask; a mask reads as plain stereo.
        if (r.mask == mask && r.tag != stereoHeadphones) {
            return r.tag;
        }
    }
    for (const Alias& a : sideAliases) {
        if (a.mask == mask) {
            return a.tag;
        }
    }
    // For example, 0x7 with 3 channels has the right count but is in neither list.
    return useChannelBitmap;
}

std::optional<uint32_t> maskForTag(uint32_t tag) {
    // A row with mask 0 gives nothing: MPEG 5.1 B puts the surrounds before the center, an order
    // that ascending bits cannot state.
    if (const Row* r = row(tag); r != nullptr && r->mask != 0) {
        return r->mask;
    }
    return std::nullopt;
}

uint32_t tagForLabels(std::span<const uint32_t> labels) {
    // A single channel may carry either the mono label or the center label; the Mono row holds
    // only the latter.
    if (labels.size() == 1 && labels[0] == Label::monoLabel) {
        return mono;
    }
    for (const Row& r : rows) {
        // Order counts: 1, 2, 3, 4, 5, 6 is MPEG 5.1 A, while 1, 3, 2, 5, 6, 4 is MPEG 5.1 C. An
        // empty list equals no row.
        if (std::ranges::equal(r.labels, labels)) {
            return r.tag;
        }
    }
    return useChannelDescriptions;
}

std::optional<uint32_t> tagForStoredLayout(uint32_t tag, uint32_t bitmap, std::span<const uint32_t> labels,
                                           int channels) {
    if (channels <= 0) {
        return std::nullopt;
    }
    if (tag == useChannelDescriptions) {
        if (labels.size() != static_cast<size_t>(channels)) {
            return std::nullopt;
        }
        return tagForLabels(labels);
    }
    if (tag == useChannelBitmap) {
        return tagForMask(bitmap, channels);
    }
    // Any other tag is checked by its low 16 bits alone and need not be in the table:
    // discreteInOrder(3) passes for 3 channels, although channelNames has nothing for it.
    if (channelCount(tag) != channels) {
        return std::nullopt;
    }
    return tag;
}

std::optional<uint32_t> tagForDecoderMask(uint32_t mask, int channels) {
    // This must come before tagForMask, which refuses a mask of 0 whatever the channel count.
    if (mask == 0) {
        return defaultTag(channels);
    }
    return tagForMask(mask, channels);
}

std::optional<uint32_t> defaultTag(int channels) {
    if (channels == 1) {
        return mono;
    }
    if (channels == 2) {
        return stereo;
    }
    return std::nullopt;
}

// Each mask has as many bits as channels, so tagForMask accepts it. Counts 3 and 7 (0x7 and 0x70F)
// match no row and read as useChannelBitmap; 8 gives 0x63F, which is MPEG 7.1 C.
uint32_t flacDefaultMask(int channels) {
    switch (channels) {
    case 1: return FC;
    case 2: return FL | FR;
    case 3: return FL | FR | FC;
    case 4: return FL | FR | BL | BR;
    case 5: return FL | FR | FC | BL | BR;
    case 6: return FL | FR | FC | LF | BL | BR;
    case 7: return FL | FR | FC | LF | 0x100 | SL | SR;
    case 8: return FL | FR | FC | LF | BL | BR | SL | SR;
    default: return 0;
    }
}

}  // namespace lumeret::ChannelLayout
