#pragma once

#include <QByteArray>

#include <optional>

namespace lumeret::PropertyList {

// Files larger than this are never read as property lists.
inline constexpr qsizetype byteLimit = 1048576;

// The number of entries of the dictionary at the top of an XML ("<plist><dict>…") or binary
// ("bplist00") property list; nullopt when the bytes are neither, are malformed, are larger than
// byteLimit or hold another kind of object at the top. Only as much is read as tells empty from not.
std::optional<qint64> dictionaryEntryCount(const QByteArray& bytes);

}  // namespace lumeret::PropertyList
