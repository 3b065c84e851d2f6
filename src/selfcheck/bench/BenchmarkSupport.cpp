/*
 * Provides the groundwork the benchmarks share: figures and fingerprints, the input files and
 * database copies they work on, and a scan that can be called as if it were synchronous. Inputs
 * are checked before they are used, and whatever is wrong with them is thrown as an exception.
 * SQLite handles close themselves, while statements and backups are ended by hand before any error
 * is raised. A scan's outcome stays a variant until succeeded() either unwraps it or throws the
 * error it carries.
 */
#include "selfcheck/bench/BenchmarkSupport.h"

#include "catalogue/DatabaseError.h"
#include "catalogue/store/Statement.h"
#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/audio/AudioFileWriter.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

namespace lumeret::BenchmarkSupport {

// Takes the samples by value, so the caller's order is kept. For 4, 1, 3, 2 the sorted list is 1,
// 2, 3, 4 and index 4 / 2 = 2 gives 3, with no averaging of the two middle values.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void writeJSON(const QString& path, const nlohmann::json& document, bool atomic) {
    const std::string text = JsonWriter::write(document, JsonWriter::Style::pretty);
    if (atomic) {
        FileOps::atomicWrite(localPath(path), text);
    } else {
        writeBytes(path, QByteArray::fromStdString(text));
    }
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString channelNamesText(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) {
        QString text = QStringLiteral("\"");
        for (const QChar character : name) {
            const char16_t unit = character.unicode();
            if (unit == u'"' || unit == u'\\') {
                text += QLatin1Char('\\') + character;
            } else if (unit == u'\n') {
                text += QStringLiteral("\\n");
            } else if (unit == u'\r') {
                text += QStringLiteral("\\r");
            } else if (unit == u'\t') {
                text += QStringLiteral("\\t");
            } else if (unit < 0x20 || unit == 0x7F) {
                text += QStringLiteral("\\u{") + QString::number(unit, 16) + QLatin1Char('}');
            } else {
                text += character;
            }
        }
        quoted << text + QLatin1Char('"');
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

namespace {

// sqlite3_close refuses to close a connection that still has an unfinished statement or backup, so
// those must be ended before a handle goes out of scope.
struct Connection {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using Handle = std::unique_ptr<sqlite3, Connection>;

// An open connection knows the latest error better than the caller, so `result` counts only when
// there is none. The mask reduces an extended code to its primary one: 266, a read error, & 0xFF
// gives 10, the general I/O error. Both codes are read before the throw unwinds the handle and
// closes the connection.
[[noreturn]] void sqliteFailure(sqlite3* connection, int result, DatabaseError::Stage stage) {
    const int code = connection ? sqlite3_errcode(connection) : result;
    throw DatabaseError::sqlite(stage, code & 0xFF, connection ? sqlite3_extended_errcode(connection) : result);
}

Handle open(const QString& path, int flags) {
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(QFile::encodeName(path).constData(), &connection, flags, nullptr);
    // Ownership is taken before the result is looked at, because SQLite usually hands out a
    // connection even when opening fails, and that one must be closed as well.
    Handle handle(connection);
    if (result != SQLITE_OK) {
        sqliteFailure(connection, result, DatabaseError::Stage::open);
    }
    return handle;
}

}  // namespace

void copySnapshot(const QString& snapshot, const QString& destination) {
    // Without a log beside it the file is read as immutable: a read-only connection to a file in WAL
    // mode would otherwise leave "-wal" and "-shm" files next to the snapshot. A live log is read
    // through SQLite's own locks, so the copy holds what its writer committed.
    const bool liveLog = QFileInfo::exists(snapshot + QStringLiteral("-wal"));
    QString source = snapshot;
    int flags = SQLITE_OPEN_READONLY;
    if (!liveLog) {
        // The immutable option can only be given in a URI, hence the extra flag. SQLite then takes
        // no locks and does not look for changes, so this relies on nobody writing the snapshot
        // during the copy.
        source = QString::fromUtf8(sqliteFileURI(QFile::encodeName(QFileInfo(snapshot).absoluteFilePath()), "immutable=1"));
        flags |= SQLITE_OPEN_URI;
    }
    const Handle reader = open(source, flags);
    {
        // A file SQLite cannot read fails here; one without the catalogue's tables is no snapshot.
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(reader.get(),
                               "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('libraries','audio_files');",
                               -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            sqliteFailure(reader.get(), SQLITE_ERROR, DatabaseError::Stage::prepare);
        }
        // A count query yields exactly one row, so any other step result is an error. The column
        // has to be read before the statement is finalized.
        const int step = sqlite3_step(statement);
        const int tables = step == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        if (step != SQLITE_ROW) {
            sqliteFailure(reader.get(), step, DatabaseError::Stage::execute);
        }
        // Both tables must be there: an empty database counts 0 and one with only `libraries`
        // counts 1, and both are refused before the destination is opened.
        if (tables != 2) {
            throw DatabaseError::open(QStringLiteral("The snapshot is not a sound index."));
        }
    }
    const Handle copy = open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The destination comes first and the source second. SQLite keeps backup errors on the
    // destination connection, so the failures below are read from `copy`.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", reader.get(), "main");
    if (!backup) {
        sqliteFailure(copy.get(), SQLITE_ERROR, DatabaseError::Stage::execute);
    }
    // -1 copies all pages in a single step. A busy or locked source is not retried but ends as a
    // failure.
    const int stepped = sqlite3_backup_step(backup, -1);
    // Finished before the result is checked, so a throw leaves no backup open on either
    // connection.
    sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) {
        sqliteFailure(copy.get(), stepped, DatabaseError::Stage::execute);
    }
}

QStringList manifestPaths(const QString& manifest) {
    const QByteArray bytes = readBytes(manifest);
    // Bounded like every outside JSON the program reads; a number beyond a double's range is refused too.
    const nlohmann::json document = JsonReader::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (document.is_discarded()) {
        throw SelfCheckError::assertion(QStringLiteral("the manifest is not valid JSON"));
    }
    if (!document.is_array()) {
        throw SelfCheckError::assertion(QStringLiteral("the manifest is not a JSON array"));
    }
    QStringList paths;
    for (const nlohmann::json& entry : document) {
        // The order matters: on a const object the subscript needs an existing key, so contains()
        // has to come first.
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
            // Each earlier entry added one path, so the size is the zero-based index of this one:
            // a bad third entry is reported as 2.
            throw SelfCheckError::assertion(QStringLiteral("manifest entry %1 has no \"path\" text").arg(paths.size()));
        }
        paths << QString::fromStdString(entry["path"].get<std::string>());
    }
    return paths;
}

// The first file is written even for a count below 1. The names must differ and be new to the
// folder, since copy_file throws when its target exists.
void writeScanFixture(const QString& folder, int count, const std::function<QString(int)>& fileName) {
    if (!QDir().mkpath(folder)) {
        throw SelfCheckError::assertion(QStringLiteral("could not create the scan fixture folder"));
    }
    const std::filesystem::path first = localPath(QDir(folder).filePath(fileName(0)));
    {
        AudioFileWriter::Settings settings;
        settings.sampleRate = 48000;
        settings.channels = 2;
        settings.format = AudioFileWriter::SampleFormat::int24;
        AudioFileWriter writer(first, settings);
        std::vector<float> samples(480);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(i % 40) / 200.0f;
        }
        // Both channels point to the same 480 samples, which are 12 whole periods of 40.
        const std::array<const float*, 2> channels {samples.data(), samples.data()};
        writer.write(channels.data(), static_cast<int64_t>(samples.size()));
        // Closed before the loop below copies the file, so the copies are made from a finished
        // WAV.
        writer.close();
    }
    for (int i = 1; i < count; ++i) {
        std::filesystem::copy_file(first, localPath(QDir(folder).filePath(fileName(i))));
    }
}

ScanResult scanOnMainLoop(LibraryIndexer& indexer, const LibraryRoot& library, double limitSeconds,
                          const QString& timeoutMessage, std::set<qint64>* totals, const std::function<void()>& started) {
    std::optional<ScanResult> result;
    indexer.scan(
        library,
        [totals](const LibraryIndexer::Progress& progress) {
            // Reports that do not know a total yet are skipped, and the set keeps one entry for a
            // total reported many times.
            if (totals && progress.total) {
                totals->insert(*progress.total);
            }
        },
        [&result](const ScanResult& outcome) { result = outcome; });
    if (started) {
        started();
    }
    lumeret::waitOnMainLoop([&] { return result.has_value(); }, limitSeconds, timeoutMessage);
    // The wait has thrown if no result came, so there is a value here.
    return *result;
}

// The reference points into `result`, so the caller must keep that variant alive while using it.
const LibraryIndexer::Outcome& succeeded(const ScanResult& result) {
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        std::rethrow_exception(*error);
    }
    return std::get<LibraryIndexer::Outcome>(result);
}

}  // namespace lumeret::BenchmarkSupport
