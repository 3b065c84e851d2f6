#include "catalogue/scan/LibraryIndexer.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "platform/WorkerPool.h"
#include "diagnostics/Diagnostics.h"
#include "catalogue/CatalogueFailure.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanSession.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/scan/internal/FileNames.h"
#include "catalogue/scan/internal/FolderWalk.h"
#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/ScanCandidateStore.h"
#include "catalogue/metadata/AudioHeaderReader.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "platform/CancellationError.h"
#include "platform/MainQueue.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioFile.h"

#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <stdexcept>

namespace lumeret {

const QSet<QString> LibraryIndexer::audioExtensions{
    QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("aif"), QStringLiteral("aiff"),
    QStringLiteral("caf"), QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a")};

namespace {

using namespace scanwalk;


QString lastComponent(const std::filesystem::path& url) { return FileNames::pathText(url.filename().native()); }

// Less than a millisecond apart. Measured in whole microseconds: seconds since 1970 held in a double
// carry about 0.2 µs of rounding, which would make a move of exactly 1 ms look smaller.
bool sameModificationTime(double stored, double found) { return std::llround(std::fabs(stored - found) * 1e6) < 1000; }

// Counts a rejected file as a warning of the operation. Called inside the reader's catch block, so
// the error keeps its type.
AudioDescription::RejectionHandler warningHandler(const std::shared_ptr<DiagnosticOperation>& operation) {
    if (!operation) {
        return {};
    }
    return [operation](const std::exception& error) {
        std::exception_ptr current = std::current_exception();
        operation->warning(current ? current : std::make_exception_ptr(std::runtime_error(error.what())));
    };
}

// The rows' values as the database binds them, made on the shared workers: the database thread is the
// busy one of a first scan.
std::vector<ScanSession::Row> encodeRows(const std::vector<IndexedAudioFile>& files, int parallel) {
    std::vector<ScanSession::Row> rows(files.size());
    WorkerPool::shared().parallelFor(
        files.size(), [&](std::size_t i) { rows[i] = ScanSession::encode(files[i]); }, parallel);
    return rows;
}

}  // namespace

LibraryIndexer::LibraryIndexer(Database& database)
    : database_(database), describerLimit(std::clamp(QThread::idealThreadCount(), 1, 8)), queue_("lumeret.indexer") {}

LibraryIndexer::~LibraryIndexer() {
    cancelAll();
    // queue_ goes first (declared last): it runs what is still waiting, each ending at its first check.
}

void LibraryIndexer::scan(const LibraryRoot& root, ProgressHandler progress, Completion completion) {
    const QUuid id = QUuid::createUuid();
    const CancellationToken cancellation;
    {
        std::lock_guard guard(cancellationLock_);
        scans_[id] = Registered{root.id, cancellation};
    }
    queue_.async([this, root, progress = std::move(progress), completion = std::move(completion), id, cancellation] {
        run(root, progress, completion, id, cancellation);
    });
}

void LibraryIndexer::cancelAll() { cancel(std::nullopt); }

void LibraryIndexer::cancelScans(qint64 libraryID) { cancel(libraryID); }

void LibraryIndexer::cancel(std::optional<qint64> libraryID) {
    std::vector<CancellationToken> active;
    {
        std::lock_guard guard(cancellationLock_);
        for (const auto& entry : scans_) {
            if (!libraryID || entry.second.libraryID == *libraryID) {
                active.push_back(entry.second.cancellation);
            }
        }
    }
    for (const CancellationToken& cancellation : active) {
        cancellation.cancel();
    }
}

int LibraryIndexer::activeScanCount() const {
    std::lock_guard guard(cancellationLock_);
    return static_cast<int>(scans_.size());
}

void LibraryIndexer::run(const LibraryRoot& root, const ProgressHandler& progress, const Completion& completion,
                         const QUuid& id, const CancellationToken& cancellation) {
    const qint64 libraryID = root.id;
    auto operation = startCatalogueOperation(DiagnosticArea::scan, QStringLiteral("scan"),
                                             {{QStringLiteral("id"), QString::number(libraryID)}});
    auto previous = DiagnosticScope::install(operation);
    operation->step(DiagnosticStage::enumerate);

    const std::function<bool()> isCancelled = [cancellation] { return cancellation.isCancelled(); };
    const auto report = [&progress](Progress value) {
        if (progress) {
            MainQueue::post([progress, value = std::move(value)] { progress(value); });
        }
    };
    UnreadableCollector unreadable(operation, unreadableLimit);
    std::optional<ScanCandidateStore> store;
    std::variant<Outcome, std::exception_ptr> result;

    try {
        // An unmounted share's empty mount point must never pass for the library: its rows would go.
        const LibraryFolder::RowsQuestion holdsRows = [&] { return LibraryStore(database_).holdsRows(libraryID); };
        const LibraryFolder::Check folder = LibraryFolder::check(root.path, holdsRows);
        if (!folder.available()) {
            throw LibraryFolderUnavailable(root.path, folder);
        }
        const QString token = ScanWriter(database_).beginScan(libraryID, root.path);
        // Advanced by the writes, one group after the other; outlive the session. Candidates passed, and
        // of them the files written or kept.
        qint64 processed = 0;
        qint64 scanned = 0;
        ScanSession session(database_, libraryID, token);
        session.prefetch(FolderWalk::folderPrefix(root.path));
        store.emplace(memoryCapacity);
        // Shares mounted inside the library are judged by the folder rule too, each for its own rows.
        FolderWalk walk(unreadable, isCancelled, [&](const std::string& folder) {
            return LibraryStore(database_).holdsRowsUnder(libraryID, FileNames::pathText(folder));
        });
        walk.run(root.path, [&](ScanCandidate&& candidate) {
            store->append(candidate);
            if (store->count() % walkProgressInterval == 0) {
                report(Progress{libraryID, store->count(), std::nullopt, lastComponent(candidate.url)});
            }
        });
        store->finishAppending();
        const qint64 total = store->count();
        operation->step(DiagnosticStage::metadata, {{QStringLiteral("count"), QString::number(total)}});
        if (isCancelled()) {
            throw CancellationError();
        }

        // Batches are looked up a group at a time, described one by one and written a group to a
        // transaction on the database queue, while the next group is read. Progress follows the writes.
        struct Ready {
            std::vector<ScanCandidate> batch;
            ScanSession::StoredRows stored;
        };
        struct Mark {
            qint64 size;
            qint64 seen;
            QString currentFile;
        };
        std::deque<Ready> ready;
        bool walked = false;
        const auto lookUp = [&] {
            std::vector<std::vector<ScanCandidate>> batches;
            while (!walked && batches.size() < groupBatches) {
                std::vector<ScanCandidate> batch = store->nextBatch();
                if (batch.empty()) {
                    walked = true;
                } else {
                    batches.push_back(std::move(batch));
                }
            }
            if (batches.empty()) {
                return;
            }
            std::vector<std::vector<std::string_view>> paths(batches.size());
            for (size_t b = 0; b < batches.size(); ++b) {
                for (const ScanCandidate& candidate : batches[b]) {
                    paths[b].push_back(candidate.url.native());
                }
            }
            std::vector<ScanSession::StoredRows> stored = session.stored(paths);
            for (size_t b = 0; b < batches.size(); ++b) {
                ready.push_back(Ready{std::move(batches[b]), std::move(stored[b])});
            }
        };
        std::vector<std::vector<ScanSession::Row>> pending;
        std::vector<Mark> marks;
        auto groupStart = std::chrono::steady_clock::now();
        const auto submit = [&] {
            if (pending.empty()) {
                return;
            }
            if (!session.wait()) {
                throw CancellationError();
            }
            if (ready.empty()) {
                lookUp();  // now, so that these lookups do not wait behind the write
            }
            session.write(std::move(pending), isCancelled,
                          [&processed, &scanned, &report, libraryID, total, marks = std::move(marks)](size_t index) {
                              processed += marks[index].size;
                              scanned += marks[index].seen;
                              report(Progress{libraryID, processed, total, marks[index].currentFile});
                          });
            pending.clear();
            marks.clear();
        };
        for (;;) {
            if (ready.empty()) {
                lookUp();
            }
            if (ready.empty()) {
                break;
            }
            const Ready next = std::move(ready.front());
            ready.pop_front();
            if (pending.empty()) {
                groupStart = std::chrono::steady_clock::now();
            }
            const DescribedBatch described =
                describeBatch(next.batch, next.stored, libraryID, session, walk, isCancelled);
            pending.push_back(encodeRows(described.files, describerLimit));
            marks.push_back(Mark{static_cast<qint64>(next.batch.size()), described.seen, lastComponent(next.batch.back().url)});
            if (isCancelled()) {
                throw CancellationError();
            }
            if (pending.size() >= groupBatches || std::chrono::steady_clock::now() - groupStart >= groupTime) {
                submit();
            }
        }
        submit();
        if (!session.wait()) {
            throw CancellationError();
        }
        // Nothing is deleted for a folder that went away or was unmounted while the batches ran; the
        // failure path marks the library offline. A share mounted inside it that went is kept instead.
        if (const LibraryFolder::Check now = LibraryFolder::recheck(root.path, folder, holdsRows); !now.available()) {
            throw LibraryFolderUnavailable(root.path, now);
        }
        walk.recheckMountPoints();
        const UnreadableCollector::Listed listed = walk.unreadable();
        const QStringList& unreadablePaths = listed.paths;
        if (isCancelled()) {
            throw CancellationError();
        }
        // Rows under what the walk could not read stay; the scan ends partial, naming them.
        session.finish(walk.keptPlaces());
        QString outcome = QStringLiteral("success");
        if (!unreadablePaths.isEmpty()) {
            Diagnostics::library(QStringLiteral("scan_unreadable"),
                                 {{QStringLiteral("id"), QString::number(libraryID)},
                                  {QStringLiteral("count"), QString::number(unreadablePaths.size())},
                                  {QStringLiteral("first"), unreadablePaths.front()}});
            outcome = QStringLiteral("partial");
        }
        operation->step(DiagnosticStage::commit);
        operation->finish(nullptr, outcome,
                          {{QStringLiteral("count"), QString::number(scanned)},
                           {QStringLiteral("unreadable"), QString::number(unreadablePaths.size())}});
        result = Outcome{scanned, unreadablePaths, listed.reasons, unreadable.count()};
    } catch (const CancellationError&) {
        operation->finish(std::current_exception(), QStringLiteral("cancelled"));
        result = std::current_exception();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        operation->finish(failure, QStringLiteral("failure"));
        try {
            LibraryStore(database_).setLibraryOnline(libraryID, false, root.path);
        } catch (...) {
        }
        result = failure;
    }

    // Released before the completion is posted, so that its caller finds the spool gone.
    store.reset();
    {
        std::lock_guard guard(cancellationLock_);
        scans_.erase(id);
    }
    DiagnosticScope::restore(std::move(previous));
    if (completion) {
        MainQueue::post([completion, result = std::move(result)] { completion(result); });
    }
}

LibraryIndexer::DescribedBatch LibraryIndexer::describeBatch(const std::vector<ScanCandidate>& batch,
                                                            const std::vector<std::optional<StoredScanRow>>& stored,
                                                            qint64 libraryID, ScanSession& session, FolderWalk& walk,
                                                            const std::function<bool()>& shouldCancel) {
    // Decide in order (a stop ends the batch before anything of it is written), then open the files
    // that need it side by side.
    struct Reading {
        size_t index;      // in files
        size_t candidate;  // in batch
        bool unchanged;        // technical facts and fallback names come from the catalogue
        QStringList fallback;  // channel names when the file has no embedded ones
        std::exception_ptr refused;  // the file system's failure: nothing read of the file is written
    };
    std::vector<IndexedAudioFile> files;
    std::vector<qint64> keptIDs;
    std::vector<Reading> readings;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (shouldCancel()) {
            throw CancellationError();
        }
        const ScanCandidate& candidate = batch[i];
        const std::optional<StoredScanRow>& row = stored[i];
        // Stored by a scan of this library with exactly these facts: what this scan would write again.
        if (row && row->settled && row->libraryID == libraryID && row->fileSize == candidate.fileSize &&
            row->modifiedAt == candidate.modifiedAt) {
            keptIDs.push_back(row->id);
            continue;
        }
        const size_t index = files.size();
        IndexedAudioFile& file = files.emplace_back();
        file.path = FileNames::pathText(candidate.url.native());
        file.libraryID = libraryID;
        file.filename = lastComponent(candidate.url);
        file.fileExtension = FileNames::lowerExtension(candidate.url.filename().native());
        file.fileSize = candidate.fileSize;
        file.modifiedAt = candidate.modifiedAt;

        const bool unchanged = row && row->fileSize == candidate.fileSize &&
                               sameModificationTime(row->modifiedAt, candidate.modifiedAt);
        if (!unchanged) {
            readings.push_back(Reading{index, i, false, {}, nullptr});
            continue;
        }
        // A settled row was looked up without its texts; a time moved by less than a millisecond is rare.
        std::optional<ExistingAudioSnapshot> full;
        if (!row->hasTexts) {
            full = ScanWriter(database_).existingSnapshots({file.path}).value(file.path);
        }
        const ExistingAudioSnapshot snapshot = full ? *full : row->snapshot();
        file.duration = snapshot.duration;
        file.sampleRate = snapshot.sampleRate;
        file.bitDepth = snapshot.bitDepth;
        file.channels = snapshot.channels;
        if (!snapshot.metadata) {
            readings.push_back(Reading{index, i, true, snapshot.channelNames, nullptr});
            continue;
        }
        file.description = snapshot.description;
        file.scene = snapshot.scene;
        file.take = snapshot.take;
        file.channelNames = snapshot.channelNames;
        file.metadata = *snapshot.metadata;
    }

    const auto operation = DiagnosticScope::current();
    const auto read = [&](Reading& reading) {
        IndexedAudioFile& file = files[reading.index];
        const std::filesystem::path& url = batch[reading.candidate].url;
        try {
            // One open for both the header chunks and the technical facts; the audio layer only for a
            // file the walk cannot vouch for.
            std::optional<AudioHeader> header;
            if (!reading.unchanged) {
                header = AudioHeaderReader::read(url);
                const AudioTechnicalDescription technical =
                    header->technical ? *header->technical : audioMetadata(url, operation);
                file.duration = technical.duration;
                file.sampleRate = technical.sampleRate;
                if (technical.bitDepth) {
                    file.bitDepth = *technical.bitDepth;
                }
                if (technical.channels) {
                    file.channels = *technical.channels;
                }
                reading.fallback = technical.layoutNames;
            }
            EmbeddedWAVMetadata embedded = header ? std::move(header->embedded) : WAVMetadataReader::readChecked(url);
            file.description = std::move(embedded.description);
            file.scene = std::move(embedded.scene);
            file.take = std::move(embedded.take);
            file.metadata = std::move(embedded.metadata);
            file.channelNames = embedded.channelNames.isEmpty() ? reading.fallback : embedded.channelNames;
        } catch (const std::exception& error) {
            if (!isFileReadFailure(error)) {
                throw;
            }
            reading.refused = std::current_exception();
        }
    };
    WorkerPool::shared().parallelFor(
        readings.size(), [&](std::size_t k) { read(readings[k]); }, describerLimit);
    // A stop that came while the files were read still keeps this batch out.
    if (!readings.empty() && shouldCancel()) {
        throw CancellationError();
    }
    // A file the file system did not give (gone since the walk, a drive answering EIO, a share lost) is
    // read again by the next scan: its row keeps what the catalogue knew, and a new file gets none yet.
    std::vector<bool> refused(files.size(), false);
    size_t refusedCount = 0;
    for (const Reading& reading : readings) {
        if (!reading.refused) {
            continue;
        }
        refused[reading.index] = true;
        ++refusedCount;
        walk.fileRefused(files[reading.index].path, reading.refused);
        // Unwritten, another library's row for the path stays with that library.
        if (const std::optional<StoredScanRow>& row = stored[reading.candidate]) {
            keptIDs.push_back(row->id);
        }
    }
    for (const qint64 id : keptIDs) {
        session.keep(id);
    }
    DescribedBatch described;
    described.files.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!refused[i]) {
            described.files.push_back(std::move(files[i]));
        }
    }
    // A kept row of a file that could not be read is no file of this scan.
    described.seen = static_cast<qint64>(batch.size() - refusedCount);
    return described;
}

