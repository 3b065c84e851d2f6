/*
 * Compares the files a scan finds with the rows the catalogue already holds, writes the new and
 * changed ones in the background, and closes the scan. prefetch() or the first stored() fills the
 * in-memory map of known rows; stored() answers from it and queries the database for the paths it
 * cannot settle. write() hands encoded rows to writeNow() on the database queue, and wait()
 * collects the outcome, so a failed write surfaces at the next write(), wait() or finish(). The
 * map and its load failure are touched on the serial queue alone, which is why they need no lock.
 * finish() comes last; the destructor cleans up after a scan that never reached it.
 */
#include "catalogue/store/ScanSession.h"

#include "catalogue/store/Database.h"
#include "catalogue/store/DatabaseTransaction.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/internal/FullTextPending.h"
#include "catalogue/store/internal/RecordCodec.h"
#include "catalogue/store/internal/ScanSQL.h"
#include "catalogue/store/internal/ScanTokens.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace lumeret {

namespace {

// Each transaction of a scan adds a segment to both text indexes. Merging fewer, larger runs keeps the
// per-transaction work small; the end of a large scan merges what is left.
struct FullTextSetting {
    const char* key;
    int value;
};
constexpr FullTextSetting fullTextSettings[] = {{"automerge", 8}, {"crisismerge", 32}, {"usermerge", 8}};
constexpr const char* fullTextTables[] = {"audio_fts", "audio_trigram"};

// A scan that wrote at least this many rows, and at least half as many as the catalogue holds,
// leaves its text indexes merged into one segment each.
constexpr qint64 optimizeAfterRows = 10000;

// Columns as in ScanSQL::snapshotColumns, the texts left out for the settled rows of the library.
std::string snapshotSQL() {
    // The inner query works out two flags for each row. Column 14, ready, asks whether a scan
    // wrote the row and its metadata is valid JSON; column 15, settled, also asks that it belongs
    // to library ?101. stored() reads the columns by position, so a change of order here has to be
    // made there too.
    std::string sql =
        "SELECT path,file_size,modified_at,duration,sample_rate,bit_depth,channels,"
        "CASE WHEN settled THEN NULL ELSE description END,CASE WHEN settled THEN NULL ELSE scene END,"
        "CASE WHEN settled THEN NULL ELSE take END,CASE WHEN settled THEN NULL ELSE channel_names END,"
        "CASE WHEN settled THEN NULL ELSE metadata_json END,id,library_id,ready,settled FROM "
        "(SELECT *,seen_scan IS NOT NULL AND json_valid(metadata_json) AS ready,"
        "seen_scan IS NOT NULL AND json_valid(metadata_json) AND library_id=?101 AS settled "
        "FROM audio_files WHERE path IN (";
    // Numbered: a bare "?" after ?101 would count on from 102.
    for (int i = 1; i <= ScanSession::batchLimit; ++i) {
        // With a batchLimit of 100 this gives ?1 to ?100, which leaves ?101 free for the library
        // id. A larger limit would run the path numbers into ?101 unless that number moved as
        // well.
        sql += (i == 1 ? "?" : ",?") + std::to_string(i);
    }
    sql += "));";
    return sql;
}

}  // namespace

// Decodes the channel names and metadata at this point rather than when the row is read, so
// unchanged files do not pay for it. Call it for rows with hasTexts true: in the others the texts
// were left out, and they would come back as if the file had none.
ExistingAudioSnapshot StoredScanRow::snapshot() const {
    ExistingAudioSnapshot value;
    value.fileSize = fileSize;
    value.modifiedAt = modifiedAt;
    value.duration = duration;
    value.sampleRate = sampleRate;
    value.bitDepth = bitDepth;
    value.channels = channels;
    value.description = description;
    value.scene = scene;
    value.take = take;
    value.channelNames = RecordCodec::decodeChannelNames(channelNames);
    value.metadata = RecordCodec::decodeMetadata(metadata);
    return value;
}

