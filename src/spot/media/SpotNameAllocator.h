#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace lumeret {

// The free stem under which the spot engine publishes media into the session's audio files folder.
namespace SpotNameAllocator {

using Exists = std::function<bool(const std::filesystem::path&)>;

// Without a folder the stem itself. Otherwise the stem when stem.<extension> is free, else the first
// free of stem_1 ... stem_<limit - 1>, else stem_<UUID>; limit 0 goes straight to the UUID form. A
// negative limit is a caller error (std::invalid_argument). The result has no extension.
QString archivedMediaStem(const QString& stem, const std::optional<std::filesystem::path>& sessionAudioFilesDirectory,
                          const QString& extension, int limit, const Exists& exists = {});

}  // namespace SpotNameAllocator
}  // namespace lumeret
