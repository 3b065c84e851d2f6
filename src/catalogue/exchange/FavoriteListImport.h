#pragma once

#include "catalogue/exchange/FavoriteListArchive.h"

#include <QString>

namespace lumeret {

// Reading of a sound-list file (".lumeretfavorites.json"): one JSON object with "formatVersion" (1),
// "name" and "paths" (absolute paths). The file comes from outside and is validated whole.
class FavoriteListImport {
public:
    // The archive with formatVersion 1, the name unchanged and the normalized paths, each once, in order
    // of first occurrence. Traced as "list_import" (lists, validate). Refusals are CatalogueFailure
    // (lists, validate) or ImportedPath's failure; file-system errors are NativeError. At most
    // maximumBytes + 1 bytes are ever read.
    static FavoriteListArchive read(const QString& path, qint64 maximumBytes);

    // The file's text: pretty-printed, sorted keys, "/" escaped.
    static std::string encode(const FavoriteListArchive& archive);
    // Writes encode(archive) atomically (temporary file, then moved into place).
    static void write(const FavoriteListArchive& archive, const QString& path);

private:
    static FavoriteListArchive readValidated(const QString& path, qint64 maximumBytes);
};

}  // namespace lumeret
