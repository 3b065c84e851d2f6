#include "catalogue/migration/internal/PropertyList.h"

#include <QXmlStreamReader>

#include <cstdint>

namespace lumeret::PropertyList {

namespace {

// Big-endian unsigned integer of `size` (1 to 8) bytes at `offset`; the caller checked the bounds.
quint64 bigEndian(const QByteArray& bytes, qsizetype offset, int size) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

std::optional<qint64> binaryDictionary(const QByteArray& bytes) {
    constexpr qsizetype trailerSize = 32;
    const qsizetype size = bytes.size();
    if (size < 8 + 1 + 1 + trailerSize) {
        return std::nullopt;
    }
    const qsizetype trailer = size - trailerSize;
    const int offsetSize = static_cast<unsigned char>(bytes.at(trailer + 6));
    const int referenceSize = static_cast<unsigned char>(bytes.at(trailer + 7));
    const quint64 objects = bigEndian(bytes, trailer + 8, 8);
    const quint64 top = bigEndian(bytes, trailer + 16, 8);
    const quint64 table = bigEndian(bytes, trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 || objects == 0 ||
        top >= objects || table < 9 || table >= quint64(trailer) ||
        objects > (quint64(trailer) - table) / quint64(offsetSize)) {
        return std::nullopt;
    }
    const quint64 offset = bigEndian(bytes, qsizetype(table + top * quint64(offsetSize)), offsetSize);
    if (offset < 8 || offset >= table) {
        return std::nullopt;
    }
    const auto marker = static_cast<unsigned char>(bytes.at(qsizetype(offset)));
    if ((marker & 0xF0) != 0xD0) {
        return std::nullopt;
    }
    quint64 count = marker & 0x0F;
    quint64 references = offset + 1;
    if (count == 0x0F) {
        // The count follows as an integer object of 1, 2, 4 or 8 bytes.
        if (references >= table) {
            return std::nullopt;
        }
        const auto integer = static_cast<unsigned char>(bytes.at(qsizetype(references)));
        const int width = 1 << (integer & 0x0F);
        if ((integer & 0xF0) != 0x10 || width > 8 || references + 1 + quint64(width) > table) {
            return std::nullopt;
        }
        count = bigEndian(bytes, qsizetype(references + 1), width);
        references += 1 + quint64(width);
    }
    // Keys and values: two references per entry, all before the offset table.
    if (count > (table - references) / (2 * quint64(referenceSize))) {
        return std::nullopt;
    }
    return qint64(count);
}

bool isValueElement(QStringView name) {
    static constexpr const char* names[] = {"string", "integer", "real", "true", "false", "date", "data", "array", "dict"};
    for (const char* known : names) {
        if (name == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

// The dictionary's children must pair up as <key>text</key> followed by one value; anything else at
// that level (a value without its key, a key without its value, an element inside a key) is not a
// property list, however empty it may look once the stray parts are dropped.
std::optional<qint64> xmlDictionary(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    int depth = 0;
    bool sawPlist = false;
    bool sawTop = false;
    bool topIsDictionary = false;
    qint64 children = 0;
    bool inKey = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                if (sawPlist || reader.name() != QLatin1String("plist")) {
                    return std::nullopt;
                }
                sawPlist = true;
            } else if (depth == 2) {
                if (sawTop) {
                    return std::nullopt;  // one object at the top, no more
                }
                sawTop = true;
                topIsDictionary = reader.name() == QLatin1String("dict");
            } else if (depth == 3 && topIsDictionary) {
                const bool keyExpected = children % 2 == 0;
                if (keyExpected ? reader.name() != QLatin1String("key") : !isValueElement(reader.name())) {
                    return std::nullopt;
                }
                inKey = keyExpected;
                ++children;
            } else if (inKey) {
                return std::nullopt;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            inKey = false;
            break;
        case QXmlStreamReader::Characters:
            if (depth < 3 && !reader.isWhitespace()) {
                return std::nullopt;
            }
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || !sawTop || !topIsDictionary || children % 2 != 0) {
        return std::nullopt;
    }
    return children / 2;
}

}  // namespace

std::optional<qint64> dictionaryEntryCount(const QByteArray& bytes) {
    if (bytes.size() > byteLimit) {
        return std::nullopt;
    }
    if (bytes.startsWith("bplist00")) {
        return binaryDictionary(bytes);
    }
    return xmlDictionary(bytes);
}

}  // namespace lumeret::PropertyList
