/*
 * Makes the WAV fixtures for the speed checks and reads back what identifies a file: its chunks,
 * UMID, hash and inode. A fixture starts with makeTone, and appendBext then adds metadata to that
 * existing file. The readers open the file afresh on each call, so they report its state at that
 * moment.
 */
#include "selfcheck/speed/SpotSpeedSelfCheck.h"

#include "platform/audio/AudioFileWriter.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/RiffChunks.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

#include <stdexcept>
#include <vector>

namespace lumeret::SpotSpeedSelfCheck {

namespace {

QByteArray readAll(const std::filesystem::path& url) { return readBytes(fromLocalPath(url)); }

void writeAll(const std::filesystem::path& url, const QByteArray& bytes) { writeBytes(fromLocalPath(url), bytes); }

// The caller has to make sure that four bytes are available at this offset. The uint8_t casts stop
// bytes from 0x80 upwards being sign-extended into the higher bits.
uint32_t le32(const QByteArray& bytes, qsizetype at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
}

}  // namespace

// Writes a 48 kHz, 24-bit stereo ramp with both channels alike. Values climb from 0 to 96 / 200 =
// 0.48 and drop back to 0 at frame 97.
void makeTone(const std::filesystem::path& url, uint32_t frames) {
    AudioFileWriter::Settings settings;
    settings.sampleRate = 48000;
    settings.channels = 2;
    settings.format = AudioFileWriter::SampleFormat::int24;
    std::vector<float> samples(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const float value = float(i % 97) / 200.0f;
        samples[size_t(i) * 2] = value;
        samples[size_t(i) * 2 + 1] = value;
    }
    AudioFileWriter writer(url, settings);
    writer.writeInterleaved(samples.data(), int64_t(frames));
    writer.close();
}

std::optional<QByteArray> chunk(const char (&id)[5], const std::filesystem::path& url) { return riffChunk(id, url); }

void appendBext(const std::filesystem::path& url) {
    // A file that already has a bext chunk is left as it is, so a repeated call adds no second
    // one.
    if (chunk("bext", url)) {
        return;
    }
    QByteArray bytes = readAll(url);
    // Chunks begin after the 12 bytes of RIFF tag, size and WAVE tag.
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const uint64_t size = le32(bytes, offset + 4);
        if (bytes.mid(offset, 4) == "data") {
            if (size % 2 != 0) {
                bytes.append('\0');
            }
            break;
        }
        // Odd chunks carry a pad byte: a size of 5 takes 8 + 5 + 1 = 14 bytes. The 64-bit sum
        // cannot wrap for any 32-bit size.
        const uint64_t end = uint64_t(offset) + 8 + size + size % 2;
        if (end > uint64_t(bytes.size())) {
            break;
        }
        offset = qsizetype(end);
    }
    QByteArray payload(602, '\0');
    payload.replace(0, 8, "selftest");
    payload.replace(256, 7, "Lumeret");
    payload.replace(288, 16, "SELFTEST00000001");
    payload[346] = 1;
    static const unsigned char label[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                            0x01, 0x01, 0x0F, 0x10, 0x13, 0x00, 0x00, 0x00};
    // The other 48 UMID bytes stay zero and nothing here varies, so fixtures stamped by this
    // function share one UMID.
    payload.replace(348, 16, QByteArray(reinterpret_cast<const char*>(label), 16));
    bytes += riff::chunk("bext", payload);
    // The RIFF size leaves out its own first 8 bytes and can only be set once the new chunk is
    // attached.
    bytes.replace(4, 4, riff::u32(uint32_t(bytes.size() - 8)));
    writeAll(url, bytes);
}

std::optional<QByteArray> bextUMID(const std::filesystem::path& url) {
    const auto payload = chunk("bext", url);
    // The UMID occupies bytes 348 to 411, so a shorter payload gives no value instead of a
    // truncated one.
    if (!payload || payload->size() < 412) {
        return std::nullopt;
    }
    return payload->mid(348, 64);
}

QString sha256(const std::filesystem::path& url) {
    return QString::fromLatin1(QCryptographicHash::hash(readAll(url), QCryptographicHash::Sha256).toHex());
}

std::optional<uint64_t> fileNumber(const std::filesystem::path& url) {
    struct stat info {};
    // Throws instead of returning an empty value, so two unreadable files cannot pass as the same
    // file.
    if (::stat(url.c_str(), &info) != 0) {
        throw std::runtime_error("could not read the attributes of " + url.string());
    }
    return uint64_t(info.st_ino);
}

}  // namespace lumeret::SpotSpeedSelfCheck
