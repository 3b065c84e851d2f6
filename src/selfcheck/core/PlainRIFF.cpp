/*
 * Assembles a small silent WAV file in memory from its format constants and writes it to disk on
 * request.
 */
#include "selfcheck/core/PlainRIFF.h"

#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffBytes.h"

namespace lumeret::SelfCheck {

QByteArray plainRIFFBytes() {
    constexpr uint16_t channels = 2;
    constexpr uint32_t sampleRate = 48000;
    constexpr uint16_t bitsPerSample = 24;
    // Bytes per frame: 2 × 24 / 8 = 6, so 4,800 frames take 28,800 bytes.
    constexpr uint16_t blockAlign = channels * bitsPerSample / 8;
    constexpr uint32_t frames = 4800;

    const QByteArray format = riff::u16(1) + riff::u16(channels) + riff::u32(sampleRate) +
                              riff::u32(sampleRate * blockAlign) + riff::u16(blockAlign) +
                              riff::u16(bitsPerSample);
    const QByteArray body = QByteArrayLiteral("WAVE") + riff::chunk("fmt ", format) +
                            riff::chunk("data", QByteArray(int(frames * blockAlign), '\0'));
    // The size field leaves out its own eight-byte header: 4 + 24 + 28,808 = 28,836.
    return QByteArrayLiteral("RIFF") + riff::u32(uint32_t(body.size())) + body;
}

QString writePlainRIFF(const QString& path) {
    writeBytes(path, plainRIFFBytes());
    return path;
}

}  // namespace lumeret::SelfCheck
