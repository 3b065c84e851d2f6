/*
 * Works out where the data or cache folder belongs and creates it on request. location() only
 * computes the path, from a data root or from Qt's per-user locations. directory() turns an empty
 * path into an ENOENT error and hands any other to makePath, which creates the levels one at a
 * time.
 */
#include "platform/Storage.h"

#include "platform/NativeError.h"
#include "platform/RuntimeProfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace lumeret {

namespace {

// Creates the folder and its missing parents, keeping the errno of the step that failed.
void makePath(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString partial;
    const QStringList parts = clean.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // "/a/b" splits into "", "a" and "b", so partial becomes "" (skipped), "/a" and then
        // "/a/b".
        partial += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (partial.isEmpty()) {
            continue;
        }
        const QByteArray encoded = QFile::encodeName(partial);
        if (::mkdir(encoded.constData(), 0777) == 0) {
            continue;
        }
        // Saved first because stat may overwrite errno. An existing name is accepted only if it is
        // a folder or a link to one, which also covers another process creating it at the same
        // moment.
        const int error = errno;
        struct stat existing {};
        if (error == EEXIST && ::stat(encoded.constData(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
            continue;
        }
        throw NativeError::fileWrite(error, QStringLiteral("Could not create the folder %1.").arg(partial));
    }
}

}  // namespace

QString Storage::directory(Directory kind) {
    return directory(kind, RuntimeProfile::dataRoot());
}

QString Storage::location(Directory kind, const std::optional<QString>& dataRoot) {
    if (dataRoot) {
        return QDir(*dataRoot).filePath(kind == Directory::applicationSupport ? QStringLiteral("Application Support")
                                                                              : QStringLiteral("Caches"));
    }
    const QString base = QStandardPaths::writableLocation(
        kind == Directory::applicationSupport ? QStandardPaths::GenericDataLocation : QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("Lumeret"));
}

QString Storage::directory(Directory kind, const std::optional<QString>& dataRoot) {
    const QString result = location(kind, dataRoot);
    if (result.isEmpty()) {
        throw NativeError::fileWrite(ENOENT, QStringLiteral("There is no per-user folder for the application's data."));
    }
    makePath(result);
    return result;
}

}  // namespace lumeret
