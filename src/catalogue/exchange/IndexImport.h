#pragma once

#include "catalogue/exchange/PreparedIndex.h"
#include "platform/FileOps.h"

#include <QString>

#include <optional>

namespace lumeret {

class Database;

// What a merge added: libraries created and audio rows inserted or updated.
struct ImportSummary {
    qint64 libraries = 0;
    qint64 files = 0;
};

// Import of an index exchange file, which is treated as hostile. Validation reads it through an isolated
// read-only connection, checks the format, tables, columns, every row and every path, and writes what
// passes into a private validated copy; the merge attaches only that copy to the catalogue.
namespace IndexImport {

// The file validation reads. A WAL-mode file is never opened where it lies (SQLite would create "-wal"
// and "-shm" files beside it): it is copied, with its "-wal" companion when there is one, into a private
// folder "lumeret-detached-index-<UUID>"; a copy without a journal is opened immutable.
struct Source {
    QString path;
    std::optional<FileOps::PrivateTemporaryFolder> directory;
    bool immutable = false;
};
Source detachedWALSnapshotIfNeeded(const QString& path);

// Validation on the caller's thread; never writes to the file, beside it or to any catalogue. Failures
// are CatalogueFailure (exchange, validate, "validation_rule"), DatabaseError or the file system's
// error; none leaves a temporary folder behind.
PreparedIndex prepare(const QString& path);
// prepare, traced as "index_import" (validate); refuses the live catalogue file.
PreparedIndex prepareIndex(Database& database, const QString& path);

// Merges the validated copy in one transaction on the database queue: libraries whose path is new are
// added offline, files are inserted or updated by path. All or nothing. Refuses a copy with files
// outside their libraries unless allowExternalPaths.
ImportSummary importIndexWork(Database& database, const PreparedIndex& prepared, bool allowExternalPaths);
// importIndexWork, traced as "index_import" (merge) with the prepared file count.
ImportSummary importIndex(Database& database, const PreparedIndex& prepared, bool allowExternalPaths);

}  // namespace IndexImport
}  // namespace lumeret
