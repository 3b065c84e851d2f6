/*
 * Brings an index file from outside into the catalogue in two phases. Preparing copies a file in
 * WAL mode to a private folder, checks the rows one by one and writes them, normalized, into a new
 * scratch database. Merging attaches that scratch database, not the outside file, and moves its
 * rows into the catalogue in one transaction. Between the two the caller holds a PreparedIndex,
 * whose count of files outside their libraries decides whether the merge needs explicit consent.
 */
#include "catalogue/exchange/IndexImport.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "catalogue/CatalogueValidation.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/exchange/ExchangeSQLite.h"
#include "catalogue/exchange/ImportedPath.h"
#include "catalogue/exchange/IndexExchange.h"
#include "platform/NativeError.h"

#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumeret::IndexImport {

namespace {

// Buffer size for copying, in bytes.
constexpr qsizetype copyChunk = 1048576;
// Just enough of the file to reach byte 19, the last one the WAL test looks at.
constexpr int headerSize = 20;

// Journal and syncing are off because the file is scratch: a failed import abandons it. The
// inserts in prepare() are positional, so the column order here must match their bindings. The
// UNIQUE paths reject two source rows whose paths become equal once normalized. The closing BEGIN
// stays open until prepare() commits, so the rows do not each get a transaction.
constexpr const char* validatedSchema =
    "PRAGMA journal_mode=OFF;"
    "PRAGMA synchronous=OFF;"
    "PRAGMA user_version=7;"
    "CREATE TABLE libraries(id INTEGER PRIMARY KEY,name TEXT NOT NULL,path TEXT NOT NULL UNIQUE,last_scan REAL);"
    "CREATE TABLE audio_files(library_id INTEGER NOT NULL,path TEXT NOT NULL UNIQUE,filename TEXT NOT NULL,"
    "extension TEXT NOT NULL,file_size INTEGER NOT NULL,modified_at REAL NOT NULL,duration REAL,sample_rate REAL,"
    "bit_depth INTEGER,channels INTEGER,description TEXT,scene TEXT,take TEXT,channel_names TEXT,"
    "metadata_json TEXT,metadata_search TEXT);"
    "BEGIN;";

// A library whose path is already in the catalogue keeps its row untouched. New ones start
// offline, and the incoming id is left out, so the catalogue assigns its own.
constexpr const char* mergeLibraries =
    "INSERT INTO main.libraries(name,path,is_online,last_scan) "
    "SELECT name,path,0,last_scan FROM incoming.libraries "
    "WHERE path NOT IN (SELECT path FROM main.libraries);";

// Library ids differ between the two databases, so each file finds its library by path: incoming
// library 3 at "/snd" maps to catalogue library 8 if that one has the path "/snd". A file already
// known by path is updated in place, keeping its id and seen_scan. "WHERE true" is required by
// SQLite's parser, which would otherwise take the ON of the upsert for a join condition.
constexpr const char* mergeFiles =
    "INSERT INTO main.audio_files(library_id,path,filename,extension,file_size,modified_at,duration,sample_rate,"
    "bit_depth,channels,description,scene,take,channel_names,metadata_json,metadata_search,seen_scan) "
    "SELECT m.id,f.path,f.filename,f.extension,f.file_size,f.modified_at,f.duration,f.sample_rate,f.bit_depth,"
    "f.channels,f.description,f.scene,f.take,f.channel_names,f.metadata_json,f.metadata_search,NULL "
    "FROM incoming.audio_files f "
    "JOIN incoming.libraries l ON l.id=f.library_id "
    "JOIN main.libraries m ON m.path=l.path "
    "WHERE true "
    "ON CONFLICT(path) DO UPDATE SET library_id=excluded.library_id,filename=excluded.filename,"
    "extension=excluded.extension,file_size=excluded.file_size,modified_at=excluded.modified_at,"
    "duration=excluded.duration,sample_rate=excluded.sample_rate,bit_depth=excluded.bit_depth,"
    "channels=excluded.channels,description=excluded.description,scene=excluded.scene,take=excluded.take,"
    "channel_names=excluded.channel_names,metadata_json=excluded.metadata_json,"
    "metadata_search=excluded.metadata_search;";

// Owns one descriptor and closes it on every way out, exceptions included; it cannot be copied,
// which would close the descriptor twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);  // a failure of closing changes nothing here
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Non-blocking, so a FIFO in the file's place cannot stall validation.
int openForReading(const QString& path) {
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        throw NativeError::fileRead(errno);
    }
    return fd;
}

