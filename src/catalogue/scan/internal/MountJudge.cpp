#include "catalogue/scan/internal/MountJudge.h"

#include "catalogue/scan/internal/FileNames.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

namespace lumeret::scanwalk {

namespace {

bool hasHiddenComponent(const QString& relative) {
    for (const QString& name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (FileNames::isHidden(name.toUtf8().constData())) {
            return true;
        }
    }
    return false;
}

// Whether what was looked at lies on another mount than the folder around it; absent where the
// system numbers no mounts.
std::optional<bool> onAMountOfItsOwn(std::optional<std::uint64_t> mount, std::optional<std::uint64_t> around) {
    if (!mount || !around) {
        return std::nullopt;
    }
    return *mount != *around;
}

}  // namespace

MountJudge::MountJudge(RowsUnder holdsRowsUnder) : holdsRowsUnder_(std::move(holdsRowsUnder)) {}

std::unordered_set<std::string> MountJudge::pointsBelow(const QString& root, const std::string& prefix) {
    std::unordered_set<std::string> points;
    for (const QString& point : MountTable::current().mountPointsBelow(root)) {
        if (!hasHiddenComponent(point)) {
            points.insert(prefix + '/' + point.toStdString());
        }
    }
    return points;
}

LibraryFolder::Check MountJudge::judge(int opened, int parent, const std::string& point) const {
    const std::optional<bool> onItsOwn = onAMountOfItsOwn(MountTable::mountOf(opened), MountTable::mountOf(parent));
    const bool mounted = onItsOwn ? *onItsOwn : MountTable::current().holdsMountOn(FileNames::pathText(point));
    if (!mounted) {
        return nothingMountedOn(point);
    }
    return LibraryFolder::listed(opened, [&] { return holdsRowsUnder_ && holdsRowsUnder_(point); });
}

LibraryFolder::Check MountJudge::judgeNow(const std::string& point) const {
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

LibraryFolder::Check MountJudge::unopened(const std::string& point, int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? nothingMountedOn(point)
                                                                   : LibraryFolder::listingFailed(error);
}

LibraryFolder::Check MountJudge::nothingMountedOn(const std::string& point) {
    LibraryFolder::Check check;
    check.state = LibraryFolder::State::unmounted;
    check.mountPoint = QDir::cleanPath(FileNames::pathText(point));
    return check;
}

bool MountJudge::mountedOnEntry(int folder, const std::string& name) {
    return onAMountOfItsOwn(MountTable::mountOf(folder, name.c_str()), MountTable::mountOf(folder)).value_or(false);
}

std::exception_ptr MountJudge::shareUnavailable(const std::string& point, const LibraryFolder::Check& check) {
    return std::make_exception_ptr(
        LibraryFolderUnavailable(FileNames::pathText(point), check, LibraryFolderUnavailable::Place::inside));
}

}  // namespace lumeret::scanwalk
