#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

// The technical description of one audio file, as the catalogue records it.
struct AudioTechnicalDescription {
    std::optional<double> duration;    // seconds
    std::optional<double> sampleRate;  // hertz
    std::optional<int> bitDepth;
    std::optional<int> channels;
    QStringList layoutNames;

    bool operator==(const AudioTechnicalDescription&) const = default;
};

// What the file system and the audio reader tell about one file. The catalogue adds its library id
// and the embedded metadata to make its record.
struct AudioFileDescription {
    QString path;           // the file-system path
    QString filename;       // the last path component
    QString fileExtension;  // lower case; empty when the name has none
    int64_t fileSize = 0;
    double modifiedAt = 0;  // seconds since 1970; 0 when unknown
    AudioTechnicalDescription technical;
};

// The description operations of the library indexer, below the catalogue: LibraryIndexer::describe,
// audioMetadata and channelNames forward here. A file whose content the audio reader rejects is
// described without technical fields; one the file system does not give (isFileReadFailure) is not
// described at all.
namespace AudioDescription {

// Told about a file the audio reader rejected; the indexer counts it as a warning of the current
// traced operation.
using RejectionHandler = std::function<void(const std::exception& error)>;

// Absent when the item cannot be examined or read, is not a regular file (a symbolic link is not
// followed) or is empty. Any other file is described; one the audio reader rejects gets absent
// technical fields. Never throws.
std::optional<AudioFileDescription> describe(const std::filesystem::path& path,
                                             const RejectionHandler& onRejected = {});

// Everything absent, with no names, when the reader rejects the file. A system call that fails on the
// file throws its NativeError::fileRead (isFileReadFailure), not reported as a rejection.
AudioTechnicalDescription audioMetadata(const std::filesystem::path& path, const RejectionHandler& onRejected = {});

// The names of a channel layout tag (ChannelLayout's table); empty for every other tag.
QStringList channelNames(uint32_t layoutTag);

}  // namespace AudioDescription
}  // namespace lumeret
