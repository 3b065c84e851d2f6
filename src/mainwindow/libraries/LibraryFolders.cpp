/*
 * Sorts candidate paths into acceptable and refused folders and words the first refusal worth
 * showing. Paths are made absolute and cleaned before they are compared with the libraries as
 * text, and every input path yields one result, in order.
 */
#include "mainwindow/libraries/LibraryFolders.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace lumeret::LibraryFolders {

namespace {

QString cleaned(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Expects a cleaned path. The added slash keeps "/Sounds2" from counting as inside "/Sounds"; a
// root of "/" already ends in one. The folder itself is not inside.
bool isInside(const QString& path, const QString& folder) {
    const QString root = cleaned(folder);
    return path != root && path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

}  // namespace

std::vector<Checked> check(const QStringList& paths, const std::vector<LibraryRoot>& libraries) {
    std::vector<Checked> result;
    for (const QString& raw : paths) {
        Checked item;
        item.path = cleaned(raw);
        const QFileInfo info(item.path);
        if (!info.isDir()) {
            item.verdict = Verdict::notFolder;
        } else if (::access(item.path.toUtf8().constData(), R_OK | X_OK) != 0) {
            item.verdict = Verdict::unreadable;
        } else {
            for (const LibraryRoot& library : libraries) {
                if (isInside(item.path, library.path)) {
                    item.verdict = Verdict::insideLibrary;
                    item.libraryName = library.name;
                    break;
                }
            }
        }
        result.push_back(item);
    }
    return result;
}

// Later refusals stay untold, and a path that is no folder is passed over silently.
QString refusalText(const std::vector<Checked>& checked) {
    for (const Checked& item : checked) {
        const QString name = QFileInfo(item.path).fileName();
        if (item.verdict == Verdict::unreadable) {
            return name + QStringLiteral(" could not be read; check its permissions");
        }
        if (item.verdict == Verdict::insideLibrary) {
            return name + QStringLiteral(" is already part of the library ") + item.libraryName;
        }
    }
    return {};
}

}  // namespace lumeret::LibraryFolders
