/*
 * Fills and inspects a catalogue database for tests, and prepares SQLite files outside it.
 * Functions that take a Database run their statements in a block on its queue and hand the result
 * back through syncResult. Functions that take a file name use a plain SQLite connection or file
 * handle of their own, which bypasses that queue. The SQL helpers on files throw
 * std::runtime_error with SQLite's message when a statement fails.
 */
#include "CatalogueFixture.h"

#include "catalogue/store/internal/RecordCodec.h"

#include <sqlite3.h>

#include <filesystem>

#include <QFile>

#include <stdexcept>

namespace lumeret::testing {

qint64 addLibrary(Database& database, const QString& name, const QString& path) {
    return database.queue().syncResult([&] {
        Statement insert = database.prepare("INSERT INTO libraries(name,path) VALUES(?,?);");
        insert.bindText(1, name);
        insert.bindText(2, path);
        database.checkDone(insert.step());
        // SQLite keeps the last row id per connection, so it is read in the same queue block as
        // the insert; in a block of its own, another insert could come in between and change it.
        return static_cast<qint64>(sqlite3_last_insert_rowid(database.handle()));
    });
}

qint64 addFile(Database& database, const FileRow& row) {
    return database.queue().syncResult([&] {
        // Sample rate and bit depth are literals, so placeholder numbers and column positions
        // drift apart: channels is the tenth column but placeholder 8. A new column means
        // renumbering the binds after it.
        Statement insert = database.prepare(
            "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,duration,sample_rate,"
            "bit_depth,channels,description,scene,take,metadata_json,metadata_search,channel_names) "
            "VALUES(?,?,?,?,?,?,?,48000,24,?,?,?,?,?,?,?);");
        insert.bindInt64(1, row.libraryID);
        insert.bindText(2, row.path);
        // Takes the text after the last slash: "/lib/a/take.wav" gives "take.wav".
        insert.bindText(3, row.filename.value_or(row.path.section(QLatin1Char('/'), -1)));
        insert.bindText(4, row.extension);
        insert.bindInt64(5, row.fileSize);
        insert.bindDouble(6, row.modifiedAt);
        insert.bindDouble(7, row.duration);
        // Without channel names the row counts as stereo; otherwise the count follows the names,
        // so the two columns agree.
        insert.bindInt64(8, static_cast<qint64>(row.channelNames.isEmpty() ? 2 : row.channelNames.size()));
        insert.bindText(9, row.description);
        insert.bindText(10, row.scene);
        insert.bindText(11, row.take);
        // Raw text wins over metadata, which lets a test store JSON that the codec would not write
        // itself.
        if (row.rawMetadataJson) {
            insert.bindText(12, *row.rawMetadataJson);
        } else if (row.metadata) {
            insert.bindText(12, RecordCodec::encodeMetadata(*row.metadata));
        } else {
            insert.bindNull(12);
        }
        // The search column follows metadata alone: a row with just rawMetadataJson gets NULL
        // here, and a row with both gets raw JSON beside search text from metadata.
        if (row.metadata) {
            insert.bindText(13, row.metadata->searchableText());
        } else {
            insert.bindNull(13);
        }
        insert.bindText(14, RecordCodec::encodeChannelNames(row.channelNames));
        database.checkDone(insert.step());
        return static_cast<qint64>(sqlite3_last_insert_rowid(database.handle()));
    });
}

void run(Database& database, const char* sql) {
    database.queue().sync([&] { database.execute(sql); });
}

QString scalar(Database& database, const char* sql) {
    return database.queue().syncResult([&] {
        Statement statement = database.prepare(sql);
        return statement.step() == SQLITE_ROW ? statement.text(0) : QString();
    });
}

qint64 scalarInt(Database& database, const char* sql) {
    return database.queue().syncResult([&] {
        Statement statement = database.prepare(sql);
        // Gives -1 when the query has no row, so use it for values that cannot be -1, such as
        // counts.
        return statement.step() == SQLITE_ROW ? statement.int64(0) : qint64(-1);
    });
}

QStringList column(Database& database, const char* sql) {
    return database.queue().syncResult([&] {
        Statement statement = database.prepare(sql);
        QStringList values;
        while (statement.step() == SQLITE_ROW) {
            values.append(statement.text(0));
        }
        return values;
    });
}

void writeWithLogLeftOver(const std::string& file, const std::string& sql) {
    // The writer works under a second name, so its closing clean-up does not touch the files left
    // at the requested name.
    const std::string running = file + ".running";
    sqlite3* connection = nullptr;
    int result = sqlite3_open_v2(running.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result == SQLITE_OK) {
        // The WAL switch comes before the caller's SQL so the changes go to the log. With
        // automatic checkpoints off, a large change is not folded into the main file before the
        // copy.
        const std::string text = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; " + sql;
        result = sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr);
    }
    // Copied while the writer still has them open, as its kill would leave them.
    if (result == SQLITE_OK) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::copy_file(running + suffix, file + suffix, std::filesystem::copy_options::overwrite_existing);
        }
    }
    // The message belongs to the connection, so it is copied before the close.
    const std::string error = sqlite3_errmsg(connection);
    // Closing the last connection folds the log in and removes it with its index, which is why
    // just the main file is left to delete.
    sqlite3_close(connection);
    std::error_code ignored;
    std::filesystem::remove(running, ignored);
    if (result != SQLITE_OK) throw std::runtime_error("SQL on " + running + " failed: " + error);
}

void rawExecute(const std::string& file, const std::string& sql) {
    sqlite3* connection = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* message = nullptr;
    // When opening fails, the SQL is skipped and the open error becomes the result.
    const int result = opened == SQLITE_OK ? sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) : opened;
    // sqlite3_exec sets a message of its own; after a failed open there is none and the
    // connection's text is used. Either is copied here because the next two calls free both
    // sources.
    const std::string error = message ? message : sqlite3_errmsg(connection);
    sqlite3_free(message);
    sqlite3_close(connection);
    if (result != SQLITE_OK) {
        throw std::runtime_error("SQL on " + file + " failed: " + error);
    }
}

QByteArray fileBytes(const std::string& file) {
    QFile handle(QString::fromStdString(file));
    return handle.open(QIODevice::ReadOnly) ? handle.readAll() : QByteArray();
}

}  // namespace lumeret::testing
