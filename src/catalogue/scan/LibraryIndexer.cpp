#include "catalogue/scan/LibraryIndexer.h"

#include "catalogue/internal/CatalogueOperations.h"
#include "platform/WorkerPool.h"
#include "diagnostics/Diagnostics.h"
#include "catalogue/CatalogueFailure.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/scan/internal/FileNames.h"
#include "catalogue/scan/internal/ScanCandidateStore.h"
#include "catalogue/metadata/WAVMetadataReader.h"
#include "platform/CancellationError.h"
#include "platform/MainQueue.h"
#include "platform/NativeError.h"

#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace lumeret {

const QSet<QString> LibraryIndexer::audioExtensions{
    QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("aif"), QStringLiteral("aiff"),
    QStringLiteral("caf"), QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a")};

namespace {

// The Cocoa code for a name in an encoding the application cannot use.
constexpr int64_t fileNameEncodingCode = 261;

QString pathText(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

QString lastComponent(const std::filesystem::path& url) { return pathText(url.filename().native()); }

double secondsOf(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Less than a millisecond apart. Measured in whole microseconds: seconds since 1970 held in a double
// carry about 0.2 µs of rounding, which would make a move of exactly 1 ms look smaller.
bool sameModificationTime(double stored, double found) { return std::llround(std::fabs(stored - found) * 1e6) < 1000; }

CatalogueFailure libraryUnavailable() {
    return CatalogueFailure(DiagnosticReason::unknownReason, DiagnosticArea::scan, DiagnosticStage::enumerate,
                            {{QStringLiteral("available"), QStringLiteral("false")},
                             {QStringLiteral("evidence"), QStringLiteral("unknown")}},
                            QStringLiteral("The library folder is not available."));
}

bool isFolder(const QString& path) {
    struct stat info {};
    return ::stat(path.toUtf8().constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const QString& path) {
    struct stat info {};
    return ::stat(path.toUtf8().constData(), &info) == 0;
}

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

// The paths a scan could not read: each is a warning of the operation; the first 200 are kept.
class UnreadableCollector {
public:
    UnreadableCollector(std::shared_ptr<DiagnosticOperation> operation, qsizetype limit)
        : operation_(std::move(operation)), limit_(limit) {}

    void record(const QString& path, std::exception_ptr error) {
        operation_->warning(std::move(error));
        std::lock_guard guard(lock_);
        if (storage_.size() < limit_) {
            storage_.append(path);
        }
    }

    QStringList paths() {
        std::lock_guard guard(lock_);
        return storage_;
    }

private:
    std::shared_ptr<DiagnosticOperation> operation_;
    std::mutex lock_;
    QStringList storage_;
    qsizetype limit_;
};

// Walks a library folder depth first, never following a symbolic link below the root and skipping
// hidden items. A folder's entries are visited in name order, up to `sortedChunk` at a time: files
// then reach the catalogue in path order, which keeps each batch's writes on few index pages. Audio
// files whose path is not UTF-8 go to the unreadable list: the catalogue could only store them changed.
class FolderWalk {
public:
    using CandidateHandler = std::function<void(ScanCandidate&&)>;
    static constexpr size_t sortedChunk = 65536;

    FolderWalk(UnreadableCollector& unreadable, std::function<bool()> isCancelled)
        : unreadable_(unreadable), isCancelled_(std::move(isCancelled)) {}

    ~FolderWalk() {
        for (Frame& frame : frames_) {
            ::closedir(frame.listing);
        }
    }

    void run(const QString& root, const CandidateHandler& onCandidate) {
        const std::string rootPath = root.toStdString();
        DIR* listing = ::opendir(rootPath.c_str());
        if (!listing) {
            const int error = errno;
            throw NativeError(NativeError::fileDomain, NativeError::fileReadUnknown,
                              QStringLiteral("The library folder could not be listed."),
                              std::make_shared<NativeError>(NativeError::posix(error)));
        }
        // Children are named "<folder>/<name>": "/x/" and "/" must not give doubled slashes.
        std::string prefix = rootPath;
        while (!prefix.empty() && prefix.back() == '/') {
            prefix.pop_back();
        }
        frames_.push_back(Frame{listing, std::move(prefix), true, {}, 0});
        while (!frames_.empty()) {
            if (isCancelled_()) {
                throw CancellationError();
            }
            Frame& frame = frames_.back();
            if (frame.next == frame.entries.size() && !refill(frame)) {
                ::closedir(frame.listing);
                frames_.pop_back();
                continue;
            }
            const Entry entry = std::move(frame.entries[frame.next++]);
            visit(frame, entry, onCandidate);
        }
    }

private:
    struct Entry {
        std::string name;
        unsigned char type;
    };
    struct Frame {
        DIR* listing;
        std::string path;
        bool storable;  // every component so far is UTF-8
        std::vector<Entry> entries;
        size_t next;
    };

    // Reads the next chunk of the folder's visible entries, sorted; false at its end.
    bool refill(Frame& frame) {
        frame.entries.clear();
        frame.next = 0;
        while (frame.entries.size() < sortedChunk) {
            errno = 0;
            const dirent* entry = ::readdir(frame.listing);
            if (!entry) {
                if (errno != 0) {
                    unreadable_.record(pathText(frame.path), std::make_exception_ptr(NativeError::fileRead(errno)));
                }
                break;
            }
            if (!FileNames::isHidden(entry->d_name)) {  // also "." and ".."
                frame.entries.push_back(Entry{entry->d_name, entry->d_type});
            }
        }
        std::sort(frame.entries.begin(), frame.entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return !frame.entries.empty();
    }

    void visit(Frame& frame, const Entry& entry, const CandidateHandler& onCandidate) {
        const std::string& name = entry.name;
        const int folder = ::dirfd(frame.listing);
        std::string path = frame.path;
        path += '/';
        path += name;
        unsigned char type = entry.type;
        struct stat info {};
        bool haveInfo = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                unreadable_.record(pathText(path), std::make_exception_ptr(NativeError::fileRead(errno)));
                return;
            }
            haveInfo = true;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            const int descriptor = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* listing = descriptor >= 0 ? ::fdopendir(descriptor) : nullptr;
            if (!listing) {
                const int error = errno;
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
                unreadable_.record(pathText(path), std::make_exception_ptr(NativeError::fileRead(error)));
                return;
            }
            const bool storable = frame.storable && FileNames::isStorable(name);
            // frame is invalidated by the push.
            frames_.push_back(Frame{listing, std::move(path), storable, {}, 0});
            return;
        }
        if (type != DT_REG || !LibraryIndexer::audioExtensions.contains(FileNames::lowerExtension(name))) {
            return;
        }
        if (!frame.storable || !FileNames::isStorable(name)) {
            unreadable_.record(pathText(path),
                               std::make_exception_ptr(NativeError(NativeError::fileDomain, fileNameEncodingCode,
                                                                   QStringLiteral("The file name is not UTF-8."))));
            return;
        }
        if (!haveInfo && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            unreadable_.record(pathText(path), std::make_exception_ptr(NativeError::fileRead(errno)));
            return;
        }
        if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
            return;
        }
        onCandidate(ScanCandidate{std::filesystem::path(std::move(path)), static_cast<qint64>(info.st_size),
                                  secondsOf(info.st_mtim)});
    }

    UnreadableCollector& unreadable_;
    std::function<bool()> isCancelled_;
    std::vector<Frame> frames_;
};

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
        scans_[id] = cancellation;
    }
    queue_.async([this, root, progress = std::move(progress), completion = std::move(completion), id, cancellation] {
        run(root, progress, completion, id, cancellation);
    });
}

void LibraryIndexer::cancelAll() {
    std::vector<CancellationToken> active;
    {
        std::lock_guard guard(cancellationLock_);
        for (const auto& entry : scans_) {
            active.push_back(entry.second);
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
        if (!isFolder(root.path)) {
            throw libraryUnavailable();
        }
        const QString token = ScanWriter(database_).beginScan(libraryID);
        store.emplace(memoryCapacity);
        FolderWalk walk(unreadable, isCancelled);
        walk.run(root.path, [&](ScanCandidate&& candidate) {
            store->append(candidate);
            if (store->count() % walkProgressInterval == 0) {
                report(Progress{libraryID, store->count(), std::nullopt, lastComponent(candidate.url)});
            }
        });
        store->finishWriting();
        const qint64 total = store->count();
        operation->step(DiagnosticStage::metadata, {{QStringLiteral("count"), QString::number(total)}});
        if (isCancelled()) {
            throw CancellationError();
        }
        qint64 processed = 0;
        for (;;) {
            const std::vector<ScanCandidate> batch = store->nextBatch();
            if (batch.empty()) {
                break;
            }
            flush(batch, libraryID, token, isCancelled);
            processed += static_cast<qint64>(batch.size());
            report(Progress{libraryID, processed, total, lastComponent(batch.back().url)});
            if (isCancelled()) {
                throw CancellationError();
            }
        }
        const QStringList unreadablePaths = unreadable.paths();
        if (!exists(root.path)) {
            // Nothing is deleted for a folder that went away; the failure path marks the library offline.
            throw libraryUnavailable();
        }
        if (isCancelled()) {
            throw CancellationError();
        }
        ScanWriter(database_).finishScan(libraryID, token);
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
                          {{QStringLiteral("count"), QString::number(processed)},
                           {QStringLiteral("unreadable"), QString::number(unreadablePaths.size())}});
        result = Outcome{processed, unreadablePaths};
    } catch (const CancellationError&) {
        operation->finish(std::current_exception(), QStringLiteral("cancelled"));
        result = std::current_exception();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        operation->finish(failure, QStringLiteral("failure"));
        try {
            LibraryStore(database_).setLibraryOnline(libraryID, false);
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

void LibraryIndexer::flush(const std::vector<ScanCandidate>& batch, qint64 libraryID, const QString& scanToken,
                           const std::function<bool()>& shouldCancel) {
    if (batch.empty()) {
        return;
    }
    QStringList paths;
    paths.reserve(static_cast<qsizetype>(batch.size()));
    for (const ScanCandidate& candidate : batch) {
        paths.append(pathText(candidate.url.native()));
    }
    const QHash<QString, ExistingAudioSnapshot> snapshots = ScanWriter(database_).existingSnapshots(paths);

    // Decide in order (a stop ends the batch before anything of it is written), then open the files
    // that need it side by side.
    struct Reading {
        size_t index;
        bool unchanged;        // technical facts and fallback names come from the catalogue
        QStringList fallback;  // channel names when the file has no embedded ones
    };
    std::vector<IndexedAudioFile> files(batch.size());
    std::vector<Reading> readings;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (shouldCancel()) {
            throw CancellationError();
        }
        const ScanCandidate& candidate = batch[i];
        IndexedAudioFile& file = files[i];
        file.libraryID = libraryID;
        file.path = paths[static_cast<qsizetype>(i)];
        file.filename = lastComponent(candidate.url);
        file.fileExtension = FileNames::lowerExtension(candidate.url.filename().native());
        file.fileSize = candidate.fileSize;
        file.modifiedAt = candidate.modifiedAt;

        const auto stored = snapshots.constFind(file.path);
        const bool unchanged = stored != snapshots.constEnd() && stored->fileSize == candidate.fileSize &&
                               sameModificationTime(stored->modifiedAt, candidate.modifiedAt);
        if (!unchanged) {
            readings.push_back(Reading{i, false, {}});
            continue;
        }
        file.duration = stored->duration;
        file.sampleRate = stored->sampleRate;
        file.bitDepth = stored->bitDepth;
        file.channels = stored->channels;
        if (!stored->metadata) {
            readings.push_back(Reading{i, true, stored->channelNames});
            continue;
        }
        file.description = stored->description;
        file.scene = stored->scene;
        file.take = stored->take;
        file.channelNames = stored->channelNames;
        file.metadata = *stored->metadata;
    }

    const auto operation = DiagnosticScope::current();
    const auto read = [&](Reading& reading) {
        IndexedAudioFile& file = files[reading.index];
        const std::filesystem::path& url = batch[reading.index].url;
        if (!reading.unchanged) {
            const AudioTechnicalDescription technical = audioMetadata(url, operation);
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
        EmbeddedWAVMetadata embedded = WAVMetadataReader::read(url);
        file.description = std::move(embedded.description);
        file.scene = std::move(embedded.scene);
        file.take = std::move(embedded.take);
        file.metadata = std::move(embedded.metadata);
        file.channelNames = embedded.channelNames.isEmpty() ? reading.fallback : embedded.channelNames;
    };
    WorkerPool::shared().parallelFor(
        readings.size(), [&](std::size_t k) { read(readings[k]); }, describerLimit);
    // A stop that came while the files were read still keeps this batch out.
    if (!readings.empty() && shouldCancel()) {
        throw CancellationError();
    }
    ScanWriter(database_).upsert(files, scanToken);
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
    EmbeddedWAVMetadata embedded = WAVMetadataReader::read(url);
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
