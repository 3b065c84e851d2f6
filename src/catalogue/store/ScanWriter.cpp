// The four catalogue operations of a library scan.
#include "catalogue/store/ScanWriter.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/DatabaseTransaction.h"
#include "catalogue/store/ScanSession.h"
#include "catalogue/store/internal/FullTextPending.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/store/internal/ScanSQL.h"
#include "catalogue/store/internal/ScanTokens.h"
#include "platform/CancellationError.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace lumeret {

namespace {

// A row that already holds exactly these values only takes the token: the upsert would rewrite it to
// the same values, and rewriting touches every index of the table.
constexpr const char* touchStatement =
    "UPDATE audio_files SET seen_scan=?17 WHERE path=?2 AND library_id=?1 AND filename=?3 AND extension=?4 AND "
    "file_size=?5 AND modified_at=?6 AND duration IS ?7 AND sample_rate IS ?8 AND bit_depth IS ?9 AND channels IS ?10 "
    "AND description IS ?11 AND scene IS ?12 AND take IS ?13 AND channel_names IS ?14 AND metadata_json IS ?15 AND "
    "metadata_search IS ?16;";

// Inside the finishing transaction: the token becomes the library's last successful scan, which saw
// every row the library still holds (see ScanSession::lastSeenToken).
void recordSuccess(Database& database, qint64 libraryID, const QString& token) {
    // Removes every scan row of the library, including the incomplete one that upsert stored under
    // this same token, so that the insert below leaves exactly one row for the library, marked
    // complete.
    Statement clear = database.prepare("DELETE FROM library_scans WHERE library_id=?;");
    clear.bindInt64(1, libraryID);
    database.checkDone(clear.step());
    Statement record = database.prepare("INSERT INTO library_scans(library_id,token,complete) VALUES(?,?,1);");
    record.bindInt64(1, libraryID);
    record.bindText(2, token);
    database.checkDone(record.step());
}

}  // namespace

// One binding serves both the touch update and the upsert, so the two statements must agree on
// what parameters 1 to 17 mean. The view passed on points into the local byte array, which
// therefore has to live until the call returns.
void ScanSQL::bindFile(Statement& statement, const IndexedAudioFile& file, const QString& scanToken) {
    const QByteArray token = scanToken.toUtf8();
    ScanSession::bind(statement, ScanSession::encode(file), std::string_view(token.constData(), static_cast<size_t>(token.size())));
}

// The UPDATE both marks the library online and tests that it still exists, and the token is
// registered in the same queue block, so no other block can remove the library in between.
QString ScanWriter::beginScan(qint64 libraryID, const QString& folder) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    database_.queue().sync([&] {
        Statement statement = database_.prepare("UPDATE libraries SET is_online=1 WHERE id=?1 AND (?2 IS NULL OR path=?2);");
        statement.bindInt64(1, libraryID);
        // An empty folder leaves ?2 unbound, which SQLite reads as NULL, and the path condition
        // then accepts whatever folder the library has.
        if (!folder.isEmpty()) {
            statement.bindText(2, folder);
        }
        database_.checkDone(statement.step());
        // SQLite counts the rows the UPDATE matched, even one whose is_online was already 1, so
        // zero means that no library has this id and folder.
        if (sqlite3_changes(database_.handle()) == 0) {
            throw CancellationError();
        }
        // Reached only when the library was found; upsert and finishScan check this registration
        // before they write.
        database_.scanTokens().begin(token, libraryID);
    });
    return token;
}