// token_ is declared before tokenUTF8_ in the class, so it is already set when the UTF-8 form is
// made from it. That form is made once because it is bound with every row written.
ScanSession::ScanSession(Database& database, qint64 libraryID, QString token)
    : database_(database), libraryID_(libraryID), token_(std::move(token)), tokenUTF8_(token_.toUtf8()) {}

// Touches no session state, so several workers can encode at the same time.
ScanSession::Row ScanSession::encode(const IndexedAudioFile& file) {
    // Keeps a missing text apart from an empty one: the first is bound as NULL, the second as an
    // empty string.
    const auto optionalUTF8 = [](const std::optional<QString>& text) -> std::optional<QByteArray> {
        if (!text) {
            return std::nullopt;
        }
        return text->toUtf8();
    };
    Row row;
    row.libraryID = file.libraryID;
    row.path = file.path.toUtf8();
    row.filename = file.filename.toUtf8();
    row.extension = file.fileExtension.toUtf8();
    row.fileSize = file.fileSize;
    row.modifiedAt = file.modifiedAt;
    row.duration = file.duration;
    row.sampleRate = file.sampleRate;
    row.bitDepth = file.bitDepth;
    row.channels = file.channels;
    row.description = optionalUTF8(file.description);
    row.scene = optionalUTF8(file.scene);
    row.take = optionalUTF8(file.take);
    row.channelNames = optionalUTF8(RecordCodec::encodeChannelNames(file.channelNames));
    row.metadataJson = RecordCodec::encodeMetadata(file.metadata).toUtf8();
    // Taken from the same metadata as the JSON above, so that the searchable text and the stored
    // metadata of a row agree.
    row.metadataSearch = file.metadata.searchableText().toUtf8();
    return row;
}

// Positions 1 to 17 must match the parameter order of the upsert. Nothing is reset here: the
// caller resets the statement before binding again, as SQLite refuses new values on a statement
// that is still being stepped.
void ScanSession::bind(Statement& statement, const Row& row, std::string_view scanToken) {
    const auto text = [&](int position, const QByteArray& value) {
        statement.bindUTF8(position, std::string_view(value.constData(), static_cast<size_t>(value.size())));
    };
    const auto optionalText = [&](int position, const std::optional<QByteArray>& value) {
        if (value) {
            text(position, *value);
        } else {
            statement.bindNull(position);
        }
    };
    statement.bindInt64(1, row.libraryID);
    text(2, row.path);
    text(3, row.filename);
    text(4, row.extension);
    statement.bindInt64(5, row.fileSize);
    statement.bindDouble(6, row.modifiedAt);
    statement.bindDouble(7, row.duration);
    statement.bindDouble(8, row.sampleRate);
    statement.bindInt64(9, row.bitDepth);
    statement.bindInt64(10, row.channels);
    optionalText(11, row.description);
    optionalText(12, row.scene);
    optionalText(13, row.take);
    optionalText(14, row.channelNames);
    text(15, row.metadataJson);
    text(16, row.metadataSearch);
    statement.bindUTF8(17, scanToken);
}

ScanSession::~ScanSession() {
    try {
        // Waits outside the queue block below: the pending write needs the queue itself, so
        // waiting for it from inside a block would never end. An exception must not leave a
        // destructor, hence the catch.
        wait();
    } catch (...) {
    }
    // Finalized on the queue: a statement must not go while another block uses the connection.
    database_.queue().sync([this] {
        // This block also comes after any read that prefetch() queued, so that read never sees a
        // destroyed session.
        database_.scanTokens().end(token_);
        snapshot_.finalize();
        upsert_.finalize();
        // A stopped or failed first scan keeps its batches; their text is indexed now, or at the next open.
        try {
            completeFullText();
        } catch (...) {
        }
    });
}

