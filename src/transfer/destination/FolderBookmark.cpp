/*
 * Stores a folder as compact JSON holding its path, device and inode, and later checks that record
 * against the file system. Both directions use the same folder test, and the stored numbers are
 * compared as text.
 */
#include "transfer/destination/FolderBookmark.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace lumeret::FolderBookmark {

namespace {

constexpr auto kind = "lumeret-folder-bookmark-v1";

std::optional<struct stat> folderInfo(const std::filesystem::path& folder) {
    struct stat info {};
    // stat follows symbolic links, so a link to a folder passes and yields the target's device and
    // inode.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return info;
}

}  // namespace

std::optional<QByteArray> create(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    if (error) return std::nullopt;
    // Drops a trailing slash: "/a/b/" has no filename part and becomes "/a/b". The root "/" has no
    // relative path and is kept.
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    const auto info = folderInfo(absolute);
    if (!info) return std::nullopt;
    QJsonObject object;
    object.insert(QStringLiteral("kind"), QString::fromLatin1(kind));
    object.insert(QStringLiteral("path"), QFile::decodeName(QByteArray(absolute.c_str())));
    // Written as strings because JSON numbers are doubles in many readers, which lose exactness
    // above 2^53.
    object.insert(QStringLiteral("device"), QString::number(uint64_t(info->st_dev)));
    object.insert(QStringLiteral("inode"), QString::number(uint64_t(info->st_ino)));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Resolution> resolve(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    if (object.value(QStringLiteral("kind")).toString() != QLatin1String(kind) || path.isEmpty()) return std::nullopt;
    const std::filesystem::path folder(QFile::encodeName(path).toStdString());
    const auto info = folderInfo(folder);
    if (!info) return std::nullopt;
    const bool same = object.value(QStringLiteral("device")).toString() == QString::number(uint64_t(info->st_dev)) &&
                      object.value(QStringLiteral("inode")).toString() == QString::number(uint64_t(info->st_ino));
    return Resolution{folder, !same};
}

}  // namespace lumeret::FolderBookmark