void ScanWriter::upsert(const std::vector<IndexedAudioFile>& files, const QString& scanToken) {
    if (files.empty()) {
        return;
    }
    database_.queue().sync([&] {
        inTransaction(database_, [&] {
            // Stands before the first write, so that a token that fails the check has changed
            // neither table.
            database_.scanTokens().check(scanToken);
            // The token counts as a scan begun in each library it writes to (see ScanSession::lastSeenToken).
            Statement attempt =
                database_.prepare("INSERT OR IGNORE INTO library_scans(library_id,token,complete) VALUES(?,?,0);");
            // One attempt row per library is enough: for 500 files of library 3 the insert runs
            // once in this batch. A later batch of the same scan runs it again, which is why it
            // says OR IGNORE.
            QSet<qint64> libraries;
            for (const IndexedAudioFile& file : files) {
                if (!libraries.contains(file.libraryID)) {
                    libraries.insert(file.libraryID);
                    attempt.reset();
                    attempt.bindInt64(1, file.libraryID);
                    attempt.bindText(2, scanToken);
                    database_.checkDone(attempt.step());
                }
            }
            Statement touch = database_.prepare(touchStatement);
            Statement statement = database_.prepare(std::string(ScanSQL::upsert) + ";");
            for (const IndexedAudioFile& file : files) {
                // The upsert runs only when the touch changed no row. A file that grew from 100 to
                // 120 bytes misses the touch's condition and is upserted; an unchanged one stops
                // after the touch. The touch compares nullable columns with IS, so that NULL
                // matches NULL.
                for (Statement* target : {&touch, &statement}) {
                    // A statement must be reset before it can be bound again, and clearing keeps a
                    // value of the previous file from staying in a parameter this file leaves
                    // unbound.
                    target->reset();
                    target->clearBindings();
                    ScanSQL::bindFile(*target, file, scanToken);
                    database_.checkDone(target->step());
                    // The count belongs to the latest write on the connection, so it has to be
                    // read before anything else is executed.
                    if (target == &touch && sqlite3_changes(database_.handle()) == 1) {
                        break;
                    }
                }
            }
        });
    });
}

// Paths the catalogue does not hold are simply absent from the result. Each path takes one bound
// parameter, so the list must stay within SQLite's limit on parameters per statement.
QHash<QString, ExistingAudioSnapshot> ScanWriter::existingSnapshots(const QStringList& paths) {
    QHash<QString, ExistingAudioSnapshot> snapshots;
    if (paths.isEmpty()) {
        return snapshots;
    }
    // Only placeholders are added to the constant text; the paths are bound.
    std::string sql = std::string(ScanSQL::snapshotColumns) + " FROM audio_files WHERE path IN (";
    // Three paths give "IN (?,?,?);".
    for (qsizetype i = 0; i < paths.size(); ++i) {
        sql += i == 0 ? "?" : ",?";
    }
    sql += ");";
    database_.queue().sync([&] {
        Statement statement = database_.prepare(sql);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            statement.bindText(static_cast<int>(i + 1), paths[i]);
        }
        int result = statement.step();
        while (result == SQLITE_ROW) {
            // The column numbers follow the order of ScanSQL::snapshotColumns, with the path at 0;
            // changing one means changing the other. A NULL number leaves its field at the
            // default, so that it is not taken for a stored 0.
            ExistingAudioSnapshot snapshot;
            snapshot.fileSize = statement.int64(1);
            snapshot.modifiedAt = statement.real(2);
            if (!statement.isNull(3)) {
                snapshot.duration = statement.real(3);
            }
            if (!statement.isNull(4)) {
                snapshot.sampleRate = statement.real(4);
            }
            if (!statement.isNull(5)) {
                snapshot.bitDepth = statement.int32(5);
            }
            if (!statement.isNull(6)) {
                snapshot.channels = statement.int32(6);
            }
            snapshot.description = statement.optionalText(7);
            snapshot.scene = statement.optionalText(8);
            snapshot.take = statement.optionalText(9);
            snapshot.channelNames = RecordCodec::decodeChannelNames(statement.optionalText(10));
            snapshot.metadata = RecordCodec::decodeMetadata(statement.optionalText(11));
            snapshots.insert(statement.text(0), std::move(snapshot));
            result = statement.step();
        }
        // A failing step must not pass for "not stored": the files would all be described anew.
        database_.checkDone(result);
    });
    return snapshots;
}

// Answers 1 when the row id is in the list that finishScan binds. SQLite returns a null pointer
// when the argument was not bound under keptType, and the answer is then 0, "not kept". The binary
// search relies on the list being in ascending order.
void ScanSQL::keptFunction(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
    const auto* kept = argumentCount == 2
                           ? static_cast<const std::vector<qint64>*>(sqlite3_value_pointer(arguments[0], keptType))
                           : nullptr;
    sqlite3_result_int(context, kept && std::binary_search(kept->begin(), kept->end(), sqlite3_value_int64(arguments[1])));
}

