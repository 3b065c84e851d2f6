// MetadataWAVConformer::convert: a classic RIFF copy at another sample rate that keeps the recording
// metadata chunk by chunk.
#include "transfer/wav/MetadataWAVConformer.h"

#include "platform/FileOps.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/SampleRateConverter.h"
#include "transfer/wav/ID3ArtworkFilter.h"
#include "transfer/wav/IXMLPayload.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace lumeret::MetadataWAVConformer {

namespace {

// Chunks that must be edited or filtered are loaded whole up to this size; other chunks are
// streamed.
constexpr uint64_t metadataLimit = 16'777'216;
constexpr int64_t inputBlockFrames = 16'384;
// Number of converter calls in a row without output after which the conversion is given up.
constexpr int emptyCallLimit = 17;
// Input and output buffers of one converter call must stay allocatable.
constexpr double bufferByteLimit = 512.0 * 1024 * 1024;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

bool isID3(const QString& id) { return id == QLatin1String("ID3 ") || id == QLatin1String("id3 "); }

// 8-bit WAV (unsigned offset binary), which the audio layer's writer does not store; rounded and
// clipped like the writer's integer formats.
class UInt8WaveWriter {
public:
    // Writes a 44-byte header with both sizes left at zero. Those fields sit at bytes 4 and 40,
    // where close() fills them in. One byte per sample makes the block align equal to the channel
    // count.
    UInt8WaveWriter(const std::filesystem::path& path, int channels, uint32_t rate) : channels_(channels) {
        auto created = WAVFileHandle::createNew(path);
        if (!created) throw error(text("No se pudo crear el WAV temporal."));
        file_ = std::move(*created);
        QByteArray header = QByteArrayLiteral("RIFF") + wavbytes::le32(0) + QByteArrayLiteral("WAVEfmt ") + wavbytes::le32(16);
        wavbytes::append16(1, header);
        wavbytes::append16(uint16_t(channels), header);
        wavbytes::append32(rate, header);
        wavbytes::append32(rate * uint32_t(channels), header);
        wavbytes::append16(uint16_t(channels), header);
        wavbytes::append16(8, header);
        header += QByteArrayLiteral("data") + wavbytes::le32(0);
        file_->write(header);
    }
    void writeInterleaved(const float* samples, int64_t frames) {
        // One sample is one byte, so this is also the byte count. It is checked before the buffer
        // is allocated.
        const uint64_t count = uint64_t(frames) * uint64_t(channels_);
        if (dataBytes_ + count > 0xFFFFFFFFu) throw error(text("La salida supera el límite RIFF clásico de 4 GiB."));
        QByteArray bytes(qsizetype(count), Qt::Uninitialized);
        for (uint64_t i = 0; i < count; ++i) {
            const double scaled = double(samples[i]) * 128.0;
            int code = 0;
            // NaN fails the self-comparison and keeps code 0, which is silence. Otherwise 0.5
            // scales to 64 and is stored as 192, 1.0 is clipped to 127 and stored as 255, and -1.0
            // becomes -128 and is stored as 0.
            if (scaled == scaled) code = scaled >= 127.0 ? 127 : scaled <= -128.0 ? -128 : int(std::nearbyint(scaled));
            bytes[qsizetype(i)] = char(uint8_t(code + 128));
        }
        file_->write(bytes);
        dataBytes_ += count;
    }
    // Must be called after the last block, or both size fields stay zero. The pad goes in first so
    // that the RIFF size includes it, while the data size does not.
    void close() {
        if (dataBytes_ % 2) file_->write(QByteArray(1, '\0'));
        const uint64_t length = file_->position();
        file_->seek(4);
        file_->write(wavbytes::le32(uint32_t(length - 8)));
        file_->seek(40);
        file_->write(wavbytes::le32(uint32_t(dataBytes_)));
        file_->close();
    }

private:
    int channels_;
    std::optional<WAVFileHandle> file_;
    uint64_t dataBytes_ = 0;
};

// Hides which of two writers stores the converted audio, so convertAudio can treat 8-bit output
// like the other formats. The constructor makes the choice, and close() has to follow the last
// write.
class TemporaryAudioWriter {
public:
    TemporaryAudioWriter(const std::filesystem::path& path, const WAVSampleFormat& target, double rate, int channels,
                         std::optional<uint32_t> layoutTag) {
        // This branch does not use the channel layout tag.
        if (!target.isFloat && target.bitDepth == 8) {
            writer_.emplace<UInt8WaveWriter>(path, channels, uint32_t(std::llround(rate)));
            return;
        }
        AudioFileWriter::Settings settings;
        settings.sampleRate = rate;
        settings.channels = channels;
        settings.channelLayoutTag = layoutTag;
        // Float output is 32-bit because targetFormat has already narrowed 64-bit float. The last
        // case is reached by 32-bit integers.
        settings.format = target.isFloat            ? AudioFileWriter::SampleFormat::float32
                          : target.bitDepth == 16   ? AudioFileWriter::SampleFormat::int16
                          : target.bitDepth == 24   ? AudioFileWriter::SampleFormat::int24
                                                    : AudioFileWriter::SampleFormat::int32;
        writer_.emplace<std::unique_ptr<AudioFileWriter>>(std::make_unique<AudioFileWriter>(path, settings));
    }
    void writeInterleaved(const float* samples, int64_t frames) {
        if (auto* own = std::get_if<UInt8WaveWriter>(&writer_)) {
            own->writeInterleaved(samples, frames);
        } else {
            std::get<std::unique_ptr<AudioFileWriter>>(writer_)->writeInterleaved(samples, frames);
        }
    }
    void close() {
        if (auto* own = std::get_if<UInt8WaveWriter>(&writer_)) {
            own->close();
        } else {
            std::get<std::unique_ptr<AudioFileWriter>>(writer_)->close();
        }
    }

private:
    // UInt8WaveWriter has no default constructor, so the empty alternative lets the variant exist
    // until the constructor body picks a writer.
    std::variant<std::monostate, UInt8WaveWriter, std::unique_ptr<AudioFileWriter>> writer_;
};

// Streams the source through the converter into the temporary audio file.
void convertAudio(AudioFile& reader, SampleRateConverter& converter, TemporaryAudioWriter& writer, int channels,
                  int64_t outputCapacity) {
    std::vector<float> input(size_t(inputBlockFrames) * size_t(channels));
    std::vector<float> output(size_t(outputCapacity) * size_t(channels));
    int64_t available = 0;  // frames of `input` not yet consumed, starting at `consumedFrom`
    int64_t consumedFrom = 0;
    bool endOfInput = false;
    int emptyCalls = 0;
    while (true) {
        // The buffer is refilled only when the converter has consumed all of it, so no unread
        // frame is overwritten.
        if (available == 0 && !endOfInput) {
            const int64_t left = reader.frameLength() - reader.framePosition();
            const int64_t frames = left > 0 ? reader.readInterleaved(input.data(), std::min(left, inputBlockFrames)) : 0;
            // A read of zero frames also ends the input, even if the declared length promised
            // more.
            if (frames == 0) endOfInput = true;
            available = frames;
            consumedFrom = 0;
        }
        int64_t produced = 0;
        bool endOfStream = false;
        try {
            if (available > 0) {
                // The converter may take part of a block. If it consumes 10000 of 16384 frames,
                // the next call starts at frame 10000 with 6384 left. The frame offset is
                // multiplied by the channel count because the samples are interleaved.
                const auto progress = converter.process(input.data() + consumedFrom * channels, available, output.data(),
                                                        outputCapacity);
                consumedFrom += progress.consumed;
                available -= progress.consumed;
                produced = progress.produced;
            } else {
                // With the input used up, drain is called until it returns zero frames; this
                // writes out the tail the converter still holds.
                produced = converter.drain(output.data(), outputCapacity);
                endOfStream = produced == 0;
            }
        } catch (const std::runtime_error&) {
            throw error(text("Falló la conversión de audio."));
        }
        if (produced > 0) writer.writeInterleaved(output.data(), produced);
        if (endOfStream) return;
        // The counter restarts with every block of output, so only an unbroken run of empty calls
        // ends in an error. The final empty drain returned above and is not counted.
        if (produced > 0) {
            emptyCalls = 0;
        } else if (++emptyCalls >= emptyCallLimit) {
            throw error(text("El conversor no produjo frames de audio."));
        }
    }
}

}  // namespace

