/*
 * Checks and compares paths purely as text; isPath expects both arguments in the form normalized
 * returns.
 */
#include "catalogue/exchange/ImportedPath.h"

#include "catalogue/CatalogueValidation.h"

#include <QStringList>

namespace lumeret::ImportedPath {

QString normalized(const QString& path) {
    const auto refuse = [] {
        throw validationFailure(DiagnosticReason::invalidPath, DiagnosticArea::exchange);
    };
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0'))) {
        refuse();
    }
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& component : components) {
        if (component == QLatin1String(".") || component == QLatin1String("..")) {
            refuse();
        }
    }
    // Already in normal form, so the string is returned unchanged; "/" is the one path allowed to
    // end in a slash.
    if (!path.contains(QLatin1String("//")) && (path == QLatin1String("/") || !path.endsWith(QLatin1Char('/')))) {
        return path;
    }
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
}

bool isPath(const QString& path, const QString& root) {
    if (root == QLatin1String("/")) {
        return path != root && path.startsWith(QLatin1Char('/'));
    }
    // The size test keeps the index in range, and the slash test stops "/a/bc" from counting as
    // inside "/a/b".
    return path.size() > root.size() && path.startsWith(root) && path[root.size()] == QLatin1Char('/');
}

}  // namespace lumeret::ImportedPath