// What is compared to notice that a file changed while it was being copied. The default value
// stands for a file that does not exist.
struct Attributes {
    bool exists = false;
    off_t size = 0;
    timespec modified{};
    // Also used by the comparison of whole companion lists.
    bool operator==(const Attributes& other) const {
        return exists == other.exists && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Follows symbolic links, as opening the path does, so it describes the file that is actually
// copied.
Attributes attributes(const QString& path) {
    struct stat info {};
    if (::stat(encoded(path).constData(), &info) != 0) {
        throw NativeError::fileRead(errno);
    }
    return {true, info.st_size, info.st_mtim};
}

// A companion file may be missing; anything else that stops stat() is an error.
Attributes companionAttributes(const QString& path) {
    struct stat info {};
    // lstat() looks at the entry itself, so a symbolic link in a companion's place is described as
    // a link and not as its target.
    if (::lstat(encoded(path).constData(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        throw NativeError::fileRead(errno);
    }
    return {true, info.st_size, info.st_mtim};
}

// write() may take only part of the data, so the loop moves on by what was accepted until nothing
// is left.
void writeAll(int fd, const char* bytes, qsizetype size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw NativeError::fileWrite(errno);
        }
        bytes += written;
        size -= written;
    }
}

// Copies what is left to read from source into destination, 1 MiB at a time.
void copyRest(int source, int destination) {
    std::vector<char> buffer(copyChunk);
    for (;;) {
        const ssize_t count = ::read(source, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw NativeError::fileRead(errno);
        }
        if (count == 0) {
            return;
        }
        writeAll(destination, buffer.data(), count);
    }
}

// O_EXCL makes this fail if the name already exists, even as a symbolic link, so nothing is
// overwritten; mode 0600 keeps the copy private to the user.
int createFile(const QString& path) {
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw NativeError::fileWrite(errno);
    }
    return fd;
}

// The order matters: detachedWALSnapshotIfNeeded takes entry 0 of the matching list for the "-wal"
// file.
const QStringList& companionSuffixes() {
    static const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    return suffixes;
}

// One entry per suffix, in the order of companionSuffixes(), with missing files included, so two
// results can be compared position by position.
std::vector<Attributes> companions(const QString& path) {
    std::vector<Attributes> result;
    for (const QString& suffix : companionSuffixes()) {
        Attributes attributes = companionAttributes(path + suffix);
        // Readers of a live file touch its shared-memory index; only whether it exists matters.
        if (suffix == QLatin1String("-shm")) {
            attributes = Attributes{attributes.exists, 0, {}};
        }
        result.push_back(attributes);
    }
    return result;
}

// Without a slash lastIndexOf gives -1, and the whole string is returned.
QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// The text after the last dot, without the dot: "Rain.01.WAV" gives "wav" and "Rain" gives an
// empty string.
QString lowerCaseExtension(const QString& filename) {
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : filename.mid(dot + 1).toLower();
}

// A REAL column can hold an infinity, for example from the literal 1e999, which must not reach the
// catalogue.
bool isFiniteOrNull(const Statement& statement, int column) {
    return statement.isNull(column) || std::isfinite(statement.real(column));
}

// The bytes of a text column bound as text, NULL kept.
void bindCheckedText(const ExchangeSQLite& reader, const Statement& source, int column, Statement& insert,
                     int position) {
    // text() throws on bytes that are not valid UTF-8, so bad text stops the import here.
    insert.bindText(position, reader.text(source, column));
}

// Passes the value on with its storage class, NULL included, without a detour through a C++ type.
// The source statement must still be on the same row.
void bindStored(Statement& insert, int position, const Statement& source, int column) {
    sqlite3_bind_value(insert.get(), position, sqlite3_column_value(source.get(), column));
}

}  // namespace

