#include "catalogue/exchange/IndexExchange.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "catalogue/store/Database.h"
#include "platform/NativeError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace lumeret::IndexExchange {

namespace {

constexpr const char* copyScript =
    "BEGIN;\n"
    "CREATE TABLE outgoing.library_groups AS SELECT id,name,sort_order FROM main.library_groups;\n"
    "CREATE TABLE outgoing.libraries AS SELECT id,name,path,is_online,last_scan,group_id,sort_order FROM main.libraries;\n"
    "CREATE TABLE outgoing.audio_files AS SELECT id,library_id,path,filename,extension,file_size,modified_at,duration,"
    "sample_rate,bit_depth,channels,description,scene,take,channel_names,metadata_json,metadata_search,seen_scan "
    "FROM main.audio_files;\n";

// Removes the temporary export file (and a journal SQLite may have left beside it) on every way out.
class TemporaryExport {
public:
    explicit TemporaryExport(QString path) : path_(std::move(path)) {}
    ~TemporaryExport() {
        for (const char* suffix : {"", "-journal"}) {
            std::remove(QFile::encodeName(path_ + QLatin1String(suffix)).constData());
        }
    }
    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace

bool isApplicationDatabase(const Database& database, const QString& path) {
    if (database.databasePath() == QLatin1String(":memory:")) {
        return false;
    }
    const QString live = QFileInfo(database.databasePath()).canonicalFilePath();
    const QString given = QFileInfo(path).canonicalFilePath();
    return !live.isEmpty() && live == given;
}

void exportIndexWork(Database& database, const QString& destination) {
    if (isApplicationDatabase(database, destination)) {
        throw DatabaseError::execute(
            QStringLiteral("Choose a different destination; the live Lumeret database cannot be overwritten."));
    }
    const QFileInfo target(destination);
    const TemporaryExport temporary(QDir(target.absolutePath())
                                        .filePath(QStringLiteral(".lumeret-export-") +
                                                  QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                  QStringLiteral(".sqlite")));
    {
        Statement attach = database.prepare("ATTACH DATABASE ? AS outgoing;");
        attach.bindText(1, temporary.path());
        if (attach.step() != SQLITE_DONE) {
            database.throwSqlite(DatabaseError::Stage::execute);
        }
    }
    try {
        database.execute((std::string(copyScript) + "PRAGMA outgoing.user_version=" +
                          std::to_string(Database::schemaVersion) + ";\nCOMMIT;")
                             .c_str());
        database.execute("DETACH DATABASE outgoing;");
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        sqlite3_exec(database.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_exec(database.handle(), "DETACH DATABASE outgoing;", nullptr, nullptr, nullptr);
        std::rethrow_exception(first);
    }
    // rename() replaces an existing destination in one step, so it is only ever the old or the new file.
    if (std::rename(QFile::encodeName(temporary.path()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        throw NativeError::fileWrite(errno);
    }
}

void exportIndex(Database& database, const QString& destination) {
    performCatalogueOperation(DiagnosticArea::exchange, QStringLiteral("index_export"), DiagnosticStage::exportStage, {},
                            [&] { database.queue().sync([&] { exportIndexWork(database, destination); }); });
}

}  // namespace lumeret::IndexExchange
