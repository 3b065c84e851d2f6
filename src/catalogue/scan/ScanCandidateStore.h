#pragma once

#include "platform/FileOps.h"

#include <QtGlobal>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lumeret {

// One file a scan found and will compare with the catalogue.
struct ScanCandidate {
    std::filesystem::path url;
    qint64 fileSize = 0;
    double modifiedAt = 0;  // seconds since 1970; 0 when unknown
};

// The candidates of one scan, read back in the order of appending, in batches. The first
// memoryCapacity stay in memory; the rest go to a throw-away SQLite file in a private temporary
// folder ("lumeret-scan-" and a UUID), removed when the store goes. Used on one thread.
class ScanCandidateStore {
public:
    static constexpr qsizetype batchLimit = 100;

    explicit ScanCandidateStore(qsizetype memoryCapacity);
    ~ScanCandidateStore();
    ScanCandidateStore(const ScanCandidateStore&) = delete;
    ScanCandidateStore& operator=(const ScanCandidateStore&) = delete;

    void append(const ScanCandidate& candidate);
    // Ends appending; called once, before the first batch.
    void finishAppending();
    // The next at most 100 candidates; empty when all were handed out.
    std::vector<ScanCandidate> nextBatch();
    qint64 count() const { return count_; }
    // The spool folder, once spooling has started.
    std::optional<std::filesystem::path> directory() const;

private:
    struct Closer {
        void operator()(sqlite3* connection) const;
    };

    void startSpooling();
    void appendToDisk(const ScanCandidate& candidate);
    [[noreturn]] void throwSqlite() const;
    void finalizeStatements();

    qsizetype memoryCapacity_;
    std::vector<ScanCandidate> memory_;
    qsizetype readOffset_ = 0;
    std::optional<FileOps::PrivateTemporaryFolder> directory_;
    std::unique_ptr<sqlite3, Closer> database_;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* reader_ = nullptr;
    bool exhausted_ = false;
    qint64 count_ = 0;
};

}  // namespace lumeret
