#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace lumeret {

// The system's two mount tables: the mount points /etc/fstab names (where a drive or network share
// belongs) and the ones /proc/self/mountinfo lists (what this process sees mounted now). A mount
// point with nothing mounted on it stays behind as an ordinary, usually empty folder; only these
// tables tell it apart from a folder that is meant to be empty.
class MountTable {
public:
    static inline const char* const fstabPath = "/etc/fstab";
    static inline const char* const mountInfoPath = "/proc/self/mountinfo";

    // The mount points of fstab text, with their octal escapes (\040 for a space) decoded. Comments and
    // entries without a mount point (swap areas: "none" or "swap") are left out.
    static QStringList fstabMountPoints(const QByteArray& text);
    // The mount points of mountinfo text, decoded the same way.
    static QStringList mountedPoints(const QByteArray& text);

    MountTable(QStringList configured, QStringList mounted);
    // Both tables as they are now; a table that cannot be read counts as empty.
    static MountTable current();

    // The outermost mount point fstab names at or above `path` that lies below the deepest mount
    // holding `path`: `path` then belongs on a file system that is not mounted. Absent when nothing is
    // missing, and whenever the mounted table does not list "/" (unreadable or empty, as without
    // /proc in a chroot or sandbox): that tells nothing of what is mounted. `path` is absolute;
    // symbolic links and trailing slashes are resolved where the path (or a folder above it) exists, in
    // the fstab entries as well.
    std::optional<QString> unmountedMountPoint(const QString& path) const;
    // The mount points strictly below `path`, relative to it ("Recordings/NAS"): those fstab names,
    // mounted or not, and those mounted now whatever mounted them (by hand, a script, the desktop). The
    // folders above a point are resolved as `path` is; the point itself never is, so a bare point
    // replaced by a symbolic link is still the point. Whether something is mounted on one can change at
    // any moment: it is judged on what stands there when it is reached (mountOf).
    QStringList mountPointsBelow(const QString& path) const;
    // Whether the mounted table lists something mounted on `point` (resolved as above): what decides
    // where the system numbers no mounts.
    bool holdsMountOn(const QString& point) const;

    // The mount that the folder open as `descriptor` lies on, as the kernel numbers mounts. A folder with
    // something mounted on it opens as that mount's root, on another mount than the folder listing it;
    // the bare mount point lies on the same one. Judged on what was opened, so a share that goes or
    // comes between a look at the tables and the open cannot mislead it. Absent where the system does
    // not tell (Linux before 5.8).
    static std::optional<std::uint64_t> mountOf(int descriptor);
    // The same for the entry `name` of the folder open as `folder`, never following a link: a file or
    // link standing on a bare point lies on its folder's mount.
    static std::optional<std::uint64_t> mountOf(int folder, const char* name);

private:
    QStringList configured_;
    QStringList mounted_;
};

}  // namespace lumeret