AudioTechnicalDescription LibraryIndexer::audioMetadata(const std::filesystem::path& url,
                                                       const std::shared_ptr<DiagnosticOperation>& operation) {
    return AudioDescription::audioMetadata(url, warningHandler(operation));
}

std::optional<IndexedAudioFile> LibraryIndexer::describe(const std::filesystem::path& url, qint64 libraryID) {
    const std::optional<AudioFileDescription> described =
        AudioDescription::describe(url, warningHandler(DiagnosticScope::current()));
    if (!described) {
        return std::nullopt;
    }
    EmbeddedWAVMetadata embedded;
    try {
        embedded = WAVMetadataReader::readChecked(url);
    } catch (...) {
        return std::nullopt;  // the file system failed it: a description without its texts would be wrong
    }
    IndexedAudioFile file;
    file.libraryID = libraryID;
    file.path = described->path;
    file.filename = described->filename;
    file.fileExtension = described->fileExtension;
    file.fileSize = described->fileSize;
    file.modifiedAt = described->modifiedAt;
    file.duration = described->technical.duration;
    file.sampleRate = described->technical.sampleRate;
    if (described->technical.bitDepth) {
        file.bitDepth = *described->technical.bitDepth;
    }
    if (described->technical.channels) {
        file.channels = *described->technical.channels;
    }
    file.description = std::move(embedded.description);
    file.scene = std::move(embedded.scene);
    file.take = std::move(embedded.take);
    file.metadata = std::move(embedded.metadata);
    file.channelNames = embedded.channelNames.isEmpty() ? described->technical.layoutNames : embedded.channelNames;
    return file;
}

QStringList LibraryIndexer::channelNames(uint32_t layoutTag) { return AudioDescription::channelNames(layoutTag); }

}  // namespace lumeret
