#pragma once

#include "catalogue/metadata/EmbeddedWAVMetadata.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace lumeret {

// Reads the descriptive metadata of WAV, RF64 and BW64 files (bext, LIST/INFO, iXML, channel mask)
// from chunk headers and a few small chunk bodies, never audio. Nothing throws: an unreadable
// file or chunk gives absent fields, and whatever was gathered before a damaged chunk is kept.
namespace WAVMetadataReader {

EmbeddedWAVMetadata read(const std::filesystem::path& url);
EmbeddedWAVMetadata read(const QString& path);
// As read(url), but an open, stat or read that the file system refuses throws its NativeError::fileRead
// (isFileReadFailure) rather than passing for a file without metadata.
EmbeddedWAVMetadata readChecked(const std::filesystem::path& url);

std::optional<uint32_t> channelMask(QByteArrayView fmt);
QStringList speakerLayout(QByteArrayView fmt);
QStringList trackNames(const QString& ixml);

std::optional<QString> cleanFixedString(QByteArrayView bytes);
std::optional<QString> listInfoComment(QByteArrayView list);
std::optional<QString> tag(const QString& name, const QString& text);

}  // namespace WAVMetadataReader

}  // namespace lumeret