// Gives back the path to read: the original for a file that is not in WAL mode, otherwise a copy
// in a private folder. Reading a WAL database in place can make SQLite create or change files
// beside it, which the copy avoids. The folder travels in the Source, so the Source must be kept
// as long as the path is in use.
Source detachedWALSnapshotIfNeeded(const QString& path) {
    char header[headerSize];
    qsizetype headerRead = 0;
    {
        const FileDescriptor file(openForReading(path));
        // read() may return fewer bytes than asked for, so it is repeated until the header is full
        // or the file ends.
        while (headerRead < headerSize) {
            const ssize_t count = ::read(file.get(), header + headerRead, static_cast<size_t>(headerSize - headerRead));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw NativeError::fileRead(errno);
            }
            if (count == 0) {
                break;
            }
            headerRead += count;
        }
    }
    // SQLite enters WAL mode when the read version (byte 19) is 2, whatever the write version says.
    const bool walMode = headerRead == headerSize && std::memcmp(header, "SQLite format 3", 16) == 0 && header[19] == 2;
    // A file shorter than 20 bytes also ends up here; judging whether it is a database at all is
    // left to SQLite.
    if (!walMode) {
        return {path, std::nullopt, false};
    }

    // Taken before the first byte is copied, so that any change from here on shows in the
    // comparison at the end.
    const Attributes before = attributes(path);
    const std::vector<Attributes> companionsBefore = companions(path);
    // Only a regular journal is SQLite's; a link or device in its place is neither read nor copied.
    struct stat journalInfo {};
    const bool withJournal = companionsBefore[0].exists &&
                             ::lstat(encoded(path + QStringLiteral("-wal")).constData(), &journalInfo) == 0 &&
                             S_ISREG(journalInfo.st_mode);

    FileOps::PrivateTemporaryFolder folder("lumeret-detached-index-");
    if (const auto operation = DiagnosticScope::current()) {
        operation->step(DiagnosticStage::snapshot);
    }
    const QString snapshot = QFile::decodeName(folder.path().c_str()) + QStringLiteral("/snapshot.sqlite");
    {
        const FileDescriptor source(openForReading(path));
        // Asked of the open descriptor, so the answer holds for the very file being copied even if
        // the path is replaced.
        struct stat info {};
        if (::fstat(source.get(), &info) != 0) {
            throw NativeError::fileRead(errno);
        }
        if (!S_ISREG(info.st_mode)) {
            throw NativeError::fileRead(EINVAL);  // a device could be read without end
        }
        const FileDescriptor copy(createFile(snapshot));
        copyRest(source.get(), copy.get());
    }
    // The copy has to be named after the snapshot plus "-wal", because that is where SQLite looks
    // for it. The "-shm" file is not copied, since SQLite rebuilds it from the journal.
    if (withJournal) {
        const FileDescriptor source(openForReading(path + QStringLiteral("-wal")));
        const FileDescriptor copy(createFile(snapshot + QStringLiteral("-wal")));
        copyRest(source.get(), copy.get());
    }

    // The database and its journal are copied one after the other. A checkpoint or a write in
    // between could leave a pair that does not belong together, so a difference in existence, size
    // or modification time refuses the import.
    const Attributes after = attributes(path);
    if (!(before == after) || companions(path) != companionsBefore) {
        throw validationFailure(DiagnosticReason::sourceChanged, DiagnosticArea::exchange, "source_changed");
    }
    // With a journal the copy must be read through SQLite's WAL machinery, inside the private folder.
    return {snapshot, std::move(folder), !withJournal};
}

