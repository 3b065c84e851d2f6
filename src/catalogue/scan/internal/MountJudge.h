#pragma once
// Whether a share mounted below a library folder may be walked, for FolderWalk.
#include "catalogue/scan/LibraryFolder.h"

#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <unordered_set>

namespace lumeret::scanwalk {

// A mount point below the root is judged as the library's own folder is (LibraryFolder::listed), on
// what stands there when it is looked at: a share mounted on it that lists what it holds may be
// walked; a bare point never is (what lies on it is not the share's), nor is a share that lists
// nothing while the catalogue holds rows under it; nothing at the path, or a file or link in its
// place, is a bare point. Paths are the walk's: bytes, without a final slash.
class MountJudge {
public:
    // Whether the catalogue holds rows of the library under a folder.
    using RowsUnder = std::function<bool(const std::string& folder)>;

    explicit MountJudge(RowsUnder holdsRowsUnder);

    // The mount points below root (one fstab names, or one mounted now) as paths below `prefix`, root's
    // path without its final slash; none below a hidden folder, where the walk never goes.
    static std::unordered_set<std::string> pointsBelow(const QString& root, const std::string& prefix);

    // The mount point open as `opened`, listed in the folder open as `parent`: something must be mounted
    // on it (it opened as the root of a mount of its own; where the system numbers no mounts, the mount
    // table as it is now tells), and what is mounted must list what the catalogue holds there.
    LibraryFolder::Check judge(int opened, int parent, const std::string& point) const;
    // The same, looked up afresh.
    LibraryFolder::Check judgeNow(const std::string& point) const;
    // A mount point that did not open as a folder: nothing at the path, or a file or link in its place,
    // is a bare point; a share that answers with an error cannot be read.
    static LibraryFolder::Check unopened(const std::string& point, int error);
    static LibraryFolder::Check nothingMountedOn(const std::string& point);
    // Whether something is mounted on the entry itself: a single file mounted by hand is catalogued as
    // any other file.
    static bool mountedOnEntry(int folder, const std::string& name);
    // The error that names a share the scan keeps instead of reading.
    static std::exception_ptr shareUnavailable(const std::string& point, const LibraryFolder::Check& check);

private:
    RowsUnder holdsRowsUnder_;
};

}  // namespace lumeret::scanwalk
