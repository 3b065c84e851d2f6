#include "catalogue/migration/internal/CatalogueUse.h"

#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/store/internal/SchemaLadder.h"
#include "catalogue/store/internal/SchemaObjects.h"

#include <QFile>

#include <string>
#include <sys/stat.h>

namespace lumeret::CatalogueUse {

namespace {

// An unused catalogue takes a few hundred kilobytes; one far larger held sounds once and is not copied
// to be judged.
constexpr qint64 judgedLimit = 64 * 1024 * 1024;

qint64 sizeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : 0;
}

}  // namespace

bool holdsNothingMade(const QString& path) {
    if (sizeOf(path) + sizeOf(path + QStringLiteral("-wal")) > judgedLimit) {
        return false;
    }
    try {
        const IndexImport::Source source = IndexImport::detachedWALSnapshotIfNeeded(path);
        ExchangeSQLite reader(source.path, true, source.immutable);
        // Of a newer version, nothing in it is known to be ours.
        const SchemaObjects found = SchemaObjectsReader::read(reader.handle());
        if (!SchemaLadder::isOwn(found, int(reader.integer("PRAGMA user_version;")))) {
            return false;
        }
        // A catalogue of an earlier version may not have the table yet.
        const auto holds = [&](const char* table, const std::string& query) {
            return found.contains(QLatin1String(table)) && reader.integer(query.c_str()) != 0;
        };
        for (const char* table :
             {"libraries", "library_groups", "audio_files", "favorite_list_items", "favorites", "recents", "usage_counts"}) {
            if (holds(table, std::string("SELECT EXISTS(SELECT 1 FROM ") + table + ");")) {
                return false;
            }
        }
        // Every catalogue starts with one empty list of this name; names are unique.
        return !holds("favorite_lists", "SELECT EXISTS(SELECT 1 FROM favorite_lists WHERE name IS NOT 'Favorites');");
    } catch (...) {
        return false;
    }
}

}  // namespace lumeret::CatalogueUse
