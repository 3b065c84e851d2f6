#pragma once
// The walk of a library folder and the list of what a scan could not read, used by LibraryIndexer.
#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/scan/internal/FileNames.h"
#include "catalogue/scan/ScanCandidateStore.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/DiagnosticOperation.h"
#include "platform/CancellationError.h"
#include "platform/MountTable.h"
#include "platform/NativeError.h"
#include "platform/WorkerPool.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lumeret::scanwalk {

// The Cocoa code for a name in an encoding the application cannot use.
inline constexpr int64_t fileNameEncodingCode = 261;

inline QString pathText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline double secondsOf(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// What a scan could not read: each place (a folder or entry kept whole) and each file is a warning of
// the operation and counts; the first 200 of each kind are listed, places first.
class UnreadableCollector {
public:
    UnreadableCollector(std::shared_ptr<DiagnosticOperation> operation, qsizetype limit)
        : operation_(std::move(operation)), limit_(limit) {}

    void recordPlace(const QString& path, std::exception_ptr error) { record(places_, path, std::move(error)); }
    void recordFile(const QString& path, std::exception_ptr error) { record(files_, path, std::move(error)); }
    // A file under a place already named: counted, not listed on its own.
    void countFile(std::exception_ptr error) {
        operation_->warning(std::move(error));
        std::lock_guard guard(lock_);
        ++count_;
    }

    // The places, then the files none of them holds, at most `limit` in all, with why each was not read.
    struct Listed {
        QStringList paths;
        QStringList reasons;
    };
    Listed listed(const std::function<bool(const QString&)>& underPlace) {
        std::lock_guard guard(lock_);
        Listed result;
        for (const auto* kind : {&places_, &files_}) {
            for (const Entry& entry : *kind) {
                if (result.paths.size() == limit_) {
                    return result;
                }
                if (kind == &files_ && underPlace(entry.path)) {
                    continue;
                }
                result.paths.append(entry.path);
                result.reasons.append(entry.reason);
            }
        }
        return result;
    }
    // Every place and file recorded, listed or not.
    qint64 count() {
        std::lock_guard guard(lock_);
        return count_;
    }

private:
    struct Entry {
        QString path;
        QString reason;
    };
    void record(std::vector<Entry>& kind, const QString& path, std::exception_ptr error) {
        {
            std::lock_guard guard(lock_);
            ++count_;
            // Only a listed path is worded: a share that goes can refuse every one of its files.
            if (qsizetype(kind.size()) < limit_) {
                kind.push_back(Entry{path, describeError(error)});
            }
        }
        operation_->warning(std::move(error));
    }

    std::shared_ptr<DiagnosticOperation> operation_;
    std::mutex lock_;
    std::vector<Entry> places_;
    std::vector<Entry> files_;
    qint64 count_ = 0;
    qsizetype limit_;
};

// Walks a library folder depth first, never following a symbolic link below the root and skipping
// hidden items. A folder's entries are visited in name order, up to `sortedChunk` at a time: files
// then reach the catalogue in path order, which keeps each batch's writes on few index pages. Audio
// files whose path is not UTF-8 go to the unreadable list: the catalogue could only store them changed.
// What the walk could not see whole is kept (keptPlaces) and named once in the unreadable list: a
// sub-folder that cannot be opened, whose listing breaks off, or that lists entries none of which can
// be looked up (listed but not entered); an entry whose properties cannot be read; and a mount point
// below the root (one fstab names, or one mounted when the walk starts) that the walk does not list.
// A mount point is judged as the library's own folder is (LibraryFolder::listed), on what stands there
// when the walk reaches it: a share mounted on it that lists what it holds is walked; a bare point is
// never listed (what lies on it is not the share's), nor is a share that lists nothing while the
// catalogue holds rows under it; nothing at the path, or a file or link in its place, is kept all the
// same. A share walked is judged again when one of its files cannot be read and after the batches
// (recheckMountPoints). A root that cannot be listed, or none of whose entries can be looked up, ends
// the walk with LibraryFolderUnavailable.
class FolderWalk {
public:
    using CandidateHandler = std::function<void(ScanCandidate&&)>;
    static constexpr size_t sortedChunk = 65536;
    // A chunk with at least this many files to stat has them statted side by side, then visited in order.
    static constexpr size_t parallelStatMinimum = 256;
    static constexpr int statParallel = 8;

    // Whether the catalogue holds rows of the library under a folder (the walk's path, without a final
    // slash).
    using RowsUnder = std::function<bool(const std::string& folder)>;

    FolderWalk(UnreadableCollector& unreadable, std::function<bool()> isCancelled, RowsUnder holdsRowsUnder = {})
        : unreadable_(unreadable), isCancelled_(std::move(isCancelled)), holdsRowsUnder_(std::move(holdsRowsUnder)) {}

    ~FolderWalk() {
        for (Frame& frame : frames_) {
            ::closedir(frame.listing);
        }
    }

    // What every path the walk of root gives begins with, before a slash: "/x/" and "/" must not give
    // doubled slashes.
    static std::string folderPrefix(const QString& root) {
        std::string prefix = root.toStdString();
        while (!prefix.empty() && prefix.back() == '/') {
            prefix.pop_back();
        }
        return prefix;
    }

    void run(const QString& root, const CandidateHandler& onCandidate) {
        const std::string rootPath = root.toStdString();
        DIR* listing = ::opendir(rootPath.c_str());
        if (!listing) {
            const int error = errno;
            throw LibraryFolderUnavailable(root, LibraryFolder::listingFailed(error));
        }
        root_ = root;
        const std::string prefix = folderPrefix(root);
        for (const QString& point : MountTable::current().mountPointsBelow(root)) {
            // The walk never goes below a hidden folder: nothing of the library lies there.
            if (!hasHiddenComponent(point)) {
                mountPoints_.insert(prefix + '/' + point.toStdString());
            }
        }
        frames_.push_back(Frame{listing, prefix, true});
        while (!frames_.empty()) {
            if (isCancelled_()) {
                throw CancellationError();
            }
            Frame& frame = frames_.back();
            if (frame.next == frame.entries.size() && !refill(frame)) {
                endFolder(frame);
                ::closedir(frame.listing);
                frames_.pop_back();
                continue;
            }
            const Entry entry = std::move(frame.entries[frame.next++]);
            visit(frame, entry, onCandidate);
        }
        // Not listed: nothing stood at the path, or a file or link did, when the walk was there.
        std::vector<std::string> unlisted;
        for (const std::string& point : mountPoints_) {
            if (std::find(entered_.begin(), entered_.end(), point) == entered_.end() && !isKept(point)) {
                unlisted.push_back(point);
            }
        }
        std::sort(unlisted.begin(), unlisted.end());
        for (const std::string& point : unlisted) {
            if (!isKept(point)) {  // not under one kept just before
                keep(point, shareUnavailable(point, nothingMountedOn(point)));
            }
        }
    }

    // After the batches, as for the root: a share the walk listed is kept when it is not there now. It
    // went, or emptied, while its files were read.
    void recheckMountPoints() {
        for (const std::string& point : entered_) {
            if (isKept(point)) {
                continue;
            }
            if (const LibraryFolder::Check now = judgeNow(point); !now.available()) {
                keep(point, shareUnavailable(point, now));
            }
        }
    }

    // A file found by the walk that the file system did not give when it was read. Under a share that
    // is not there now, the share is named, not its files one by one.
    void fileRefused(const QString& path, std::exception_ptr error) {
        const std::string bytes = path.toStdString();
        if (!isKept(bytes)) {
            if (const std::optional<std::string> point = enteredShareHolding(bytes)) {
                if (const LibraryFolder::Check now = judgeNow(*point); !now.available()) {
                    keep(*point, shareUnavailable(*point, now));
                }
            }
        }
        if (isKept(bytes)) {
            unreadable_.countFile(std::move(error));
        } else {
            unreadable_.recordFile(path, std::move(error));
        }
    }

    // What the scan could not read, places first: a file under a kept place is not listed on its own.
    UnreadableCollector::Listed unreadable() const {
        return unreadable_.listed([this](const QString& path) { return isKept(path.toStdString()); });
    }

    // The paths (bytes, as the walk built them) whose catalogue rows must stay, with the rows under
    // them: the walk could not see what they hold.
    std::vector<std::string> keptPlaces() const { return {kept_.begin(), kept_.end()}; }

private:
    struct Entry {
        std::string name;
        unsigned char type;
        // What statAhead's fstatat gave, when it ran: an error number, or the facts a visit uses.
        bool statted = false;
        int statError = 0;
        mode_t mode = 0;
        off_t size = 0;
        struct timespec modified {};
    };
    struct Frame {
        DIR* listing;
        std::string path;
        bool storable;  // every component so far is UTF-8
        std::vector<Entry> entries = {};
        size_t next = 0;
        // One visible entry answered a lookup: the folder can be entered. Until then the entries that
        // failed wait here, to be named one by one once another answers, or as their folder if none does.
        bool answered = false;
        std::vector<std::pair<std::string, int>> failed = {};
        bool keptWhole = false;  // its listing broke off: the folder stands for everything in it
    };

    // Reads the next chunk of the folder's visible entries, sorted; false at its end.
    bool refill(Frame& frame) {
        frame.entries.clear();
        frame.next = 0;
        if (frame.keptWhole) {
            return false;  // a listing that broke off is not read again: it would fail again
        }
        while (frame.entries.size() < sortedChunk) {
            errno = 0;
            const dirent* entry = ::readdir(frame.listing);
            if (!entry) {
                const int error = errno;
                // A root whose listing breaks off would read as a folder without the rest of its files, and
                // the scan would delete their rows.
                if (error != 0 && &frame == &frames_.front()) {
                    throw LibraryFolderUnavailable(root_, LibraryFolder::listingFailed(error));
                }
                if (error != 0) {
                    frame.keptWhole = true;
                    frame.failed.clear();
                    keep(frame.path, error);
                }
                break;
            }
            if (!FileNames::isHidden(entry->d_name)) {  // also "." and ".."
                frame.entries.push_back(Entry{entry->d_name, entry->d_type});
            }
        }
        std::sort(frame.entries.begin(), frame.entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        statAhead(frame);
        return !frame.entries.empty();
    }

    // The entries visit would stat (of unknown type, or regular with an audio extension), statted on the
    // shared workers; nothing is recorded here, so the visit keeps its order.
    void statAhead(Frame& frame) {
        std::vector<size_t> wanted;
        for (size_t i = 0; i < frame.entries.size(); ++i) {
            const Entry& entry = frame.entries[i];
            if (entry.type == DT_UNKNOWN ||
                (entry.type == DT_REG && LibraryIndexer::audioExtensions.contains(FileNames::lowerExtension(entry.name)))) {
                wanted.push_back(i);
            }
        }
        if (wanted.size() < parallelStatMinimum) {
            return;
        }
        const int folder = ::dirfd(frame.listing);
        WorkerPool::shared().parallelFor(
            wanted.size(),
            [&](std::size_t k) {
                Entry& entry = frame.entries[wanted[k]];
                struct stat info {};
                entry.statError = ::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
                entry.mode = info.st_mode;
                entry.size = info.st_size;
                entry.modified = info.st_mtim;
                entry.statted = true;
            },
            statParallel);
    }

    // fstatat, or what statAhead found.
    static int statOf(int folder, const Entry& entry, struct stat& info) {
        if (entry.statted) {
            info = {};
            info.st_mode = entry.mode;
            info.st_size = entry.size;
            info.st_mtim = entry.modified;
            return entry.statError;
        }
        return ::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    // Kept, and named in the unreadable list.
    void keep(const std::string& path, std::exception_ptr error) {
        kept_.insert(path);
        unreadable_.recordPlace(pathText(path), std::move(error));
    }
    void keep(const std::string& path, int error) { keep(path, std::make_exception_ptr(NativeError::fileRead(error))); }

    // Whether a kept place is the path or a folder above it.
    bool isKept(const std::string& path) const {
        if (kept_.empty()) {
            return false;
        }
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (kept_.count(path.substr(0, slash)) != 0) {
                return true;
            }
        }
        return kept_.count(path) != 0;
    }

    static bool hasHiddenComponent(const QString& relative) {
        for (const QString& name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (FileNames::isHidden(name.toUtf8().constData())) {
                return true;
            }
        }
        return false;
    }

    // The deepest share the walk listed that holds the path.
    std::optional<std::string> enteredShareHolding(const std::string& path) const {
        std::optional<std::string> found;
        for (const std::string& point : entered_) {
            if (path.size() > point.size() && path.starts_with(point) && path[point.size()] == '/' &&
                (!found || point.size() > found->size())) {
                found = point;
            }
        }
        return found;
    }

    static LibraryFolder::Check nothingMountedOn(const std::string& point) {
        LibraryFolder::Check check;
        check.state = LibraryFolder::State::unmounted;
        check.mountPoint = QDir::cleanPath(pathText(point));
        return check;
    }

    std::exception_ptr shareUnavailable(const std::string& point, const LibraryFolder::Check& check) const {
        return std::make_exception_ptr(
            LibraryFolderUnavailable(pathText(point), check, LibraryFolderUnavailable::Place::inside));
    }

    // The mount point open as `opened`, listed in the folder open as `parent`, judged as the library's own
    // folder is: something must be mounted on it (it opened as the root of a mount of its own; where the
    // system numbers no mounts, the mount table as it is now tells), and what is mounted must list what
    // the catalogue holds there.
    LibraryFolder::Check judge(int opened, int parent, const std::string& point) const {
        const std::optional<bool> onItsOwn = onAMountOfItsOwn(MountTable::mountOf(opened), MountTable::mountOf(parent));
        const bool mounted = onItsOwn ? *onItsOwn : MountTable::current().holdsMountOn(pathText(point));
        if (!mounted) {
            return nothingMountedOn(point);
        }
        return LibraryFolder::listed(opened, [&] { return holdsRowsUnder_ && holdsRowsUnder_(point); });
    }

    // The same, looked up afresh. Nothing at the path, or a file or a link in its place, is a bare point.
    LibraryFolder::Check judgeNow(const std::string& point) const {
        const size_t slash = point.rfind('/');
        const std::string parentPath = slash == 0 ? std::string("/") : point.substr(0, slash);
        const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
            return nothingMountedOn(point);
        }
        const int folder = ::openat(parent, point.c_str() + slash + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const LibraryFolder::Check check = folder >= 0 ? judge(folder, parent, point) : unopened(point, errno);
        if (folder >= 0) {
            ::close(folder);
        }
        ::close(parent);
        return check;
    }

    // A mount point that did not open as a folder: nothing at the path, or a file or link in its place,
    // is a bare point; a share that answers with an error cannot be read.
    static LibraryFolder::Check unopened(const std::string& point, int error) {
        return error == ENOENT || error == ENOTDIR || error == ELOOP ? nothingMountedOn(point)
                                                                       : LibraryFolder::listingFailed(error);
    }

    // Whether something is mounted on the entry itself: a single file mounted by hand is catalogued as
    // any other file.
    static bool mountedOnEntry(int folder, const std::string& name) {
        return onAMountOfItsOwn(MountTable::mountOf(folder, name.c_str()), MountTable::mountOf(folder)).value_or(false);
    }

    // Whether what was looked at lies on another mount than the folder around it; absent where the
    // system numbers no mounts.
    static std::optional<bool> onAMountOfItsOwn(std::optional<std::uint64_t> mount, std::optional<std::uint64_t> around) {
        if (!mount || !around) {
            return std::nullopt;
        }
        return *mount != *around;
    }

    // An entry that could not be looked up.
    void entryFailed(Frame& frame, std::string&& path, int error) {
        if (frame.keptWhole) {
            return;
        }
        if (!frame.answered) {
            frame.failed.emplace_back(std::move(path), error);
            return;
        }
        keep(path, error);
    }

    void entryAnswered(Frame& frame) {
        if (frame.answered) {
            return;
        }
        frame.answered = true;
        for (const auto& [path, error] : frame.failed) {
            keep(path, error);
        }
        frame.failed.clear();
    }

    // At the end of a folder's listing: entries listed and none looked up, as a folder of mode 644 gives.
    void endFolder(Frame& frame) {
        if (frame.answered || frame.failed.empty()) {
            return;
        }
        const int error = frame.failed.front().second;
        if (&frame == &frames_.front()) {
            throw LibraryFolderUnavailable(root_, LibraryFolder::entriesUnreadable(error));
        }
        keep(frame.path, error);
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
        // Until one entry of the folder answers, each is looked up, whatever its type.
        if (type == DT_UNKNOWN || !frame.answered) {
            if (const int error = statOf(folder, entry, info); error != 0) {
                entryFailed(frame, std::move(path), error);
                return;
            }
            entryAnswered(frame);
            haveInfo = true;
            if (type == DT_UNKNOWN) {
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
        }
        const bool mountPoint = !mountPoints_.empty() && mountPoints_.count(path) != 0;
        if (mountPoint && type != DT_DIR) {
            if (!mountedOnEntry(folder, name)) {
                return;  // a file or link in a bare point's place: kept at the end of the walk
            }
            mountPoints_.erase(path);
        }
        if (type == DT_DIR) {
            const int descriptor = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A share can go or come at any moment of the walk: its mount point is judged as opened.
            if (mountPoint) {
                const LibraryFolder::Check share = descriptor >= 0 ? judge(descriptor, folder, path) : unopened(path, errno);
                if (!share.available()) {
                    if (descriptor >= 0) {
                        ::close(descriptor);
                    }
                    keep(path, shareUnavailable(path, share));
                    return;
                }
                entered_.push_back(path);
            }
            DIR* listing = descriptor >= 0 ? ::fdopendir(descriptor) : nullptr;
            if (!listing) {
                const int error = errno;
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
                keep(path, error);
                return;
            }
            const bool storable = frame.storable && FileNames::isStorable(name);
            // frame is invalidated by the push.
            frames_.push_back(Frame{listing, std::move(path), storable});
            return;
        }
        if (type != DT_REG || !LibraryIndexer::audioExtensions.contains(FileNames::lowerExtension(name))) {
            return;
        }
        if (!frame.storable || !FileNames::isStorable(name)) {
            unreadable_.recordFile(pathText(path),
                                   std::make_exception_ptr(NativeError(NativeError::fileDomain, fileNameEncodingCode,
                                                                       QStringLiteral("The file name is not UTF-8."))));
            return;
        }
        if (!haveInfo) {
            if (const int error = statOf(folder, entry, info); error != 0) {
                entryFailed(frame, std::move(path), error);
                return;
            }
        }
        if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
            return;
        }
        onCandidate(ScanCandidate{std::filesystem::path(std::move(path)), static_cast<qint64>(info.st_size),
                                  secondsOf(info.st_mtim)});
    }

    UnreadableCollector& unreadable_;
    std::function<bool()> isCancelled_;
    RowsUnder holdsRowsUnder_;
    QString root_;
    std::vector<Frame> frames_;
    std::unordered_set<std::string> kept_;
    // The walk's paths of the mount points below the root, and those it listed.
    std::unordered_set<std::string> mountPoints_;
    std::vector<std::string> entered_;
};

}  // namespace lumeret::scanwalk
