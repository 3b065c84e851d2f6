#pragma once

#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/model/LibraryRoot.h"
#include "platform/CancellationToken.h"
#include "platform/SerialQueue.h"
#include "platform/audio/AudioDescription.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace lumeret {

class Database;
class DiagnosticOperation;
class ScanSession;
struct ScanCandidate;
struct StoredScanRow;
namespace scanwalk {
class FolderWalk;
}

// Brings the catalogue in line with one library folder: walks it, compares the audio files found in
// batches with what the catalogue stores, describes only new or changed files, writes every file seen
// under a fresh scan token and, at a successful end, deletes the library's rows the scan did not see in
// a folder it listed whole. What it could not read keeps its rows and is named in the outcome. Scans
// run one at a time on the indexer queue; progress and completion arrive on the main queue.
class LibraryIndexer {
public:
    struct Progress {
        qint64 libraryID = 0;
        qint64 scanned = 0;
        std::optional<qint64> total;  // absent while the folder is walked
        QString currentFile;          // last path component
    };
    struct Outcome {
        qint64 scanned = 0;  // files written or kept by this scan; never one it could not read
        // At most unreadableLimit: the places kept whole (a folder that could not be read, a share that
        // is not there), then the files, each in the order met; a file under a place is not listed.
        QStringList unreadable;
        QStringList unreadableReasons;  // why each of unreadable was not read, in the words the user is given
        qint64 unreadableCount = 0;     // every place and file not read, listed or not
    };
    using ProgressHandler = std::function<void(const Progress&)>;
    // Exactly once: the outcome, or the error (a CancellationError when the scan was cancelled).
    using Completion = std::function<void(const std::variant<Outcome, std::exception_ptr>&)>;

    static const QSet<QString> audioExtensions;
    static constexpr qsizetype memoryCapacity = 8192;
    static constexpr qint64 walkProgressInterval = 200;
    static constexpr qsizetype unreadableLimit = 200;
    // Batches written in one transaction: at most this many, or what was read in groupTime.
    static constexpr size_t groupBatches = 20;
    static constexpr std::chrono::milliseconds groupTime{250};

    // The database must outlive the indexer.
    explicit LibraryIndexer(Database& database);
    // Cancels every scan that is running or waiting and waits for them to end.
    ~LibraryIndexer();
    LibraryIndexer(const LibraryIndexer&) = delete;
    LibraryIndexer& operator=(const LibraryIndexer&) = delete;

    // Returns at once; the scan runs later on the indexer queue. Any thread.
    void scan(const LibraryRoot& root, ProgressHandler progress, Completion completion);
    // The stop command: cancels every scan that is running or waiting. Any thread.
    void cancelAll();
    // Cancels the scans of one library, running or waiting; the others go on. Any thread.
    void cancelScans(qint64 libraryID);
    // Scans started and not yet ended, running or waiting in the queue. Any thread.
    int activeScanCount() const;

    // What the catalogue records about one file; absent unless it is a regular, non-empty file that the
    // file system gives. A file the audio reader rejects is described without technical fields, and the
    // rejection is a warning of the thread's current operation. Never throws.
    static std::optional<IndexedAudioFile> describe(const std::filesystem::path& url, qint64 libraryID);
    static QStringList channelNames(uint32_t layoutTag);

private:
    // Every scan, or those of one library.
    void cancel(std::optional<qint64> libraryID);
    static AudioTechnicalDescription audioMetadata(const std::filesystem::path& url,
                                                   const std::shared_ptr<DiagnosticOperation>& operation);
    void run(const LibraryRoot& root, const ProgressHandler& progress, const Completion& completion, const QUuid& id,
             const CancellationToken& cancellation);
    struct DescribedBatch {
        std::vector<IndexedAudioFile> files;  // the rows to write
        qint64 seen = 0;                      // files written or kept
    };
    // The rows one batch must write: new and changed files described, unchanged ones rebuilt from the
    // catalogue where it must; files already stored as they are only kept in the session. A file the
    // file system does not give is told to the walk (which names it, or its share) and not written: its
    // stored row is kept.
    DescribedBatch describeBatch(const std::vector<ScanCandidate>& batch,
                                 const std::vector<std::optional<StoredScanRow>>& stored, qint64 libraryID,
                                 ScanSession& session, scanwalk::FolderWalk& walk,
                                 const std::function<bool()>& shouldCancel);

    Database& database_;
    // How many of the shared workers describe the new and changed files of a batch side by side; each
    // file is opened by one thread.
    const int describerLimit;
    struct Registered {
        qint64 libraryID = 0;
        CancellationToken cancellation;
    };
    mutable std::mutex cancellationLock_;
    std::map<QUuid, Registered> scans_;
    // Last, so that it is destroyed (and its remaining blocks run) while the rest still exists.
    SerialQueue queue_;
};

}  // namespace lumeret
