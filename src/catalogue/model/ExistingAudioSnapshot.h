#pragma once

#include "catalogue/model/SoundMetadata.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lumeret {

// What the catalogue last stored for a path; the indexer compares a file against it.
struct ExistingAudioSnapshot {
    qint64 fileSize = 0;
    double modifiedAt = 0;  // seconds since 1970
    std::optional<double> duration;
    std::optional<double> sampleRate;
    std::optional<qint64> bitDepth;
    std::optional<qint64> channels;
    std::optional<QString> description;
    std::optional<QString> scene;
    std::optional<QString> take;
    QStringList channelNames;
    std::optional<SoundMetadata> metadata;  // absent when the stored metadata was missing or unreadable
};

}  // namespace lumeret