// On the database queue.
void ScanSession::completeFullText() {
    // False after a successful finish(), and for a library whose rows were indexed as they were
    // written.
    if (!bulkFullText_) {
        return;
    }
    inTransaction(database_, [&] { FullTextPending::complete(database_, libraryID_); });
    // Cleared after the transaction, so a failure leaves the flag set.
    bulkFullText_ = false;
}

// On the database queue: the library's rows as the scan begins, one read instead of one per batch.
void ScanSession::loadLibrary(const std::optional<std::string>& folder) {
    // An engaged map means "loaded", even when it is empty: a library without rows is not read
    // again.
    known_.emplace();
    {
        Statement count = database_.prepare("SELECT count(*) FROM audio_files WHERE library_id=?;");
        count.bindInt64(1, libraryID_);
        if (count.step() == SQLITE_ROW) {
            // Sizing the map first avoids rehashing it again and again while a large library is
            // read.
            known_->reserve(static_cast<size_t>(count.int64(0)));
        }
    }
    const auto read = [&](Statement& rows) {
        int step = rows.step();
        while (step == SQLITE_ROW) {
            known_->emplace(rows.utf8(0), Known{rows.int64(1), rows.int64(2), rows.real(3), rows.int64(4) != 0});
            step = rows.step();
        }
        // Throws unless the rows ended normally, so that a read cut short is not taken for the
        // whole library.
        database_.checkDone(step);
    };
    // The last column is true only for rows of library ?1. Rows of other libraries therefore enter
    // the map as not settled, and stored() goes on to query them in full.
    constexpr const char* columns =
        "SELECT path,id,file_size,modified_at,seen_scan IS NOT NULL AND json_valid(metadata_json) AND library_id=?1 "
        "FROM audio_files ";
    Statement library = database_.prepare(std::string(columns) + "WHERE library_id=?1;");
    library.bindInt64(1, libraryID_);
    read(library);
    if (folder) {
        // Byte order: the paths that begin with "<folder>/" sort from there up to "<folder>0".
        Statement others = database_.prepare(std::string(columns) + "WHERE path>=?2 AND path<?3 AND library_id<>?1;");
        others.bindInt64(1, libraryID_);
        // For the folder "/a/b" the range runs from "/a/b/" up to, but not including, "/a/b0",
        // since '0' is the byte after '/'. "/a/b/x.wav" falls inside; "/a/b-c/x.wav" sorts before
        // the range and "/a/bc/x.wav" after it.
        others.bindUTF8(2, *folder + '/');
        others.bindUTF8(3, *folder + '0');
        read(others);
        // Set after both reads have succeeded: from here on, a path missing from the map counts as
        // not stored.
        knownCoversFolder_ = true;
    }
}

void ScanSession::prefetch(std::optional<std::string> folder) {
    // The destructor's block on the same serial queue runs after this one.
    database_.queue().async([this, folder = std::move(folder)] {
        if (known_) {
            return;
        }
        try {
            loadLibrary(folder);
        } catch (...) {
            // Drops the partly filled map and keeps the error for stored(), because nobody waits
            // on this block to receive it.
            known_.reset();
            loadFailure_ = std::current_exception();
        }
    });
}