// Checks the version, then the tables and columns, then the rows, and writes each accepted row to
// the scratch database. The first problem throws, so a PreparedIndex exists only when every row
// passed.
PreparedIndex prepare(const QString& path) {
    const Source source = detachedWALSnapshotIfNeeded(path);
    ExchangeSQLite reader(source.path, true, source.immutable);
    // One read transaction around everything, so the schema checks and both table scans see the
    // same state of the file.
    reader.execute("BEGIN;");
    // Declared after the reader and so destroyed before it, while the connection is still open.
    struct Rollback {
        ExchangeSQLite& connection;
        ~Rollback() { sqlite3_exec(connection.handle(), "ROLLBACK;", nullptr, nullptr, nullptr); }
    } rollback{reader};

    // SQLite reports 0 for a database that never set user_version, which the lower bound refuses.
    const qint64 version = reader.integer("PRAGMA user_version;");
    // A catalogue file of this installation (a version above the exchanged one) reads the same way.
    if (version < 1 || version > Database::catalogueVersion) {
        throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "no_format_version");
    }
    // Must come before the SELECTs below: it makes sure both names are plain tables, so reading
    // them evaluates no view or virtual table.
    const QSet<QString> libraryColumns = reader.ordinaryTable("libraries");
    const QSet<QString> fileColumns = reader.ordinaryTable("audio_files");
    static const QStringList requiredLibrary{"id", "name", "path", "last_scan"};
    // filename and extension are not asked for because they are derived from the path;
    // channel_names and metadata_json may be absent and are handled in the query below.
    static const QStringList requiredFile{"library_id", "path",     "file_size",   "modified_at",
                                          "duration",   "sample_rate", "bit_depth", "channels",
                                          "description", "scene",    "take"};
    for (const QString& column : requiredLibrary) {
        if (!libraryColumns.contains(column)) {
            throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_columns");
        }
    }
    for (const QString& column : requiredFile) {
        if (!fileColumns.contains(column)) {
            throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_columns");
        }
    }

    FileOps::PrivateTemporaryFolder folder("lumeret-import-");
    const QString validated = QFile::decodeName(folder.path().c_str()) + QStringLiteral("/validated.sqlite");
    // Source id to normalized path. It is filled completely before the files are read, since each
    // file row is looked up in it.
    QHash<qint64, QString> libraries;
    qint64 externalFileCount = 0;
    QStringList externalExamples;
    qint64 fileCount = 0;
    {
        // The block closes this connection before the folder is handed over, so the file is
        // complete and no longer in use when it is attached for the merge.
        ExchangeSQLite copy(validated, false, false);
        copy.execute(validatedSchema);
        {
            Statement read = reader.prepare("SELECT id,name,path,last_scan FROM libraries;");
            Statement insert = copy.prepare("INSERT INTO libraries VALUES(?,?,?,?);");
            while (reader.next(read)) {
                const qint64 id = read.int64(0);
                const std::optional<QString> rawPath = reader.text(read, 2);
                if (!rawPath) {
                    throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_value");
                }
                const QString libraryPath = ImportedPath::normalized(*rawPath);
                // The source table may have no primary key, as in an exported index, so a repeated
                // id is possible and would leave its files with two candidate libraries.
                if (libraries.contains(id)) {
                    throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "duplicate_library_id");
                }
                const std::optional<QString> name = reader.text(read, 1);
                if (!name) {
                    throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_value");
                }
                libraries.insert(id, libraryPath);
                // SQLite refuses to bind to a statement that has been stepped and not reset.
                insert.reset();
                insert.clearBindings();
                insert.bindInt64(1, id);
                insert.bindText(2, *name);
                insert.bindText(3, libraryPath);
                bindStored(insert, 4, read, 3);
                // Two libraries such as "/a" and "/a/" are equal once normalized, so the second
                // one fails here on the UNIQUE path.
                if (insert.step() != SQLITE_DONE) {
                    copy.throwSqlite(DatabaseError::Stage::execute);
                }
            }
        }
        {
            // Optional columns become NULL when the file predates them; the text is built from constants only.
            const std::string query =
                std::string("SELECT library_id,path,file_size,modified_at,duration,sample_rate,bit_depth,channels,"
                            "description,scene,take,") +
                (fileColumns.contains(QStringLiteral("channel_names")) ? "channel_names" : "NULL") + "," +
                (fileColumns.contains(QStringLiteral("metadata_json")) ? "metadata_json" : "NULL") +
                " FROM audio_files;";
            Statement read = reader.prepare(query.c_str());
            Statement insert = copy.prepare("INSERT INTO audio_files VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
            while (reader.next(read)) {
                const auto library = libraries.constFind(read.int64(0));
                if (library == libraries.constEnd()) {
                    throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "unknown_library");
                }
                const std::optional<QString> rawPath = reader.text(read, 1);
                if (!rawPath) {
                    throw validationFailure(DiagnosticReason::invalidSchema, DiagnosticArea::exchange, "missing_value");
                }
                const QString filePath = ImportedPath::normalized(*rawPath);
                // The root directory is a valid path but leaves no file name to derive.
                if (filePath == QLatin1String("/")) {
                    throw validationFailure(DiagnosticReason::invalidPath, DiagnosticArea::exchange, "unknown_library");
                }
                const QString filename = lastComponent(filePath);
                // Not an error by itself: the file is counted, up to five are kept as examples,
                // and importIndexWork refuses the merge unless the caller allows such paths.
                if (!ImportedPath::isPath(filePath, library.value())) {
                    ++externalFileCount;
                    if (externalExamples.size() < 5) {
                        externalExamples.append(filePath);
                    }
                }
                // Columns 3 to 5 are modified_at, duration and sample_rate. A NULL file_size reads
                // as 0 and passes, as does a NULL modified_at, but both then fail on the NOT NULL
                // columns when the row is inserted.
                if (read.int64(2) < 0 || !isFiniteOrNull(read, 3) || !isFiniteOrNull(read, 4) ||
                    !isFiniteOrNull(read, 5)) {
                    throw validationFailure(DiagnosticReason::invalidMetadata, DiagnosticArea::exchange, "negative_size");
                }
                insert.bindInt64(1, library.key());
                insert.bindText(2, filePath);
                insert.bindText(3, filename);
                insert.bindText(4, lowerCaseExtension(filename));
                // The target has filename and extension in between, hence the shift by 3:
                // file_size goes from column 2 to position 5, channels from column 7 to position
                // 10.
                for (int column = 2; column <= 7; ++column) {
                    bindStored(insert, column + 3, read, column);
                }
                // The four text columns continue at positions 11 (description) to 14
                // (channel_names), this time with the UTF-8 check.
                for (int column = 8; column <= 11; ++column) {
                    bindCheckedText(reader, read, column, insert, column + 3);
                }
                // Metadata is decoded and encoded again and its search text recomputed, never copied.
                const std::optional<SoundMetadata> metadata = RecordCodec::decodeMetadata(reader.text(read, 12));
                if (metadata) {
                    insert.bindText(15, RecordCodec::encodeMetadata(*metadata));
                    insert.bindText(16, metadata->searchableText());
                } else {
                    insert.bindNull(15);
                    insert.bindNull(16);
                }
                // Fails among other things when two source paths are equal after normalizing.
                if (insert.step() != SQLITE_DONE) {
                    copy.throwSqlite(DatabaseError::Stage::execute);
                }
                insert.reset();
                insert.clearBindings();
                ++fileCount;
            }
        }
        copy.execute("COMMIT;");
    }
    return PreparedIndex(std::move(folder), externalFileCount, externalExamples, libraries.size(), fileCount);
}

