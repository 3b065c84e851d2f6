#include "catalogue/exchange/IndexExchange.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "catalogue/store/Database.h"
#include "platform/FileOps.h"
#include "platform/NativeError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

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
    static constexpr std::string_view prefix = ".lumeret-export-";

private:
    QString path_;
};

// Flushes a written file to disk; throws with the cause.
void syncPath(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw NativeError::fileWrite(errno);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) throw NativeError::fileWrite(error);
}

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
    // What an export killed before its rename left in this folder goes first.
    FileOps::sweepLeftovers(QFile::encodeName(target.absolutePath()).toStdString(), TemporaryExport::prefix);
    const TemporaryExport temporary(QDir(target.absolutePath())
                                        .filePath(QLatin1String(TemporaryExport::prefix.data(), qsizetype(TemporaryExport::prefix.size())) +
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
    // On disk before it replaces the destination, so a crash leaves the old file or the whole new one.
    syncPath(QFile::encodeName(temporary.path()));
    // rename() replaces an existing destination in one step, so it is only ever the old or the new file.
    if (std::rename(QFile::encodeName(temporary.path()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        throw NativeError::fileWrite(errno);
    }
    // The rename itself is durable with its folder; it has happened, so a failure here is not the export's.
    const int folder = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void exportIndex(Database& database, const QString& destination) {
    performCatalogueOperation(DiagnosticArea::exchange, QStringLiteral("index_export"), DiagnosticStage::exportStage, {},
                            [&] { database.queue().sync([&] { exportIndexWork(database, destination); }); });
}

}  // namespace lumeret::IndexExchange