// Each path ends in one of three ways: answered from the map, looked up with the snapshot query,
// or left empty as not stored. Take a batch of a settled path, an unsettled one and one missing
// from a map that covers the folder: the first is filled from memory, the second alone is queried,
// the third stays empty.
std::vector<ScanSession::StoredRows> ScanSession::stored(const std::vector<std::vector<std::string_view>>& batches) {
    std::vector<StoredRows> result(batches.size());
    database_.queue().sync([&] {
        if (loadFailure_) {
            // Taking the failure out lets a later call try again. That call loads the library
            // without the folder, so paths missing from the map are then queried instead of being
            // taken as new.
            std::rethrow_exception(std::exchange(loadFailure_, nullptr));
        }
        if (!known_) {
            loadLibrary(std::nullopt);
        }
        if (!snapshot_.get()) {
            snapshot_ = database_.prepare(snapshotSQL());
        }
        for (size_t b = 0; b < batches.size(); ++b) {
            StoredRows& rows = result[b];
            rows.resize(batches[b].size());
            // A settled row of the library is looked up no further: only its facts decide.
            std::vector<size_t> asked;
            for (size_t i = 0; i < batches[b].size(); ++i) {
                const auto known = known_->find(batches[b][i]);
                if (known == known_->end()) {
                    // Without folder coverage the path may still belong to another library, so the
                    // database has to be asked.
                    if (!knownCoversFolder_) {
                        asked.push_back(i);
                    }
                    continue;
                }
                if (!known->second.settled) {
                    asked.push_back(i);
                    continue;
                }
                // Carries just the id, size and time, which is enough to tell whether the file
                // changed; hasTexts false warns that the rest was not read.
                StoredScanRow& row = rows[i].emplace();
                row.id = known->second.id;
                row.libraryID = libraryID_;
                row.settled = true;
                row.hasTexts = false;
                row.fileSize = known->second.fileSize;
                row.modifiedAt = known->second.modifiedAt;
            }
            if (asked.empty()) {
                continue;
            }
            // Maps each path back to its place in the batch, as the query returns rows in no set
            // order and leaves out paths that are not stored. The keys are views of the caller's
            // bytes, which stay alive during this blocking call.
            std::unordered_map<std::string_view, size_t> askedIndex;
            for (const size_t i : asked) {
                askedIndex.emplace(batches[b][i], i);
            }
            std::vector<std::string_view> paths;
            for (const size_t i : asked) {
                paths.push_back(batches[b][i]);
            }
            // Placeholders beyond the batch stay NULL and match nothing.
            snapshot_.reset();
            // A reset keeps the bound values. After a batch of 100 paths, a batch of 3 would
            // otherwise still ask for the 97 old paths in ?4 to ?100.
            snapshot_.clearBindings();
            for (size_t i = 0; i < paths.size() && i < static_cast<size_t>(batchLimit); ++i) {
                snapshot_.bindUTF8(static_cast<int>(i + 1), paths[i]);
            }
            snapshot_.bindInt64(batchLimit + 1, libraryID_);
            int step = snapshot_.step();
            while (step == SQLITE_ROW) {
                StoredScanRow row;
                row.fileSize = snapshot_.int64(1);
                row.modifiedAt = snapshot_.real(2);
                if (!snapshot_.isNull(3)) {
                    row.duration = snapshot_.real(3);
                }
                if (!snapshot_.isNull(4)) {
                    row.sampleRate = snapshot_.real(4);
                }
                if (!snapshot_.isNull(5)) {
                    row.bitDepth = snapshot_.int32(5);
                }
                if (!snapshot_.isNull(6)) {
                    row.channels = snapshot_.int32(6);
                }
                row.description = snapshot_.optionalText(7);
                row.scene = snapshot_.optionalText(8);
                row.take = snapshot_.optionalText(9);
                row.channelNames = snapshot_.optionalText(10);
                row.metadata = snapshot_.optionalText(11);
                row.id = snapshot_.int64(12);
                row.libraryID = snapshot_.int64(13);
                // Taken from the ready column, not the settled one. A row that a scan wrote for
                // another library thus arrives with settled true and its texts present, and
                // libraryID tells the caller whose it is.
                row.settled = snapshot_.int64(14) != 0;
                row.hasTexts = snapshot_.int64(15) == 0;
                // The same bytes as the path bound: IN compares them as they are.
                if (const auto index = askedIndex.find(snapshot_.utf8(0)); index != askedIndex.end()) {
                    rows[index->second] = std::move(row);
                }
                step = snapshot_.step();
            }
            // A failing step must not pass for "not stored": the files would all be described anew.
            database_.checkDone(step);
            snapshot_.reset();
        }
    });
    return result;
}

