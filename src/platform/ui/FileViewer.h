#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace lumeret {

// Shows files in the desktop's file manager: the freedesktop FileManager1 "ShowItems" call selects
// them; where no file manager answers it on the session bus, the folder of the first file is opened
// instead; where nothing opens that either, `unanswered` is called (on the main thread).
class FileViewer {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString path = QStringLiteral("/org/freedesktop/FileManager1");

    static void reveal(const QString& filePath, std::function<void()> unanswered = {}) {
        reveal(QStringList{filePath}, std::move(unanswered));
    }
    static void reveal(const QStringList& filePaths, std::function<void()> unanswered = {});

    // The file URLs handed to ShowItems, in order.
    static QStringList itemUris(const QStringList& filePaths);
    // The folder opened when the file manager cannot select: that of the first path.
    static QUrl fallbackFolder(const QStringList& filePaths);

    // Where a reveal goes: the bus asked for a file manager (the session bus when unset) and what
    // opens a folder (the desktop's handler of folder URLs when unset), answering whether it could.
    struct Route {
        std::optional<QDBusConnection> bus;
        std::function<bool(const QUrl&)> openFolder;
    };
    // Tests point the real route at a private bus and record the folders; an empty route restores it.
    static void setRouteForTesting(Route route);
    // Tests receive the paths instead, so nothing opens; an empty handler restores the real route.
    static void setHandlerForTesting(std::function<void(const QStringList&)> handler);
};

}  // namespace lumeret
