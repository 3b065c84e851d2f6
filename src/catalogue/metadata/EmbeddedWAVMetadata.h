#pragma once

#include "catalogue/model/SoundMetadata.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace lumeret {

// Descriptive metadata embedded in a WAV file's chunks; every field may be absent on its own.
struct EmbeddedWAVMetadata {
    std::optional<QString> description;
    std::optional<QString> scene;
    std::optional<QString> take;
    SoundMetadata metadata;
    QStringList channelNames;   // iXML track names, else the speaker layout
    QStringList speakerLayout;  // from an extensible format's channel mask
    std::optional<uint32_t> speakerMask;

    bool operator==(const EmbeddedWAVMetadata& other) const {
        return description == other.description && scene == other.scene && take == other.take &&
               metadata == other.metadata && channelNames == other.channelNames &&
               speakerLayout == other.speakerLayout && speakerMask == other.speakerMask;
    }
};

}  // namespace lumeret
