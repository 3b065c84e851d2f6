#pragma once

#include <QByteArray>

#include <cstdint>

namespace lumeret::riff {

// Little-endian fields and RIFF chunks for the checks' byte-exact fixtures.
inline QByteArray u16(uint16_t value) {
    QByteArray bytes(2, '\0');
    bytes[0] = char(value & 0xff);
    bytes[1] = char(value >> 8);
    return bytes;
}

inline QByteArray u32(uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((value >> (8 * i)) & 0xff);
    }
    return bytes;
}

// A chunk: its four-character id, the payload's size, the payload and a pad byte after an odd payload.
inline QByteArray chunk(const char (&id)[5], const QByteArray& payload) {
    QByteArray bytes = QByteArray(id, 4) + u32(uint32_t(payload.size())) + payload;
    if (payload.size() % 2 != 0) {
        bytes.append('\0');
    }
    return bytes;
}

}  // namespace lumeret::riff