// Works in two stages. The audio is resampled into a temporary WAV beside the destination, then a
// partial file is assembled from a new fmt, the source's metadata chunks and the temporary file's
// data. The partial file takes the destination name at the very end.
std::filesystem::path convert(const std::filesystem::path& source, const std::filesystem::path& destination,
                              double sampleRate, bool forcePCM24) {
    if (!std::isfinite(sampleRate) || sampleRate < 8000 || sampleRate > 384000) {
        throw error(text("La frecuencia de destino no es válida."));
    }
    const WAVSampleFormat sourceFormat = sampleFormat(source);
    AudioFile reader(source);
    if (reader.fileFormat().encoding != AudioEncoding::linearPCM) {
        throw error(text("AVFoundation no expone la fuente como PCM decodificable."));
    }
    const int channels = reader.channelCount();
    const double sourceRate = reader.sampleRate();

    WAVSampleFormat target;
    bool forced = false;
    // A source that is already 24-bit integer is left to the ordinary branch. When the format is
    // forced, the extensible header survives only with three or more channels.
    if (forcePCM24 && (sourceFormat.bitDepth != 24 || sourceFormat.isFloat)) {
        target = WAVSampleFormat{24, false, sourceFormat.isExtensible && channels >= 3};
        forced = true;
    } else if (const auto conformable = targetFormat(sourceFormat)) {
        target = *conformable;
    } else {
        throw error(text("El formato WAV de origen no se puede conservar al remuestrear."));
    }
    // Bytes per frame: 24-bit stereo gives 2 * 3 = 6. The clamp keeps a negative channel count
    // from turning into a huge unsigned number before the test below rejects it.
    const uint64_t blockAlign = uint64_t(std::max(channels, 0)) * uint64_t(std::max((target.bitDepth + 7) / 8, 1));
    // The fmt chunk stores the block align in 16 bits and the byte rate in 32 bits, so both
    // products have to fit.
    if (channels < 1 || blockAlign > 0xFFFF || double(std::llround(sampleRate)) * double(blockAlign) > 4294967295.0) {
        throw error(text("El formato de destino no cabe en un chunk fmt WAV."));
    }

    createParentFolder(destination);
    // A fresh UUID gives each conversion its own temporary name, so parallel runs in one folder do
    // not share a file.
    const QString audioName = QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                              QStringLiteral(".audio.wav");
    const auto audioPath = destination.parent_path() / audioName.toStdString();
    FileRemovalGuard audioRemoval(audioPath);
    {
        std::optional<SampleRateConverter> converter;
        try {
            converter.emplace(sourceRate, sampleRate, channels);
        } catch (const NativeError&) {
            throw error(text("No se pudo crear el conversor de audio."));
        }
        // Output frames for one full input block plus 64 spare. From 48000 to 96000 Hz this is
        // 16384 * 2 + 64 = 32832.
        const double capacity = std::trunc(double(inputBlockFrames) * sampleRate / sourceRate + 64);
        // The negated comparison also catches NaN and infinity, such as a source rate of zero
        // would give.
        if (!(capacity <= 4294967295.0) ||
            (capacity + double(inputBlockFrames)) * double(channels) * sizeof(float) > bufferByteLimit) {
            throw error(text("La frecuencia de origen es demasiado baja para convertir esta fuente."));
        }
        TemporaryAudioWriter writer(audioPath, target, sampleRate, channels, reader.channelLayoutTag());
        convertAudio(reader, *converter, writer, channels, int64_t(capacity));
        // The temporary file is parsed next, so its size fields must be final by then.
        writer.close();
    }

    const auto sourceChunks = parse(source);
    const auto audioChunks = parse(audioPath);
    const auto partial = partialFilePath(destination);
    auto created = WAVFileHandle::createNew(partial);
    if (!created) throw error(text("No se pudo crear el WAV temporal."));
    FileRemovalGuard partialRemoval(partial);
    WAVFileHandle& output = *created;
    WAVFileHandle input(source, WAVFileHandle::Mode::read);
    WAVFileHandle audio(audioPath, WAVFileHandle::Mode::read);
    output.write(QByteArrayLiteral("RIFF") + wavbytes::le32(0) + QByteArrayLiteral("WAVE"));
    // Plain PCM is requested when the format was forced and the extensible header is not kept.
    writeChunk(QByteArrayLiteral("fmt "), adjustedFmt(source, target, sampleRate, channels, forced && !target.isExtensible),
               output);
    if (target.isFloat) {
        // A WAV of any format but integer PCM states its frame count in a fact chunk.
        const auto audioData = std::find_if(audioChunks.begin(), audioChunks.end(),
                                            [](const Chunk& c) { return c.id == QLatin1String("data"); });
        // Data bytes divided by bytes per frame: 8000 bytes of 32-bit float stereo, at 8 bytes a
        // frame, give 1000 frames.
        const uint64_t frames = audioData == audioChunks.end() ? 0 : audioData->size / blockAlign;
        writeChunk(QByteArrayLiteral("fact"), wavbytes::le32(uint32_t(std::min<uint64_t>(frames, 0xFFFFFFFFu))), output);
    }

    // The copy's bext time reference, which the iXML BEXT block must repeat.
    std::optional<uint64_t> bextReference;
    // A separate pass, because iXML may come before bext in the source and still needs the scaled
    // reference.
    for (const Chunk& chunk : sourceChunks) {
        if (chunk.id != QLatin1String("bext")) continue;
        // The 64-bit reference starts at byte 338, so it needs 346 bytes. If the first bext does
        // not qualify, bextReference stays empty and the iXML value is scaled from its own number.
        if (chunk.size >= 346 && chunk.size <= metadataLimit) {
            const QByteArray payload = readChunk(chunk, input);
            bextReference = scaleSamples(wavbytes::u64(payload, 338), sourceRate, sampleRate);
        }
        break;
    }
    const auto scaled = [&](uint64_t own) { return scaleSamples(own, sourceRate, sampleRate); };

    bool archived = std::any_of(sourceChunks.begin(), sourceChunks.end(),
                                [](const Chunk& c) { return c.id == QLatin1String("mvBX"); });
    for (const Chunk& chunk : sourceChunks) {
        const QString& id = chunk.id;
        // These are rebuilt for the new format, taken from the temporary audio, or have no place
        // in the copy.
        if (id == QLatin1String("fmt ") || id == QLatin1String("data") || id == QLatin1String("ds64") ||
            id == QLatin1String("fact") || fillers().count(id) || coverChunks().count(id)) {
            continue;
        }
        if (isID3(id)) {
            if (chunk.size > metadataLimit) {
                throw error(text("El bloque ID3 supera 16 MiB; no se puede excluir la carátula de forma segura."));
            }
            writeChunk(chunk.rawID, ID3ArtworkFilter::removingArtwork(readChunk(chunk, input)), output, id);
        } else if (id == QLatin1String("bext") || id == QLatin1String("iXML")) {
            if (chunk.size > metadataLimit) throw error(text("El chunk de metadata ") + id + text(" excede 16 MiB."));
            QByteArray payload = readChunk(chunk, input);
            if (id == QLatin1String("bext")) {
                // The archive is written before adjustBext changes the payload in place, so mvBX
                // holds the source's bytes. An mvBX already in the source is copied by the last
                // branch instead.
                if (!archived) {
                    writeChunk(QByteArrayLiteral("mvBX"), payload, output);
                    archived = true;
                }
                adjustBext(payload, sourceRate, sampleRate, channels, target);
                writeChunk(chunk.rawID, payload, output, id);
            } else {
                // updateIXML runs first and syncedIXMLPayload works on its result, so a usable
                // bext reference has the last word on the time reference fields.
                writeChunk(chunk.rawID,
                           syncedIXMLPayload(updateIXML(payload, sourceRate, sampleRate), bextReference, scaled,
                                             target.bitDepth),
                           output, id);
            }
        } else {
            // Chunks that need no change are streamed under their raw identifier, which keeps
            // bytes that are not valid UTF-8.
            if (chunk.size > 0xFFFFFFFFu) throw error(text("El chunk ") + id + text(" supera el límite RIFF."));
            output.write(chunk.rawID + wavbytes::le32(uint32_t(chunk.size)));
            copy(input, output, chunk.offset, chunk.size);
            if (chunk.size % 2) output.write(QByteArray(1, '\0'));
        }
    }

    // The audio comes after all metadata. The iterator needs no end test because parse refuses a
    // file without a data chunk.
    const auto data = std::find_if(audioChunks.begin(), audioChunks.end(), [](const Chunk& c) { return c.id == QLatin1String("data"); });
    if (data->size > 0xFFFFFFFFu) throw error(text("La salida supera el límite RIFF clásico de 4 GiB."));
    output.write(QByteArrayLiteral("data") + wavbytes::le32(uint32_t(data->size)));
    copy(audio, output, data->offset, data->size);
    if (data->size % 2) output.write(QByteArray(1, '\0'));

    const uint64_t length = output.position();
    // Metadata and audio can exceed the limit together even though each chunk passed its own
    // check.
    if (length - 8 > 0xFFFFFFFFu) throw error(text("La salida excede el límite RIFF clásico de 4 GiB."));
    // Fills in the size that was written as zero at the start; it excludes the eight-byte RIFF
    // header.
    output.seek(4);
    writeU32(uint32_t(length - 8), output);
    output.synchronize();
    output.close();
    FileOps::renameNoReplace(partial, destination);
    return destination;
}

}  // namespace lumeret::MetadataWAVConformer
