/*
 * Prepares a delivered audio file: replaces what is at the destination with a clone or copy, then
 * gives a broadcast WAV its own identifier. Stamping writes into the file in place, so it belongs
 * on the copy, not on the source.
 */
#include "transfer/destination/SpotDeliveryMedia.h"

#include "platform/FileOps.h"
#include "platform/NativeError.h"
#include "transfer/wav/MetadataWAVConformer.h"

#include <QString>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret::SpotDeliveryMedia {

namespace {

bool hasWaveExtension(const std::filesystem::path& url) {
    const QString extension = QString::fromStdString(url.extension().string()).toLower();
    return extension == QLatin1String(".wav") || extension == QLatin1String(".wave") ||
           extension == QLatin1String(".bwf");
}

}  // namespace

void cloneOrCopy(const std::filesystem::path& source, const std::filesystem::path& destination) {
    struct stat existing {};
    // lstat looks at a symbolic link itself, so the link is removed and not its target. ENOENT is
    // accepted because the file is then already gone.
    if (::lstat(destination.c_str(), &existing) == 0 && ::unlink(destination.c_str()) != 0 && errno != ENOENT) {
        throw NativeError::fileWrite(errno);
    }
    FileOps::cloneOrCopy(source, destination);
}

void makeWritable(const std::filesystem::path& url) {
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0) return;
    // The other mode bits are kept: 0444 becomes 0644.
    if ((info.st_mode & S_IWUSR) == 0) {
        (void)::chmod(url.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
}

bool stamp(const std::filesystem::path& url) {
    if (!hasWaveExtension(url)) return false;
    try {
        if (!MetadataWAVConformer::hasBext(url)) return false;
    } catch (...) {
        return false;
    }
    makeWritable(url);
    // Outside the try block, so from here on errors reach the caller.
    const auto chunks = MetadataWAVConformer::parse(url);
    return MetadataWAVConformer::assignUniqueBextUMID(url, chunks, false);
}

}  // namespace lumeret::SpotDeliveryMedia
