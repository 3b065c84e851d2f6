#pragma once

#include "catalogue/model/SoundMetadata.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lumeret {

// One catalogue row as shown in results, player and spot flows. Holders may change isFavorite,
// useCount and metadata on their copy; that never touches the database.
struct AudioRecord {
    qint64 id = 0;
    qint64 libraryID = 0;
    QString libraryName;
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
    bool isFavorite = false;
    qint64 useCount = 0;
    SoundMetadata metadata;

    friend bool operator==(const AudioRecord& a, const AudioRecord& b);
    friend bool operator!=(const AudioRecord& a, const AudioRecord& b) { return !(a == b); }
};

}  // namespace lumeret
