/*
 * Builds one icon from the PNG files in the theme's size folders, adding each at the size its
 * folder name gives.
 */
#include "platform/ui/AppIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace lumeret {

QIcon AppIcon::icon(const BundleInfo& bundle) {
    // The back reference wants both numbers equal: "48x48" matches and captures 48, while "48x32"
    // and "scalable" are passed over.
    static const QRegularExpression sizeFolder(QStringLiteral("^([1-9][0-9]*)x\\1$"));
    const QDir theme(bundle.iconThemeDirectory());
    const QString file = QStringLiteral("apps/") + BundleInfo::applicationId + QStringLiteral(".png");
    QIcon icon;
    for (const QString& folder : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = sizeFolder.match(folder);
        const QString path = theme.filePath(folder + QLatin1Char('/') + file);
        if (match.hasMatch() && QFileInfo(path).isFile()) {
            const int size = match.captured(1).toInt();
            icon.addFile(path, QSize(size, size));
        }
    }
    return icon;
}

}  // namespace lumeret
