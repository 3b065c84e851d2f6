#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"
#include "transfer/wav/IXMLPayload.h"
#include "transfer/wav/WAVFileHandle.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumeret {

// The one error of the poly-WAV reader and extractor; its description is the message itself. It names
// no reason: it is recorded in the area the user's context implies.
class DialogueWAVError : public std::exception, public ClassifiedError {
public:
    enum class Kind { invalid, unsupported, tooLarge };
    DialogueWAVError(Kind kind, QString message)
        : kind_(kind), message_(std::move(message)), what_(message_.toStdString()) {}
    static DialogueWAVError invalid(QString m) { return {Kind::invalid, std::move(m)}; }
    static DialogueWAVError unsupported(QString m) { return {Kind::unsupported, std::move(m)}; }
    static DialogueWAVError tooLarge(QString m) { return {Kind::tooLarge, std::move(m)}; }
    Kind kind() const { return kind_; }
    QString userMessage() const override { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }
    DiagnosticClassification classification() const override {
        DiagnosticClassification result;
        result.evidence = QStringLiteral("unknown");
        result.areaFromContext = true;
        return result;
    }

private:
    Kind kind_;
    QString message_;
    std::string what_;
};

struct WAVInfo {
    double sampleRate = 0;
    int channelCount = 0;
    int64_t frameCount = 0;
    double duration = 0;
    QString metadataSummary;
    QStringList channelNames;
    QStringList chunks;
};

struct PreparationReport {
    std::filesystem::path outputURL;
    int64_t frameCount = 0;
    double elapsedMs = 0;
    QString metadataStatus;
};

// Stateless byte-level reader and rewriter of multichannel production WAVs.
namespace DialogueWAV {

struct Chunk {
    QString id;         // "????" when the four bytes are not ASCII
    QByteArray rawID;   // the four bytes as read, written back unchanged
    uint64_t payloadOffset = 0;
    uint64_t size = 0;  // without the pad byte; the ds64 size for an RF64 data chunk
};

struct Parsed {
    bool rf64 = false;
    bool streamed = false;  // the data size was a placeholder and runs to the end of the file
    std::vector<Chunk> chunks;
    QByteArray format;
    uint16_t formatTag = 0;
    uint32_t channelMask = 0;
    Chunk data;
    int channels = 0;
    uint32_t sampleRate = 0;
    int bits = 0;
    int blockAlign = 0;
    uint64_t frames = 0;
    uint64_t fileSize = 0;
    std::optional<uint64_t> ds64RiffSize;
    std::optional<uint64_t> ds64DataSize;
};

// Reading (throw DialogueWAVError or the file system's NativeError).
WAVInfo inspect(const std::filesystem::path& url);
Parsed parse(const std::filesystem::path& url);
QByteArray readExactly(WAVFileHandle& handle, int64_t count);
std::optional<QString> fixedString(QByteArrayView bytes);
std::optional<QString> xmlTag(const QString& tag, const QString& xml);
std::map<int, QString> xmlTracks(const QString& xml, bool includesTrackList);
QStringList trackNames(const QString& xml);

// Metadata of extracted copies.
struct TrackMapEntry {
    std::optional<int64_t> channel;
    std::optional<QString> name;
};
void updateBext(QByteArray& bext, uint64_t offsetFrames, const std::vector<int>& channels, int sourceChannels,
                const std::optional<Chunk>& ixmlChunk, WAVFileHandle& input);
QByteArray updateIXML(const QByteArray& data, const std::vector<int>& channels, uint64_t offsetFrames);
QString ixmlStatus(const Parsed& source, WAVFileHandle& input);
std::optional<IXMLDocument> parseIXML(const QByteArray& data);
QByteArray encodedIXML(const QString& xml, int paddingCount);
std::map<int, TrackMapEntry> ixmlTrackMap(const QString& xml);
QString reindexTrack(const QString& track, int index);
void replaceXMLTag(const QString& tag, const QString& value, QString& xml);

// Extraction.
PreparationReport prepare(const std::filesystem::path& source, std::optional<std::pair<double, double>> range,
                          std::vector<int> channels, double handles, bool preservingMetadata,
                          const std::filesystem::path& destination);
QByteArray outputFormatChunk(const Parsed& parsed, const std::vector<int>& channels, int outputAlign);
// `id` is the four identifier bytes; `displayID` names the chunk in the error message.
void writeChunkHeader(const QByteArray& id, uint64_t size, WAVFileHandle& handle, const QString& displayID = {});
void appendU16(uint16_t value, QByteArray& data);
QByteArray bytes(const Chunk& chunk, WAVFileHandle& input);

}  // namespace DialogueWAV

}  // namespace lumeret
