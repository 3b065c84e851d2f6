/*
 * Finds an unused file name in the session's audio folder through firstFreeName, then hands back
 * only its stem.
 */
#include "spot/media/SpotNameAllocator.h"

#include "spot/internal/SpotFileNames.h"

#include <stdexcept>

namespace lumeret::SpotNameAllocator {

QString archivedMediaStem(const QString& stem, const std::optional<std::filesystem::path>& sessionAudioFilesDirectory,
                          const QString& extension, int limit, const Exists& exists) {
    if (!sessionAudioFilesDirectory) return stem;
    if (limit < 0) throw std::invalid_argument("archivedMediaStem: the limit is a count and must be at least 0");
    // The plain stem uses one of the limit's tries, so limit 3 leaves two numbered names.
    const auto chosen = spotinternal::firstFreeName(*sessionAudioFilesDirectory, stem, extension, limit > 0, limit - 1,
                                                    exists ? exists : Exists(spotinternal::pathExists));
    const QString name = spotinternal::fromPath(chosen.filename());
    // Cuts the extension and its dot: "take_1.wav" with "wav" keeps 10 - 3 - 1 = 6 characters,
    // "take_1".
    return extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
}

}  // namespace lumeret::SpotNameAllocator
