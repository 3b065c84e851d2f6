/*
 * Feeds awkward SQLite files to the index import and checks both what is accepted and what stays
 * untouched. The first step copies a database whose header still declares WAL, without its side
 * files, and expects a full import that leaves the copy as it was. The second keeps one file open
 * and swaps its libraries object from view to virtual table to plain table, expecting a refusal
 * each time and an unchanged in-memory destination.
 */
#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/IndexImport.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/security/SecuritySelfCheck.h"
#include "selfcheck/security/SecuritySteps.h"

#include <QFile>
#include <QFileInfo>

namespace lumeret::SecuritySelfCheck {

namespace {

// Prepares and merges the file; true when either refuses it.
bool importRefused(Database& destination, const QString& path) {
    // Both steps sit in one closure because some files are turned away while being prepared and
    // others may only fail in the merge.
    return refuses([&] { IndexImport::importIndex(destination, IndexImport::prepareIndex(destination, path), false); });
}

}  // namespace

void detachedWALArchive(const QString& root) {
    const auto in = [&](const QString& name) { return root + QLatin1Char('/') + name; };
    const QString sourcePath = in(QStringLiteral("wal-source.sqlite"));
    const QString archive = in(QStringLiteral("detached-wal.lumeretindex"));

    Database source(sourcePath);
    const QString folder = in(QStringLiteral("offline-wal-library"));
    const LibraryRoot library = LibraryStore(source).addLibrary(QStringLiteral("Old WAL export"), folder, std::nullopt);
    SelfCheck::scanRows(source, library.id, {file(library.id, folder + QStringLiteral("/rain.wav"))});
    // Every row in the main file, whose header still declares WAL; the source stays open.
    source.queue().sync([&] { source.execute("PRAGMA wal_checkpoint(TRUNCATE);"); });
    expect(QFile::copy(sourcePath, archive), QStringLiteral("could not copy the WAL fixture"));

    const QByteArray bytes = readBytes(archive);
    // Bytes 18 and 19 of an SQLite header are the write and read format versions, where 2 means
    // WAL and 1 the rollback journal. Without this check the step could pass on a file that no
    // longer poses the problem. The size test comes first because at() must not go past the end.
    expect(bytes.size() >= 21 && bytes.at(18) == 2 && bytes.at(19) == 2,
           QStringLiteral("fixture must retain its WAL header"));

    Database destination(in(QStringLiteral("wal-import.sqlite")));
    IndexImport::importIndex(destination, IndexImport::prepareIndex(destination, archive), false);
    verify(SearchReader(destination).resultCount(SearchQuery{}) == 1,
           QStringLiteral("detached old WAL export imports all sounds"));
    verify(readBytes(archive) == bytes, QStringLiteral("detached WAL import leaves source bytes intact"));
    // SQLite normally creates these two files beside a WAL database when it opens it, so their
    // absence shows that the archive was not opened in the ordinary way in its own folder.
    verify(!QFileInfo::exists(archive + QStringLiteral("-wal")) && !QFileInfo::exists(archive + QStringLiteral("-shm")),
           QStringLiteral("detached WAL import creates no source sidecars"));
}

void hostileSchemas(const QString& root) {
    const QString hostile = root + QStringLiteral("/hostile.sqlite");
    ExchangeSQLite writer(hostile, false, false);
    // A billion-row view: refused from the schema alone, or this step never ends.
    writer.execute(
        "PRAGMA user_version=6;\n"
        "CREATE VIEW libraries AS WITH RECURSIVE r(n) AS (VALUES(1) UNION ALL SELECT n+1 FROM r WHERE n<1000000000)\n"
        "SELECT n AS id,'fake' AS name,'/fake/'||n AS path,0 AS last_scan FROM r;\n"
        "CREATE TABLE audio_files(library_id,path,file_size,modified_at,duration,sample_rate,bit_depth,channels,"
        "description,scene,take,channel_names);");

    Database destination(QStringLiteral(":memory:"));
    verify(importRefused(destination, hostile), QStringLiteral("recursive views rejected before evaluation"));
    // The destination starts empty, so a single library here would have come from the refused
    // file.
    verify(LibraryStore(destination).libraries().empty(),
           QStringLiteral("hostile schema never modifies destination libraries"));

    // The view has to go first, as views and tables share one set of names. The audio_files table
    // stays the same throughout.
    writer.execute("DROP VIEW libraries; CREATE VIRTUAL TABLE libraries USING fts5(name,path,last_scan);");
    verify(importRefused(destination, hostile), QStringLiteral("virtual tables rejected"));

    // Now an ordinary table with the four expected columns, so the shape no longer gives a reason
    // to refuse; the relative path in its only row does.
    writer.execute("DROP TABLE libraries; CREATE TABLE libraries(id,name,path,last_scan); "
                   "INSERT INTO libraries VALUES(1,'Invalid','relative/path',0);");
    verify(importRefused(destination, hostile), QStringLiteral("invalid library path rejected before merging"));
    verify(SearchReader(destination).resultCount(SearchQuery{}) == 0,
           QStringLiteral("failed validation leaves no partial audio rows"));
}

}  // namespace lumeret::SecuritySelfCheck
