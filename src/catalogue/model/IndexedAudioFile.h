#pragma once

#include "catalogue/model/SoundMetadata.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lumeret {

// One audio file as the indexer describes it for writing.
struct IndexedAudioFile {
    qint64 libraryID = 0;
    QString path;
    QString filename;
    QString fileExtension;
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
    SoundMetadata metadata;
};

}  // namespace lumeret
