#pragma once

#include "catalogue/model/ExistingAudioSnapshot.h"
#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/store/Statement.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumeret {

class Database;

// What the catalogue holds for a path a scan found. Most files of a rescan are unchanged and never
// rewritten: the texts of a settled row of the scanned library are not read (hasTexts false), and the
// others stay encoded until a scan needs them.
struct StoredScanRow {
    qint64 id = 0;
    qint64 libraryID = 0;
    // Written by a scan and holding readable metadata: unchanged, it is already what a scan would write.
    bool settled = false;
    bool hasTexts = true;
    qint64 fileSize = 0;
    double modifiedAt = 0;
    std::optional<double> duration;
    std::optional<double> sampleRate;
    std::optional<qint64> bitDepth;
    std::optional<qint64> channels;
    std::optional<QString> description;
    std::optional<QString> scene;
    std::optional<QString> take;
    std::optional<QString> channelNames;
    std::optional<QString> metadata;

    ExistingAudioSnapshot snapshot() const;
};

// The catalogue side of one library scan, which keeps its statements from batch to batch.
// The library's stored paths, sizes and times are read once; files found unchanged are only
// remembered (keep), not rewritten; written rows carry the token; the end is ScanWriter::finishScan,
// told of the kept rows.
// Batches are written several to a transaction, on the database queue, while the scan reads on.
// The first scan of a library with no rows indexes them for full text once, at its end.
// Used from one thread; the database must outlive the session.
class ScanSession {
public:
    static constexpr int batchLimit = 100;
    // SQL for the token of the last scan that saw the row `f` of audio_files. A row's seen_scan names the
    // scan that last wrote it; a successful scan deletes every row it did not see, so it saw all the
    // rows its library still holds, except those written since by scans that did not end well (the rows
    // it kept under places it could not read count as seen by it).
    static constexpr const char* lastSeenToken =
        "CASE WHEN f.seen_scan IS NULL THEN NULL WHEN EXISTS (SELECT 1 FROM library_scans s WHERE "
        "s.library_id=f.library_id AND s.token=f.seen_scan AND NOT s.complete) THEN f.seen_scan ELSE ifnull((SELECT "
        "s.token FROM library_scans s WHERE s.library_id=f.library_id AND s.complete), f.seen_scan) END";
    // A file's values as the upsert binds them, texts already UTF-8: made by the scan's workers, so that
    // the database thread only binds and steps.
    struct Row {
        qint64 libraryID = 0;
        QByteArray path;
        QByteArray filename;
        QByteArray extension;
        qint64 fileSize = 0;
        double modifiedAt = 0;
        std::optional<double> duration;
        std::optional<double> sampleRate;
        std::optional<qint64> bitDepth;
        std::optional<qint64> channels;
        std::optional<QByteArray> description;
        std::optional<QByteArray> scene;
        std::optional<QByteArray> take;
        std::optional<QByteArray> channelNames;
        QByteArray metadataJson;
        QByteArray metadataSearch;
    };
    static Row encode(const IndexedAudioFile& file);
    // Binds the 17 parameters of the upsert (the same positions serve the writer's touch statement).
    static void bind(Statement& statement, const Row& row, std::string_view scanToken);

    // Asked after each batch is written: true stops the write there, keeping the batches so far.
    using ShouldStop = std::function<bool()>;
    // Told of each batch kept, in order, once its transaction has committed.
    using Committed = std::function<void(size_t index)>;

    ScanSession(Database& database, qint64 libraryID, QString token);
    // Waits for a write under way; its error is dropped.
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // One entry per path of a batch, in its order: what the catalogue stores for it, if anything.
    using StoredRows = std::vector<std::optional<StoredScanRow>>;
    // Starts reading the library's stored rows on the database queue and returns at once, so that the
    // read overlaps the walk; stored() waits for it and rethrows its failure. With the folder every
    // path of the scan lies under (UTF-8, no trailing slash), the rows of other libraries under it are
    // read too, and a path found in neither is taken as not stored without a query.
    void prefetch(std::optional<std::string> folder = std::nullopt);
    // For each list of at most batchLimit distinct paths (UTF-8), what the catalogue stores for them;
    // one block.
    std::vector<StoredRows> stored(const std::vector<std::vector<std::string_view>>& batches);
    // A stored row of the library the scan found unchanged.
    void keep(qint64 id) { kept_.push_back(id); }
    // Writes the batches (empty ones included, as points of progress) in one transaction on the database
    // queue and returns at once; a batch without rows writes nothing. Waits for the write before it
    // first. The callbacks run on the database queue, or here when no batch has rows. Once the library
    // is removed nothing more is written: wait() throws CancellationError.
    void write(std::vector<std::vector<Row>> batches, ShouldStop shouldStop, Committed committed);
    // Waits for the write under way and rethrows its failure; false when shouldStop ended it early.
    bool wait();
    // Waits for any write, then finishes the scan with ScanWriter::finishScan, the kept rows counting
    // as seen, and the rows under keptUnder (places the walk could not read whole) staying. After a
    // large scan, compacts the text indexes.
    void finish(const std::vector<std::string>& keptUnder = {});

private:
    // What the catalogue held for a path of the library when the scan began.
    struct Known {
        qint64 id = 0;
        qint64 fileSize = 0;
        double modifiedAt = 0;
        bool settled = false;
    };
    void loadLibrary(const std::optional<std::string>& folder);
    void startWriting();
    void completeFullText();
    struct Written {
        qint64 rows = 0;
        bool complete = true;
    };
    Written writeNow(const std::vector<std::vector<Row>>& batches, const ShouldStop& shouldStop,
                     const Committed& committed);
    void prepareFullText();

    Database& database_;
    qint64 libraryID_;
    QString token_;
    QByteArray tokenUTF8_;
    Statement snapshot_;
    Statement upsert_;
    std::vector<qint64> kept_;
    std::optional<std::future<Written>> writing_;
    qint64 rowsWritten_ = 0;
    bool fullTextPrepared_ = false;
    // Looked up by the candidates' path bytes without a copy.
    struct PathHash {
        using is_transparent = void;
        size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    std::optional<std::unordered_map<std::string, Known, PathHash, std::equal_to<>>> known_;
    std::exception_ptr loadFailure_;  // of prefetch, on the database queue
    // known_ holds every row stored under the scanned folder when the scan began.
    bool knownCoversFolder_ = false;
    bool writeStarted_ = false;
    // This session listed the library for bulk full-text indexing and has not indexed it yet.
    bool bulkFullText_ = false;
};

}  // namespace lumeret
