#include "selfcheck/core/PlainRIFF.h"

#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/RiffBytes.h"

namespace lumeret::SelfCheck {

void writePlainRIFF(const QString& path) {
    using riff::u16;
    using riff::u32;
    const QByteArray format = u16(1) + u16(2) + u32(48000) + u32(288000) + u16(6) + u16(24);
    const QByteArray chunks = riff::chunk("fmt ", format) + riff::chunk("data", QByteArray(28800, '\0'));
    writeFixtureFile(path, QByteArray("RIFF") + u32(uint32_t(chunks.size() + 4)) + QByteArray("WAVE") + chunks);
}

}  // namespace lumeret::SelfCheck
