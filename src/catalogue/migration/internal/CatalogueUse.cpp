#include "catalogue/migration/internal/CatalogueUse.h"

#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/store/internal/SchemaLadder.h"
#include "catalogue/store/internal/SchemaObjects.h"

#include "platform/NativeError.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <optional>

#include <string>
#include <sys/stat.h>

namespace lumeret::CatalogueUse {

namespace {

// An unused catalogue takes a few hundred kilobytes; one far larger held sounds once and is not copied
// to be judged.
constexpr qint64 judgedLimit = 64 * 1024 * 1024;

// The errno of a write into the temporary folder that the folder itself refused; nullopt for any other
// failure.
std::optional<int> temporaryRefusal(const NativeError& error) {
    if (error.domain() != NativeError::fileDomain ||
        (error.code() != NativeError::fileWriteNoPermission && error.code() != NativeError::fileWriteOutOfSpace)) {
        return std::nullopt;
    }
    const auto& cause = error.underlying();
    const int code = cause && cause->domain() == NativeError::posixDomain ? int(cause->code()) : 0;
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
        return code;
    default:
        return std::nullopt;
    }
}

qint64 sizeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : 0;
}

}  // namespace

bool holdsNothingMade(const QString& path) {
    if (sizeOf(path) + sizeOf(path + QStringLiteral("-wal")) > judgedLimit) {
        return false;
    }
    IndexImport::Source source;
    try {
        source = IndexImport::detachedWALSnapshotIfNeeded(path);
    } catch (const NativeError& error) {
        // The copy is the only thing written; a write refused there is the temporary folder's.
        if (const std::optional<int> refused = temporaryRefusal(error)) {
            throw TemporaryFolderRefused{QDir::tempPath(), *refused};
        }
        return false;
    } catch (...) {
        return false;
    }
    std::optional<ExchangeSQLite> opened;
    try {
        ExchangeSQLite& reader = opened.emplace(source.path, true, source.immutable);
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
        // Reading the copy through its journal writes its shared memory beside it, in the temporary folder.
        const int error = opened ? sqlite3_system_errno(opened->handle()) : 0;
        if (source.directory && (error == ENOSPC || error == EDQUOT)) {
            throw TemporaryFolderRefused{QDir::tempPath(), error};
        }
        return false;
    }
}

}  // namespace lumeret::CatalogueUse