// Uses the database only to learn which file is live; the catalogue is not changed until
// importIndexWork runs.
PreparedIndex prepareIndex(Database& database, const QString& path) {
    // Unlike the other catalogue operations, a failure comes back as the operation's DiagnosticFailure in
    // the exchange area: a file that is not an index is the imported file's fault, not the catalogue's.
    return DiagnosticScope::perform(DiagnosticArea::exchange, QStringLiteral("index_import"),
                                    DiagnosticStage::validate, {}, [&] {
                                       if (IndexExchange::isApplicationDatabase(database, path)) {
                                           throw DatabaseError::execute(QStringLiteral(
                                               "That is the live Lumeret database, not an exported index."));
                                       }
                                       return prepare(path);
                                   });
}

// Enters the database queue itself, unlike exportIndexWork, which expects to be called on it.
// Either all rows are merged or none, and the scratch database is detached in both cases.
ImportSummary importIndexWork(Database& database, const PreparedIndex& prepared, bool allowExternalPaths) {
    if (prepared.externalFileCount() > 0 && !allowExternalPaths) {
        throw DatabaseError::execute(QStringLiteral(
            "This index contains files outside their declared libraries. Review the relinked locations before "
            "importing."));
    }
    return database.queue().syncResult([&] {
        {
            // The inner block destroys the ATTACH statement before the transaction begins.
            Statement attach = database.prepare("ATTACH DATABASE ? AS incoming;");
            attach.bindText(1, prepared.url());
            if (attach.step() != SQLITE_DONE) {
                database.throwSqlite(DatabaseError::Stage::execute);
            }
        }
        try {
            // IMMEDIATE takes the write lock at once, so a busy catalogue is reported before any
            // merging. If this fails no transaction is open, and detaching is all the cleanup
            // needed.
            database.execute("BEGIN IMMEDIATE;");
        } catch (...) {
            sqlite3_exec(database.handle(), "DETACH DATABASE incoming;", nullptr, nullptr, nullptr);
            throw;
        }
        ImportSummary summary;
        try {
            // Libraries go first, because the file merge joins on their rows in the catalogue.
            database.execute(mergeLibraries);
            // Counts only the statement just run, so it must be read before the next one. With
            // three incoming libraries of which two are known, the result is 1.
            summary.libraries = sqlite3_changes64(database.handle());
            database.execute(mergeFiles);
            // Updated rows count too: 100 incoming files of which 40 are already known give 100.
            summary.files = sqlite3_changes64(database.handle());
            database.execute("COMMIT;");
        } catch (...) {
            // Kept before the cleanup so the caller sees the original cause. The rollback must
            // precede the detach, as SQLite cannot detach a database inside a transaction. The
            // results of both calls are ignored.
            const std::exception_ptr first = std::current_exception();
            sqlite3_exec(database.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_exec(database.handle(), "DETACH DATABASE incoming;", nullptr, nullptr, nullptr);
            std::rethrow_exception(first);
        }
        // The merge is already committed, so a failure to detach is not reported as a failed
        // import.
        sqlite3_exec(database.handle(), "DETACH DATABASE incoming;", nullptr, nullptr, nullptr);
        return summary;
    });
}

// Adds tracing and failure handling around importIndexWork; the count in the trace is the number
// of prepared files, known before the merge starts.
ImportSummary importIndex(Database& database, const PreparedIndex& prepared, bool allowExternalPaths) {
    return performCatalogueOperation(DiagnosticArea::exchange, QStringLiteral("index_import"),
                                     DiagnosticStage::merge,
                                   {{QStringLiteral("count"), QString::number(prepared.fileCount())}},
                                   [&] { return importIndexWork(database, prepared, allowExternalPaths); });
}

}  // namespace lumeret::IndexImport
