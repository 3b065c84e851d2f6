/*
 * Gathers what the file system and the audio reader tell about one file, keeping "no usable audio"
 * apart from "could not be read". describe takes size and time from lstat, then calls
 * audioMetadata, which opens an AudioFile and copies its stream fields. Rejected content is
 * reported to the handler and still gives a description, with absent technical fields. A
 * file-system failure passes through audioMetadata as an exception instead, and describe turns it
 * into nullopt.
 */
#include "platform/audio/AudioDescription.h"

#include "platform/audio/AudioFile.h"
#include "platform/audio/ChannelLayout.h"

#include <QFile>

#include <sys/stat.h>

namespace lumeret::AudioDescription {

namespace {

void report(const RejectionHandler& onRejected, const std::exception& error) {
    if (!onRejected) {
        return;
    }
    try {
        onRejected(error);
    } catch (...) {
        // The description never fails because of its observer.
    }
}

QString qtPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

}  // namespace

AudioTechnicalDescription audioMetadata(const std::filesystem::path& path, const RejectionHandler& onRejected) {
    AudioTechnicalDescription description;
    try {
        const AudioFile file(path);
        const AudioStreamFormat& format = file.fileFormat();
        description.sampleRate = format.sampleRate;
        // 96000 frames at 48000 Hz give 2.0 seconds. Without a positive rate the duration stays
        // absent, as there is nothing to divide by.
        if (format.sampleRate > 0) {
            description.duration = static_cast<double>(file.frameLength()) / format.sampleRate;
        }
        if (format.bitsPerChannel != 0) {
            description.bitDepth = format.bitsPerChannel;
        }
        description.channels = format.channelCount;
        // A speaker mask is named bit by bit, as the WAV metadata reader names it.
        if (const auto mask = file.channelMask()) {
            description.layoutNames = ChannelLayout::namesForMask(*mask, format.channelCount);
        } else if (const auto tag = file.channelLayoutTag()) {
            description.layoutNames = channelNames(*tag);
        }
        // Names are kept only when there is exactly one per channel; a partial list could not be
        // matched to the channels.
        if (description.layoutNames.size() != format.channelCount) {
            description.layoutNames.clear();
        }
    } catch (const std::exception& error) {
        if (isFileReadFailure(error)) {
            throw;  // a file the file system did not give is not a file without audio
        }
        report(onRejected, error);
        // A fresh value drops any field that was filled before the exception.
        return {};
    } catch (...) {
        report(onRejected, std::runtime_error("unknown audio reader failure"));
        return {};
    }
    return description;
}

std::optional<AudioFileDescription> describe(const std::filesystem::path& path, const RejectionHandler& onRejected) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return std::nullopt;
    }
    try {
        AudioFileDescription description;
        description.path = qtPath(path);
        description.filename = qtPath(path.filename());
        const std::filesystem::path extension = path.filename().extension();
        // A name ending in a bare dot has the extension ".", which counts as none; "Take.WAV"
        // gives "wav".
        if (extension.native().size() > 1) {
            description.fileExtension = qtPath(extension).mid(1).toLower();
        }
        description.fileSize = static_cast<int64_t>(st.st_size);
        description.modifiedAt = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        description.technical = audioMetadata(path, onRejected);
        return description;
    } catch (...) {
        return std::nullopt;
    }
}

QStringList channelNames(uint32_t layoutTag) { return ChannelLayout::channelNames(layoutTag); }

}  // namespace lumeret::AudioDescription
