#pragma once

#include <QByteArrayView>
#include <QString>

#include <string_view>

namespace lumeret::FileNames {

// The part of a file name after its last dot, lower-cased (ASCII); empty without a dot, for a dot
// at the start, or for a name ending in a dot.
inline QString lowerExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return QString::fromUtf8(name.data() + dot + 1, static_cast<qsizetype>(name.size() - dot - 1)).toLower();
}

inline bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// A path's bytes as the catalogue's text.
inline QString pathText(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The catalogue stores paths as text; a name that is not UTF-8 cannot be stored without changing it.
inline bool isStorable(std::string_view bytes) {
    return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8() &&
           bytes.find('\0') == std::string_view::npos;
}

}  // namespace lumeret::FileNames
