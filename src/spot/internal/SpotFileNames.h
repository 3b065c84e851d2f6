#pragma once

#include <QString>

#include <filesystem>
#include <functional>

namespace lumeret::spotinternal {

struct SplitName {
    QString stem;
    QString extension;  // without the dot; empty when the name has none
};

// The last path component split at its last full stop; a leading full stop is part of the stem.
SplitName splitFileName(const QString& name);

QString uuidText();

// The shared free-name scheme: stem + suffix, then stem_1 ... stem_<bound> (+ suffix), then
// stem_<UUID> (+ suffix) taken without a check. The suffix is "." + extension, or nothing.
std::filesystem::path firstFreeName(const std::filesystem::path& folder, const QString& stem, const QString& extension,
                                    bool tryPlain, int bound,
                                    const std::function<bool(const std::filesystem::path&)>& exists);

bool pathExists(const std::filesystem::path& path);

inline std::filesystem::path toPath(const QString& text) { return std::filesystem::path(text.toStdString()); }
inline QString fromPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace lumeret::spotinternal