ScanSQL::KeptPlaces::KeptPlaces(const std::vector<std::string>& places) {
    std::vector<std::string> sorted;
    sorted.reserve(places.size());
    for (const std::string& place : places) {
        // The closing slash makes a prefix end at a whole path component: "/a/" is a prefix of
        // "/a/b/" but not of "/ab/".
        sorted.push_back(place + '/');
    }
    std::sort(sorted.begin(), sorted.end());
    for (std::string& place : sorted) {
        // A place under the one before it (or the same) adds nothing; sorted, that one comes first.
        if (places_.empty() || !place.starts_with(places_.back())) {
            // For "/a/b", "/ab" and "/a" the list becomes "/a/" and "/ab/". No stored place is
            // then a prefix of another, which holds() depends on.
            places_.push_back(std::move(place));
        }
    }
}

// Tells whether the path is one of the places or lies under one, with a single binary search
// instead of a test of each place.
bool ScanSQL::KeptPlaces::holds(std::string_view path) const {
    if (places_.empty()) {
        return false;
    }
    // The path gets a slash too, so that a place matches itself and not only what lies below it.
    std::string key(path);
    key += '/';
    const auto after = std::upper_bound(places_.begin(), places_.end(), key);
    // Only the last place not greater than the key can be its prefix, since anything sorted
    // between a prefix and the key would begin with that prefix as well. With "/a/" and "/c/", the
    // key "/a/x.wav/" finds "/a/" and matches; "/b.wav/" also finds "/a/" but does not.
    return after != places_.begin() && key.starts_with(*std::prev(after));
}

void ScanSQL::keptUnderFunction(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
    const auto* places = argumentCount == 2 ? static_cast<const KeptPlaces*>(sqlite3_value_pointer(arguments[0], keptPlacesType))
                                            : nullptr;
    // Must come before sqlite3_value_bytes, which then gives the length of this UTF-8 text. A NULL
    // path gives a null pointer and the answer 0.
    const auto* path = argumentCount == 2 ? sqlite3_value_text(arguments[1]) : nullptr;
    sqlite3_result_int(context, places && path &&
                                    places->holds(std::string_view(reinterpret_cast<const char*>(path),
                                                                   static_cast<size_t>(sqlite3_value_bytes(arguments[1])))));
}

void ScanWriter::finishScan(qint64 libraryID, const QString& token, const std::vector<qint64>& kept,
                            const std::vector<std::string>& keptUnder) {
    // Seconds since the epoch with a fraction, taken before any wait for the queue: 1500 ms
    // becomes 1.5.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // A sorted copy for the binary search in keptFunction, so callers may pass the ids in any
    // order. Like the places below, it outlives the queue block that binds its address.
    std::vector<qint64> sortedKept = kept;
    std::sort(sortedKept.begin(), sortedKept.end());
    const ScanSQL::KeptPlaces places(keptUnder);
    database_.queue().sync([&] {
        inTransaction(database_, [&] {
            // Checked before the delete, so that the scan of a removed library deletes no rows.
            database_.scanTokens().check(token);
            {
                // Asked last, of the rows that would go.
                Statement remove = database_.prepare(
                    "DELETE FROM audio_files WHERE library_id=?1 AND NOT lumeret_kept(?3,id) AND "
                    "(seen_scan IS NULL OR seen_scan<>?2) AND NOT lumeret_kept_under(?4,path);");
                // The statement tests seen_scan for NULL separately because NULL<>?2 is not true
                // in SQL, and rows without a token would otherwise stay.
                remove.bindInt64(1, libraryID);
                remove.bindText(2, token);
                // Passed by address with no destructor: SQLite does not own the vector, which must
                // stay unchanged while the statement runs.
                sqlite3_bind_pointer(remove.get(), 3, &sortedKept, ScanSQL::keptType, nullptr);
                sqlite3_bind_pointer(remove.get(), 4, const_cast<ScanSQL::KeptPlaces*>(&places), ScanSQL::keptPlacesType,
                                     nullptr);
                database_.checkDone(remove.step());
            }
            recordSuccess(database_, libraryID, token);
            // Unseen rows went first, so that only the rows that stay are indexed.
            FullTextPending::complete(database_, libraryID);
            Statement stamp = database_.prepare("UPDATE libraries SET last_scan=?,is_online=1 WHERE id=?;");
            stamp.bindDouble(1, now);
            stamp.bindInt64(2, libraryID);
            database_.checkDone(stamp.step());
        });
        // Ends the token only after the transaction has returned; if that throws, this line is not
        // reached and the token stays registered.
        database_.scanTokens().end(token);
    });
}

}  // namespace lumeret
