#pragma once

#include "catalogue/metadata/WAVMetadataIssue.h"
#include "platform/NativeError.h"
#include "transfer/wav/IXMLPayload.h"
#include "transfer/wav/WAVFileHandle.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace lumeret {

// What a fmt chunk declares.
struct WAVSampleFormat {
    int bitDepth = 0;
    bool isFloat = false;
    bool isExtensible = false;
    bool operator==(const WAVSampleFormat&) const = default;
};

// Chunk-level reader and rewriter that keeps recording metadata through rate conversion, bext
// archiving and identity stamping. Failures are NativeError in the domain "MetadataWAVConformer",
// code 1, or the file system's error unchanged.
namespace MetadataWAVConformer {

inline const QString errorDomain = QStringLiteral("MetadataWAVConformer");

struct Chunk {
    QString id;        // the four bytes as UTF-8, invalid bytes replaced
    QByteArray rawID;  // the four bytes as read, written back unchanged
    uint64_t offset = 0;  // of the payload
    uint64_t size = 0;    // without the pad byte; the ds64 size for an RF64 data chunk
};

NativeError error(const QString& message);

const std::set<QString>& fillers();
const std::set<QString>& coverChunks();

std::vector<Chunk> parse(const std::filesystem::path& url);
bool hasBext(const std::filesystem::path& url);
bool needsBextArchive(const std::filesystem::path& url);
WAVSampleFormat sampleFormat(const std::filesystem::path& url);
std::optional<WAVSampleFormat> targetFormat(const WAVSampleFormat& format);

QByteArray readChunk(const Chunk& chunk, WAVFileHandle& handle);
QByteArray exact(WAVFileHandle& handle, uint64_t count);
uint64_t u64(const QByteArray& data, qsizetype index);
void putU32(uint32_t value, QByteArray& data, qsizetype index);
void putU64(uint64_t value, QByteArray& data, qsizetype index);
void writeU32(uint32_t value, WAVFileHandle& handle);
// `id` is the four identifier bytes; `displayID` names the chunk in the error message.
void writeChunk(const QByteArray& id, const QByteArray& payload, WAVFileHandle& handle, const QString& displayID = {});
void copy(WAVFileHandle& from, WAVFileHandle& to, uint64_t offset, uint64_t count);

// bext archive and unique UMID.
std::filesystem::path archiveOriginalBext(const std::filesystem::path& source, const std::filesystem::path& destination);
bool assignUniqueBextUMID(const std::filesystem::path& url, const std::vector<Chunk>& chunks, bool preserveOriginalBext);
bool addUniqueBextUMIDIfMissing(const std::filesystem::path& url, bool preserveOriginalBext);

// Rate conversion that keeps metadata.
std::filesystem::path convert(const std::filesystem::path& source, const std::filesystem::path& destination,
                              double sampleRate, bool forcePCM24);
QByteArray adjustedFmt(const std::filesystem::path& source, const WAVSampleFormat& target, double sampleRate,
                       int channels, bool plainPCM);
void adjustBext(QByteArray& bext, double sourceRate, double targetRate, int channels,
                const WAVSampleFormat& outputFormat);
QByteArray updateIXML(const QByteArray& data, double sourceRate, double targetRate);
std::optional<IXMLDocument> parseIXML(const QByteArray& data);
std::optional<QString> tagValue(const QString& tag, const QString& xml);
QByteArray encodedIXML(const QString& xml, int paddingCount);
uint64_t scaleSamples(uint64_t value, double sourceRate, double targetRate);

// Embedded metadata that a transfer copy cannot keep as it is.
std::vector<WAVMetadataIssue> metadataIssues(const std::filesystem::path& url);

}  // namespace MetadataWAVConformer

}  // namespace lumeret
