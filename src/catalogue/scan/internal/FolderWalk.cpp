/*
 * Walks a library folder depth first with a stack of open directories and hands each non-empty,
 * regular audio file with a storable path to the caller. run refills the top frame with a sorted
 * chunk of entries and passes them one by one to visit, which pushes a frame for a subfolder or
 * reports a candidate. Places that cannot be read go into the kept set, which later decides
 * whether a path is covered by one of them; a failure of the root itself ends the walk with an
 * exception. Mount points are judged when opened, and can be judged again afterwards through
 * recheckMountPoints and fileRefused.
 */
#include "catalogue/scan/internal/FolderWalk.h"

#include "catalogue/scan/LibraryFolder.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/scan/internal/FileNames.h"
#include "platform/CancellationError.h"
#include "platform/NativeError.h"
#include "platform/WorkerPool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace lumeret::scanwalk {

namespace {

// The Cocoa code for a name in an encoding the application cannot use.
constexpr int64_t fileNameEncodingCode = 261;

// A double near 1.7 billion seconds has steps of about 0.24 microseconds, so the last digits of
// the nanoseconds are rounded away.
double secondsOf(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

}  // namespace

using FileNames::pathText;

FolderWalk::FolderWalk(UnreadableCollector& unreadable, std::function<bool()> isCancelled, RowsUnder holdsRowsUnder)
    : unreadable_(unreadable), isCancelled_(std::move(isCancelled)), mounts_(std::move(holdsRowsUnder)) {}

// Frames remain here only when run was left by an exception; otherwise it has closed and popped
// each one itself.
FolderWalk::~FolderWalk() {
    for (Frame& frame : frames_) {
        ::closedir(frame.listing);
    }
}

// Callers append '/' and a name, so trailing slashes must go: "/music/" becomes "/music", and "/"
// becomes empty, which gives "/a" rather than "//a".
std::string FolderWalk::folderPrefix(const QString& root) {
    std::string prefix = root.toStdString();
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

void FolderWalk::run(const QString& root, const CandidateHandler& onCandidate) {
    const std::string rootPath = root.toStdString();
    DIR* listing = ::opendir(rootPath.c_str());
    if (!listing) {
        const int error = errno;
        throw LibraryFolderUnavailable(root, LibraryFolder::listingFailed(error));
    }
    root_ = root;
    const std::string prefix = folderPrefix(root);
    mountPoints_ = MountJudge::pointsBelow(root, prefix);
    frames_.push_back(Frame{listing, prefix, true});
    while (!frames_.empty()) {
        if (isCancelled_()) {
            throw CancellationError();
        }
        Frame& frame = frames_.back();
        if (frame.next == frame.entries.size() && !refill(frame)) {
            // Runs before the listing is closed because it may throw for the root; the frame is
            // then still on the stack and the destructor closes it once.
            endFolder(frame);
            ::closedir(frame.listing);
            frames_.pop_back();
            continue;
        }
        // Taken out of the frame, since visit may push another frame and invalidate this one.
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
    // Sorting puts a point before those below it: "/m/a" comes before "/m/a/b", so keeping the
    // first already covers the second.
    std::sort(unlisted.begin(), unlisted.end());
    for (const std::string& point : unlisted) {
        if (!isKept(point)) {  // not under one kept just before
            keep(point, MountJudge::shareUnavailable(point, MountJudge::nothingMountedOn(point)));
        }
    }
}

// A share that went away after it was entered may have shown only part of its files, so it is
// judged once more and, if gone, kept whole.
void FolderWalk::recheckMountPoints() {
    for (const std::string& point : entered_) {
        if (isKept(point)) {
            continue;
        }
        if (const LibraryFolder::Check now = mounts_.judgeNow(point); !now.available()) {
            keep(point, MountJudge::shareUnavailable(point, now));
        }
    }
}

// Before the file is blamed, the innermost entered share holding it is judged again. If that share
// has gone, it is kept as one place and the file is only counted; otherwise the file is recorded
// by name. A file already under a kept place needs no new judgement.
void FolderWalk::fileRefused(const QString& path, std::exception_ptr error) {
    const std::string bytes = path.toStdString();
    if (!isKept(bytes)) {
        if (const std::optional<std::string> point = enteredShareHolding(bytes)) {
            if (const LibraryFolder::Check now = mounts_.judgeNow(*point); !now.available()) {
                keep(*point, MountJudge::shareUnavailable(*point, now));
            }
        }
    }
    if (isKept(bytes)) {
        unreadable_.countFile(std::move(error));
    } else {
        unreadable_.recordFile(path, std::move(error));
    }
}

// Coverage is tested when the list is asked for, because a place can be kept after files under it
// were recorded.
UnreadableCollector::Listed FolderWalk::unreadable() const {
    return unreadable_.listed([this](const QString& path) { return isKept(path.toStdString()); });
}

// Returns false when the folder has no more entries to visit. Hidden names do not count towards
// the chunk, so an empty chunk really means the end of the listing. Names are sorted within a
// chunk, not across the whole folder.
bool FolderWalk::refill(Frame& frame) {
    frame.entries.clear();
    frame.next = 0;
    if (frame.keptWhole) {
        return false;  // a listing that broke off is not read again: it would fail again
    }
    while (frame.entries.size() < sortedChunk) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(frame.listing);
        if (!entry) {
            const int error = errno;
            // A root whose listing breaks off would read as a folder without the rest of its files, and
            // the scan would delete their rows.
            if (error != 0 && &frame == &frames_.front()) {
                throw LibraryFolderUnavailable(root_, LibraryFolder::listingFailed(error));
            }
            // Entries read before the break are still visited, but the folder is now one kept
            // place, so their own failures are dropped here and in entryFailed.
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
    std::sort(frame.entries.begin(), frame.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    statAhead(frame);
    return !frame.entries.empty();
}

// Looks up in parallel the entries whose details visit is likely to need, and stores the results
// in them. Below the minimum it does nothing and statOf makes the call when asked. Each worker
// writes to a different entry, so no lock is needed as long as the vector is not resized
// meanwhile.
void FolderWalk::statAhead(Frame& frame) {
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
            // errno belongs to the worker's thread, so it is saved in the entry for visit to
            // report later. Links are not followed.
            entry.statError = ::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
            entry.mode = info.st_mode;
            entry.size = info.st_size;
            entry.modified = info.st_mtim;
            entry.statted = true;
        },
        statParallel);
}

// Returns 0 or the errno. For an entry looked up ahead only mode, size and modification time are
// filled in; other fields of info read as zero.
int FolderWalk::statOf(int folder, const Entry& entry, struct stat& info) {
    if (entry.statted) {
        info = {};
        info.st_mode = entry.mode;
        info.st_size = entry.size;
        info.st_mtim = entry.modified;
        return entry.statError;
    }
    return ::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void FolderWalk::keep(const std::string& path, std::exception_ptr error) {
    kept_.insert(path);
    unreadable_.recordPlace(pathText(path), std::move(error));
}

void FolderWalk::keep(const std::string& path, int error) {
    keep(path, std::make_exception_ptr(NativeError::fileRead(error)));
}

// Tests each ancestor at a slash, then the path itself: for "/m/a/b.flac" it looks up "/m", "/m/a"
// and the full path. Whole components are compared, so keeping "/m/a" does not cover "/m/ab".
bool FolderWalk::isKept(const std::string& path) const {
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

// The longest match wins: with "/m/nas" and "/m/nas/usb" entered, "/m/nas/usb/x.flac" belongs to
// the second. The slash test stops "/m/nas2/x.flac" from matching "/m/nas".
std::optional<std::string> FolderWalk::enteredShareHolding(const std::string& path) const {
    std::optional<std::string> found;
    for (const std::string& point : entered_) {
        if (path.size() > point.size() && path.starts_with(point) && path[point.size()] == '/' &&
            (!found || point.size() > found->size())) {
            found = point;
        }
    }
    return found;
}

// Until some entry of the folder answers, a failure may concern the whole folder, so it is held
// back instead of being recorded.
void FolderWalk::entryFailed(Frame& frame, std::string&& path, int error) {
    if (frame.keptWhole) {
        return;
    }
    if (!frame.answered) {
        frame.failed.emplace_back(std::move(path), error);
        return;
    }
    keep(path, error);
}

void FolderWalk::entryAnswered(Frame& frame) {
    if (frame.answered) {
        return;
    }
    frame.answered = true;
    for (const auto& [path, error] : frame.failed) {
        keep(path, error);
    }
    frame.failed.clear();
}

// Decides about failures still held at the end. If three entries all failed, the folder becomes
// one kept place with the first error, or the scan stops if it is the root. Had the third
// answered, entryAnswered would have kept the other two separately.
void FolderWalk::endFolder(Frame& frame) {
    if (frame.answered || frame.failed.empty()) {
        return;
    }
    const int error = frame.failed.front().second;
    if (&frame == &frames_.front()) {
        throw LibraryFolderUnavailable(root_, LibraryFolder::entriesUnreadable(error));
    }
    keep(frame.path, error);
}

void FolderWalk::visit(Frame& frame, const Entry& entry, const CandidateHandler& onCandidate) {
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
        if (!MountJudge::mountedOnEntry(folder, name)) {
            return;  // a file or link in a bare point's place: kept at the end of the walk
        }
        // Something is mounted on this file itself, so the point counts as present and must not be
        // kept as missing at the end of the walk.
        mountPoints_.erase(path);
    }
    if (type == DT_DIR) {
        // Opened relative to the parent and without following links, so a folder replaced by a
        // link since the listing fails to open instead of leading the walk elsewhere.
        const int descriptor = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A share can go or come at any moment of the walk: its mount point is judged as opened.
        if (mountPoint) {
            const LibraryFolder::Check share =
                descriptor >= 0 ? mounts_.judge(descriptor, folder, path) : MountJudge::unopened(path, errno);
            if (!share.available()) {
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
                keep(path, MountJudge::shareUnavailable(path, share));
                return;
            }
            entered_.push_back(path);
        }
        // On success the listing owns the descriptor and closedir closes it; on failure it must be
        // closed here, after errno is saved.
        DIR* listing = descriptor >= 0 ? ::fdopendir(descriptor) : nullptr;
        if (!listing) {
            const int error = errno;
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            keep(path, error);
            return;
        }
        // One unstorable folder name makes every path below it unstorable. The folder is still
        // walked, so that its audio files are recorded as unreadable.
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
    // The type from the listing can be out of date by now, so the looked-up mode decides; empty
    // files are passed over without being recorded.
    if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
        return;
    }
    onCandidate(ScanCandidate{std::filesystem::path(std::move(path)), static_cast<qint64>(info.st_size),
                              secondsOf(info.st_mtim)});
}

}  // namespace lumeret::scanwalk
