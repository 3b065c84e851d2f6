#pragma once
// The walk of a library folder, used by LibraryIndexer.
#include "catalogue/scan/ScanCandidateStore.h"
#include "catalogue/scan/internal/MountJudge.h"
#include "catalogue/scan/internal/UnreadableCollector.h"

#include <QString>

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lumeret::scanwalk {

// Walks a library folder depth first, never following a symbolic link below the root and skipping
// hidden items. A folder's entries are visited in name order, up to `sortedChunk` at a time: files
// then reach the catalogue in path order, which keeps each batch's writes on few index pages. Audio
// files whose path is not UTF-8 go to the unreadable list: the catalogue could only store them changed.
// What the walk could not see whole is kept (keptPlaces) and named once in the unreadable list: a
// sub-folder that cannot be opened, whose listing breaks off, or that lists entries none of which can
// be looked up (listed but not entered); an entry whose properties cannot be read; and a mount point
// below the root (one fstab names, or one mounted when the walk starts) that the walk does not list.
// Each mount point is judged by the MountJudge when the walk reaches it; one it may not walk is kept,
// and so is one it never reached (nothing stood at the path, or a file or link did). A share walked is
// judged again when one of its files cannot be read and after the batches (recheckMountPoints). A root
// that cannot be listed, or none of whose entries can be looked up, ends the walk with
// LibraryFolderUnavailable.
class FolderWalk {
public:
    using CandidateHandler = std::function<void(ScanCandidate&&)>;
    static constexpr size_t sortedChunk = 65536;
    // A chunk with at least this many files to stat has them statted side by side, then visited in order.
    static constexpr size_t parallelStatMinimum = 256;
    static constexpr int statParallel = 8;

    using RowsUnder = MountJudge::RowsUnder;

    FolderWalk(UnreadableCollector& unreadable, std::function<bool()> isCancelled, RowsUnder holdsRowsUnder = {});
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // What every path the walk of root gives begins with, before a slash: "/x/" and "/" must not give
    // doubled slashes.
    static std::string folderPrefix(const QString& root);

    void run(const QString& root, const CandidateHandler& onCandidate);

    // After the batches, as for the root: a share the walk listed is kept when it is not there now. It
    // went, or emptied, while its files were read.
    void recheckMountPoints();

    // A file found by the walk that the file system did not give when it was read. Under a share that
    // is not there now, the share is named, not its files one by one.
    void fileRefused(const QString& path, std::exception_ptr error);

    // What the scan could not read, places first: a file under a kept place is not listed on its own.
    UnreadableCollector::Listed unreadable() const;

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
    bool refill(Frame& frame);
    // The entries visit would stat (of unknown type, or regular with an audio extension), statted on the
    // shared workers; nothing is recorded here, so the visit keeps its order.
    void statAhead(Frame& frame);
    // fstatat, or what statAhead found.
    static int statOf(int folder, const Entry& entry, struct stat& info);

    // Kept, and named in the unreadable list.
    void keep(const std::string& path, std::exception_ptr error);
    void keep(const std::string& path, int error);
    // Whether a kept place is the path or a folder above it.
    bool isKept(const std::string& path) const;

    // The deepest share the walk listed that holds the path.
    std::optional<std::string> enteredShareHolding(const std::string& path) const;

    // An entry that could not be looked up.
    void entryFailed(Frame& frame, std::string&& path, int error);
    void entryAnswered(Frame& frame);
    // At the end of a folder's listing: entries listed and none looked up, as a folder of mode 644 gives.
    void endFolder(Frame& frame);

    void visit(Frame& frame, const Entry& entry, const CandidateHandler& onCandidate);

    UnreadableCollector& unreadable_;
    std::function<bool()> isCancelled_;
    MountJudge mounts_;
    QString root_;
    std::vector<Frame> frames_;
    std::unordered_set<std::string> kept_;
    // The walk's paths of the mount points below the root, and those it listed.
    std::unordered_set<std::string> mountPoints_;
    std::vector<std::string> entered_;
};

}  // namespace lumeret::scanwalk
