#include "platform/MountTable.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace lumeret {

namespace {

// Both tables write a space, tab, newline or backslash in a path as a backslash and three octal digits.
QString decoded(const QByteArray& field) {
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto octal = [&](qsizetype at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            bytes.append(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            bytes.append(field[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

QByteArray contents(const char* path) {
    QFile file(QString::fromUtf8(path));
    // /proc files report no size: read to the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path with its symbolic links resolved, as far up as it exists; cleaned (no trailing slash) otherwise.
QString resolved(const QString& path) {
    QString existing = QDir::cleanPath(path);
    QString rest;
    while (!existing.isEmpty()) {
        char buffer[PATH_MAX];
        if (::realpath(existing.toUtf8().constData(), buffer)) {
            return QDir::cleanPath(QString::fromUtf8(buffer) + rest);
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            break;
        }
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    return QDir::cleanPath(path);
}

// The folders above the path resolved, its last component as written: a link standing at a mount point
// is not followed away from it.
QString resolvedAbove(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || clean == QLatin1String("/")) {
        return clean;
    }
    const QString above = resolved(slash == 0 ? QStringLiteral("/") : clean.left(slash));
    return (above == QLatin1String("/") ? QString() : above) + clean.mid(slash);
}

bool holds(const QString& mountPoint, const QString& path) {
    return mountPoint == QLatin1String("/") || path == mountPoint ||
           (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

}  // namespace

QStringList MountTable::fstabMountPoints(const QByteArray& text) {
    QStringList points;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || fields[0].isEmpty() || fields[0].startsWith('#')) {
            continue;
        }
        if (!fields[1].startsWith('/')) {
            continue;  // no mount point: "none" or "swap" of a swap area
        }
        points.append(QDir::cleanPath(decoded(fields[1])));
    }
    return points;
}

QStringList MountTable::mountedPoints(const QByteArray& text) {
    QStringList points;
    for (const QByteArray& line : text.split('\n')) {
        // "36 35 98:0 /root /mount/point options ... - type source options"
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4].startsWith('/')) {
            points.append(decoded(fields[4]));
        }
    }
    return points;
}

MountTable::MountTable(QStringList configured, QStringList mounted)
    : configured_(std::move(configured)), mounted_(std::move(mounted)) {}

MountTable MountTable::current() {
    return MountTable(fstabMountPoints(contents(fstabPath)), mountedPoints(contents(mountInfoPath)));
}

std::optional<QString> MountTable::unmountedMountPoint(const QString& path) const {
    // Every real mount table lists the root; one that does not was not read, and fstab's "/" would
    // otherwise hold every path.
    if (!mounted_.contains(QStringLiteral("/"))) {
        return std::nullopt;
    }
    const QString target = resolved(path);
    qsizetype deepestMount = 0;
    for (const QString& mounted : mounted_) {
        if (holds(mounted, target)) {
            deepestMount = std::max(deepestMount, mounted.size());
        }
    }
    std::optional<QString> outermost;
    for (const QString& entry : configured_) {
        const QString point = resolved(entry);
        if (point.size() > deepestMount && holds(point, target) && (!outermost || point.size() < outermost->size())) {
            outermost = point;
        }
    }
    return outermost;
}

QStringList MountTable::mountPointsBelow(const QString& path) const {
    const QString target = resolved(path);
    const qsizetype start = target == QLatin1String("/") ? 1 : target.size() + 1;
    QStringList points;
    const auto add = [&](const QString& point) {
        if (point != target && holds(target, point) && !points.contains(point.mid(start))) {
            points.append(point.mid(start));
        }
    };
    for (const QString& entry : configured_) {
        add(resolvedAbove(entry));
    }
    for (const QString& mounted : mounted_) {
        add(mounted);
    }
    return points;
}

bool MountTable::holdsMountOn(const QString& point) const { return mounted_.contains(resolvedAbove(point)); }

std::optional<std::uint64_t> MountTable::mountOf(int descriptor) {
    struct statx info {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 || (info.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return info.stx_mnt_id;
}

std::optional<std::uint64_t> MountTable::mountOf(int folder, const char* name) {
    struct statx info {};
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return info.stx_mnt_id;
}

}  // namespace lumeret
