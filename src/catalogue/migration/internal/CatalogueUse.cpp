#include "catalogue/migration/internal/CatalogueUse.h"

#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/store/Database.h"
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
        const qint64 version = reader.integer("PRAGMA user_version;");
        if (version > Database::catalogueVersion) {
            return false;
        }
        const SchemaObjects found = SchemaObjectsReader::read(reader.handle());
        if (!SchemaLadder::isOwn(found, int(version))) {
            return false;
        }
        const auto holds = [&](const char* table, const std::string& query) {
            const auto object = found.find(QLatin1String(table));
            return object != found.end() && object->second.type == QLatin1String("table") &&
                   reader.integer(query.c_str()) != 0;
        };
        for (const char* table :
             {"libraries", "library_groups", "audio_files", "favorite_list_items", "favorites", "recents", "usage_counts"}) {
            if (holds(table, std::string("SELECT EXISTS(SELECT 1 FROM ") + table + ");")) {
                return false;
            }
        }
        // Every catalogue starts with one empty list of this name.
        return !holds("favorite_lists",
                      "SELECT COUNT(*) > 1 OR EXISTS(SELECT 1 FROM favorite_lists WHERE name IS NOT 'Favorites');");
    } catch (...) {
        return false;
    }
}

}  // namespace lumeret::CatalogueUse
