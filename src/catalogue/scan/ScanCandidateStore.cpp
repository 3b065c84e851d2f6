/*
 * Queues a scan's candidates for one fill followed by one read. Appending fills a vector to its
 * limit, then opens an SQLite file and sends later candidates there through one prepared insert
 * inside a single open transaction. finishAppending commits it and prepares the reading statement,
 * and nextBatch drains the vector before the table, which preserves the order of appending. The
 * open connection is itself the sign that spooling has begun.
 */
#include "catalogue/scan/ScanCandidateStore.h"

#include "catalogue/CatalogueFailure.h"
#include "catalogue/DatabaseError.h"
#include "catalogue/scan/internal/FileNames.h"
#include "catalogue/store/Statement.h"
#include "platform/NativeError.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>

namespace lumeret {

namespace {

CatalogueFailure spoolValidationFailure(DiagnosticReason reason, const char* rule, const QString& message) {
    return CatalogueFailure(reason, DiagnosticArea::exchange, DiagnosticStage::validate,
                            {{QStringLiteral("validation_rule"), QString::fromLatin1(rule)}}, message);
}

}  // namespace

void ScanCandidateStore::Closer::operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }

ScanCandidateStore::ScanCandidateStore(qsizetype memoryCapacity) : memoryCapacity_(memoryCapacity) {}

// The statements go before the connection they belong to, and the connection is closed before its
// file is removed.
ScanCandidateStore::~ScanCandidateStore() {
    finalizeStatements();
    database_.reset();
    // The folder guard removes the spool with everything in it.
    directory_.reset();
}

void ScanCandidateStore::finalizeStatements() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite3_finalize(reader_);
    reader_ = nullptr;
}

std::optional<std::filesystem::path> ScanCandidateStore::directory() const {
    if (!directory_) {
        return std::nullopt;
    }
    return directory_->path();
}

void ScanCandidateStore::throwSqlite() const {
    if (!database_) {
        throw DatabaseError::sqlite(DatabaseError::Stage::execute, SQLITE_MISUSE, SQLITE_MISUSE);
    }
    // The codes describe the connection's latest call, so another call in between can replace
    // them. Resetting the failed statement keeps them, as the reset reports the same error again.
    throw DatabaseError::sqlite(DatabaseError::Stage::execute, sqlite3_errcode(database_.get()),
                                sqlite3_extended_errcode(database_.get()));
}

void ScanCandidateStore::append(const ScanCandidate& candidate) {
    // Once the file is open, nothing more goes to memory. With a limit of 8192, candidates 1 to
    // 8192 stay in the vector and number 8193 opens the file.
    if (database_) {
        appendToDisk(candidate);
    } else if (static_cast<qsizetype>(memory_.size()) < memoryCapacity_) {
        memory_.push_back(candidate);
    } else {
        startSpooling();
        appendToDisk(candidate);
    }
    ++count_;
}

void ScanCandidateStore::startSpooling() {
    directory_.emplace("lumeret-scan-");
    const std::filesystem::path file = directory_->path() / "candidates.sqlite";
    sqlite3* connection =
        openSQLite(file.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    // Owned before the first statement runs, so a throw below still closes it and throwSqlite
    // finds the connection to ask.
    database_.reset(connection);
    // Nothing is recovered from this file after a crash, so it needs neither journal nor syncing.
    // The transaction left open here spares each insert its own commit.
    if (sqlite3_exec(connection,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                     "CREATE TABLE candidates(path TEXT,size INTEGER,modified REAL); BEGIN;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        throwSqlite();
    }
    if (sqlite3_prepare_v2(connection, "INSERT INTO candidates VALUES(?,?,?);", -1, &insert_, nullptr) != SQLITE_OK) {
        throwSqlite();
    }
}

void ScanCandidateStore::appendToDisk(const ScanCandidate& candidate) {
    if (!database_ || !insert_) {
        throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown,
                          QStringLiteral("The scan spool is not open."));
    }
    const std::string& path = candidate.url.native();
    sqlite3_bind_text(insert_, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 2, candidate.fileSize);
    sqlite3_bind_double(insert_, 3, candidate.modifiedAt);
    const int result = sqlite3_step(insert_);
    if (result != SQLITE_DONE) {
        sqlite3_reset(insert_);
        throwSqlite();
    }
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
}

void ScanCandidateStore::finishAppending() {
    if (!database_) {
        return;
    }
    if (sqlite3_exec(database_.get(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throwSqlite();
    }
    if (sqlite3_prepare_v2(database_.get(), "SELECT path,size,modified FROM candidates ORDER BY rowid;", -1, &reader_,
                           nullptr) != SQLITE_OK) {
        throwSqlite();
    }
}

std::vector<ScanCandidate> ScanCandidateStore::nextBatch() {
    std::vector<ScanCandidate> batch;
    const auto inMemory = static_cast<qsizetype>(memory_.size());
    // A batch does not mix memory and file: 8192 candidates in memory give 81 batches of 100 and
    // one of 92 before the first row is read. A short batch is therefore not the end; an empty one
    // is.
    if (readOffset_ < inMemory) {
        const qsizetype end = std::min(inMemory, readOffset_ + batchLimit);
        batch.assign(memory_.begin() + readOffset_, memory_.begin() + end);
        readOffset_ = end;
        return batch;
    }
    if (!reader_ || !database_ || exhausted_) {
        return batch;
    }
    while (static_cast<qsizetype>(batch.size()) < batchLimit) {
        const int result = sqlite3_step(reader_);
        if (result == SQLITE_DONE) {
            // Stepping a finished statement again would start it from the first row, so the end is
            // remembered. With 250 rows the batches hold 100, 100 and 50, and the next call
            // returns empty.
            exhausted_ = true;
            break;
        }
        if (result != SQLITE_ROW) {
            throwSqlite();
        }
        if (sqlite3_column_type(reader_, 0) == SQLITE_NULL) {
            throw spoolValidationFailure(DiagnosticReason::invalidSchema, "missing_value", QStringLiteral("A scan spool row has no path."));
        }
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(reader_, 0));
        const std::string_view path(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(reader_, 0)));
        if (!FileNames::isStorable(path)) {
            throw spoolValidationFailure(DiagnosticReason::invalidMetadata, "invalid_utf8",
                                         QStringLiteral("A scan spool path is not valid UTF-8."));
        }
        // The text belongs to SQLite and lasts only until the next step, so the path takes its own
        // copy.
        batch.push_back(ScanCandidate{std::filesystem::path(std::string(path)), sqlite3_column_int64(reader_, 1),
                                      sqlite3_column_double(reader_, 2)});
    }
    return batch;
}

}  // namespace lumeret