void ScanSession::write(std::vector<std::vector<Row>> batches, ShouldStop shouldStop,
                        Committed committed) {
    // Allows one write at a time and rethrows the failure of the one before, in which case the new
    // batches are not queued.
    wait();
    const bool anyRow = std::any_of(batches.begin(), batches.end(), [](const auto& batch) { return !batch.empty(); });
    // Shared with the queued block, which sets the result after this function has returned.
    auto promise = std::make_shared<std::promise<Written>>();
    writing_ = promise->get_future();
    if (!anyRow) {
        // Nothing for the catalogue: only the points of progress, here and now.
        try {
            // Without rows writeNow() opens no transaction, so it can run on the calling thread.
            // An exception from a callback still goes through the promise and appears in wait(),
            // as it does for a queued write.
            promise->set_value(writeNow(batches, shouldStop, committed));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
        return;
    }
    database_.queue().async([this, promise, batches = std::move(batches), shouldStop = std::move(shouldStop),
                             committed = std::move(committed)] {
        try {
            promise->set_value(writeNow(batches, shouldStop, committed));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
}

bool ScanSession::wait() {
    if (!writing_) {
        return true;
    }
    // Moved out before get(), so that after a failure the session holds no pending write: the
    // error is thrown once, and the next wait() returns true.
    std::future<Written> writing = std::move(*writing_);
    writing_.reset();
    Written written = writing.get();
    // Reached only when the write succeeded, so rows that were rolled back do not count towards
    // the merge decision in finish().
    rowsWritten_ += written.rows;
    return written.complete;
}

// Runs all the batches in one transaction, opened at the first batch that has rows. With batches
// of 0, 40, 0 and 60 rows it opens at the second, writes 100 rows and reports four batches. If
// shouldStop returns true after the second, the 40 rows are still committed, two batches are
// reported and complete is false.
ScanSession::Written ScanSession::writeNow(const std::vector<std::vector<Row>>& batches,
                                           const ShouldStop& shouldStop, const Committed& committed) {
    Written written;
    size_t kept = 0;
    bool open = false;
    try {
        for (size_t b = 0; b < batches.size(); ++b) {
            if (!batches[b].empty()) {
                if (!open) {
                    // Takes the write lock at the start, so that a busy database shows here and
                    // not halfway through the rows.
                    database_.execute("BEGIN IMMEDIATE;");
                    open = true;
                    // Checked inside the transaction and before any row: if the token no longer
                    // holds, the exception rolls back and nothing is written.
                    database_.scanTokens().check(token_);
                    // Must come before the first upsert, because it tests whether the library is
                    // still without rows.
                    startWriting();
                    prepareFullText();
                    if (!upsert_.get()) {
                        upsert_ = database_.prepare(std::string(ScanSQL::upsert) + ";");
                    }
                }
                for (const Row& row : batches[b]) {
                    upsert_.reset();
                    upsert_.clearBindings();
                    bind(upsert_, row, std::string_view(tokenUTF8_.constData(), static_cast<size_t>(tokenUTF8_.size())));
                    database_.checkDone(upsert_.step());
                }
                written.rows += static_cast<qint64>(batches[b].size());
                upsert_.reset();
            }
            // Counted before shouldStop is asked, so the batch just written is among those kept.
            ++kept;
            if (shouldStop && shouldStop()) {
                written.complete = false;
                break;
            }
        }
        if (open) {
            database_.execute("COMMIT;");
            // Set after the commit. Until then a rollback also removes what startWriting()
            // recorded, and the next write has to record it again.
            writeStarted_ = true;
        }
    } catch (...) {
        if (!writeStarted_) {
            bulkFullText_ = false;  // rolled back with the rows
        }
        if (upsert_.get()) {
            // Ends a step that failed midway before the transaction is rolled back.
            upsert_.reset();
        }
        if (open) {
            try {
                // A failure of the rollback is dropped so that the caller gets the error that
                // caused it.
                database_.execute("ROLLBACK;");
            } catch (...) {
            }
        }
        throw;
    }
    // Outside the try block: by now the rows are committed, and an exception from a callback must
    // not lead to a rollback.
    if (committed) {
        for (size_t b = 0; b < kept; ++b) {
            committed(b);
        }
    }
    return written;
}

// Inside each write transaction until one commits: the scan is recorded as begun, and a library that
// holds no rows yet is indexed for full text at the end.
void ScanSession::startWriting() {
    if (writeStarted_) {
        return;
    }
    Statement attempt = database_.prepare("INSERT OR IGNORE INTO library_scans(library_id,token,complete) VALUES(?,?,0);");
    attempt.bindInt64(1, libraryID_);
    attempt.bindText(2, token_);
    database_.checkDone(attempt.step());
    bool empty = false;
    {
        Statement any = database_.prepare("SELECT 1 FROM audio_files WHERE library_id=? LIMIT 1;");
        any.bindInt64(1, libraryID_);
        // Only a clean end without a row counts as empty; an error code leaves the library with
        // ordinary indexing.
        empty = any.step() == SQLITE_DONE;
    }
    // A library still listed from an earlier scan is included even if it has rows, since their
    // text may still be waiting to be indexed.
    if (empty || FullTextPending::isListed(database_, libraryID_)) {
        FullTextPending::begin(database_, libraryID_);
        bulkFullText_ = true;
    }
}

// Inside the first write transaction; the settings live in the catalogue, so they are written only when
// they differ.
void ScanSession::prepareFullText() {
    if (fullTextPrepared_) {
        return;
    }
    fullTextPrepared_ = true;
    for (const char* table : fullTextTables) {
        QHash<QString, qint64> current;
        {
            // Table names are fixed texts.
            Statement config = database_.prepare(std::string("SELECT k,v FROM ") + table + "_config;");
            while (config.step() == SQLITE_ROW) {
                current.insert(config.text(0), config.int64(1));
            }
        }
        for (const FullTextSetting& setting : fullTextSettings) {
            // A key that is not stored reads as -1, which matches none of the settings, so it gets
            // written.
            if (current.value(QString::fromLatin1(setting.key), -1) == setting.value) {
                continue;
            }
            // FTS5 takes a setting as an insert into the column named after the table, with the
            // value in rank; no row is added to the index.
            Statement set = database_.prepare(std::string("INSERT INTO ") + table + "(" + table + ",rank) VALUES(?,?);");
            set.bindText(1, QString::fromLatin1(setting.key));
            set.bindInt64(2, setting.value);
            database_.checkDone(set.step());
        }
    }
}

void ScanSession::finish(const std::vector<std::string>& keptUnder) {
    // A stopped write means the scan did not get through its files. Finishing now would treat the
    // rest as unseen and delete their rows.
    if (!wait()) {
        return;
    }
    ScanWriter(database_).finishScan(libraryID_, token_, kept_, keptUnder);
    database_.queue().sync([&] {
        bulkFullText_ = false;  // finishing indexed the library's text
        if (rowsWritten_ < optimizeAfterRows) {
            return;
        }
        qint64 catalogueRows = 0;
        {
            // The highest id serves as the size of the catalogue, without counting rows. Ids left
            // unused by deleted rows make it larger than the true count, which leans towards
            // skipping the merge.
            Statement count = database_.prepare("SELECT MAX(id) FROM audio_files;");
            if (count.step() == SQLITE_ROW) {
                catalogueRows = count.int64(0);
            }
        }
        // With 12000 rows written and a highest id of 20000, 24000 is not below 20000 and the
        // indexes are merged; with a highest id of 30000 they are left alone.
        if (rowsWritten_ * 2 < catalogueRows) {
            return;
        }
        // The scan itself has succeeded: a failed merge leaves the indexes as they were, still whole.
        try {
            database_.execute("INSERT INTO audio_fts(audio_fts) VALUES('optimize');");
            database_.execute("INSERT INTO audio_trigram(audio_trigram) VALUES('optimize');");
        } catch (const DatabaseError&) {
        }
    });
}

}  // namespace lumeret
