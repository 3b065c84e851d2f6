/*
 * Builds small property lists, as XML text or in the binary format, from pairs of string keys and
 * string values. The binary form writes the objects first while noting where each one starts, then
 * the offset table, then the trailer that lets a reader find both.
 */
#include "selfcheck/legacy/PropertyListFixtures.h"

namespace lumeret::PropertyListFixtures {

namespace {

// A marker with a 4-bit length, or 0xF and the length as a following one-byte or two-byte integer.
QByteArray sized(unsigned char kind, qsizetype length) {
    // For strings (kind 0x50), length 10 gives 5A, length 20 gives 5F 10 14 and length 300 gives
    // 5F 11 01 2C. Fifteen can't go in the low four bits, because 0xF there announces the longer
    // form.
    QByteArray bytes;
    if (length < 15) {
        bytes.append(char(kind | length));
    } else if (length < 256) {
        bytes.append(char(kind | 0x0F)).append(char(0x10)).append(char(length));
    } else {
        bytes.append(char(kind | 0x0F)).append(char(0x11)).append(char(length >> 8)).append(char(length & 0xFF));
    }
    return bytes;
}

QByteArray asciiString(const QString& text) { return sized(0x50, text.size()) + text.toLatin1(); }

QByteArray bigEndian(quint64 value, int size) {
    QByteArray bytes(size, '\0');
    // Fills from the last byte backwards, so 300 in two bytes becomes 01 2C.
    for (int i = size - 1; i >= 0; --i, value >>= 8) {
        bytes[i] = char(value & 0xFF);
    }
    return bytes;
}

}  // namespace

QByteArray xml(const Entries& entries) {
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (entries.empty()) {
        text += "<dict/>\n";
    } else {
        text += "<dict>\n";
        for (const auto& [key, value] : entries) {
            text += "\t<key>" + key.toHtmlEscaped().toUtf8() + "</key>\n\t<string>" + value.toHtmlEscaped().toUtf8() +
                    "</string>\n";
        }
        text += "</dict>\n";
    }
    return text + "</plist>\n";
}

QByteArray binary(const Entries& entries) {
    // Object 0 is the dictionary, then the keys, then the values; references are one byte.
    const auto count = qsizetype(entries.size());
    std::vector<QByteArray> objects;
    QByteArray dictionary = sized(0xD0, count);
    // With two entries the key references are 1 and 2 and the value references 3 and 4, which must
    // match the order in which the objects are pushed below.
    for (qsizetype i = 0; i < count; ++i) {
        dictionary.append(char(1 + i));
    }
    for (qsizetype i = 0; i < count; ++i) {
        dictionary.append(char(1 + count + i));
    }
    objects.push_back(dictionary);
    for (const auto& entry : entries) {
        objects.push_back(asciiString(entry.first));
    }
    for (const auto& entry : entries) {
        objects.push_back(asciiString(entry.second));
    }

    QByteArray bytes = "bplist00";
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        // Taken before the object is appended, so it is the object's start counted from the
        // beginning of the file, header included. For the single pair "unmigrated" and "retain"
        // the offsets are 8, 11 and 22, and the table starts at 29.
        offsets.push_back(quint64(bytes.size()));
        bytes += object;
    }
    const quint64 table = quint64(bytes.size());
    // Every object starts before the table, so a width that holds the table's position holds each
    // offset too. Two bytes reach up to 65535.
    const int offsetSize = table < 256 ? 1 : 2;
    for (const quint64 offset : offsets) {
        bytes += bigEndian(offset, offsetSize);
    }
    // The trailer is always 32 bytes: six zeros, the offset and reference widths, then the object
    // count, the root's index 0 and the table's position.
    bytes += QByteArray(6, '\0');
    bytes.append(char(offsetSize)).append(char(1));
    bytes += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
    return bytes;
}

}  // namespace lumeret::PropertyListFixtures
