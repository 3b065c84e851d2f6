/*
 * Asks the desktop's file manager over D-Bus to select files and falls back to opening a folder. A
 * reveal first tries the replacement handler, then the bus call, and opens the folder of the first
 * path if the bus is unusable or the reply is an error. The handler and the route are process-wide
 * state, read anew at each step, so a route replaced while a call is pending also decides how its
 * fallback opens.
 */
#include "platform/ui/FileViewer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace lumeret {

namespace {

std::function<void(const QStringList&)>& handler() {
    static std::function<void(const QStringList&)> instance;
    return instance;
}

FileViewer::Route& route() {
    static FileViewer::Route instance;
    return instance;
}

void openFolder(const QStringList& filePaths, const std::function<void()>& unanswered) {
    const QUrl folder = FileViewer::fallbackFolder(filePaths);
    if (!folder.isValid()) {
        return;
    }
    const bool opened = route().openFolder ? route().openFolder(folder) : QDesktopServices::openUrl(folder);
    if (!opened && unanswered) {
        unanswered();
    }
}

}  // namespace

QStringList FileViewer::itemUris(const QStringList& filePaths) {
    QStringList uris;
    for (const QString& filePath : filePaths) {
        uris << QUrl::fromLocalFile(QFileInfo(filePath).absoluteFilePath()).toString(QUrl::FullyEncoded);
    }
    return uris;
}

QUrl FileViewer::fallbackFolder(const QStringList& filePaths) {
    if (filePaths.isEmpty() || filePaths.constFirst().isEmpty()) {
        return {};
    }
    return QUrl::fromLocalFile(QFileInfo(filePaths.constFirst()).absolutePath());
}

void FileViewer::reveal(const QStringList& filePaths, std::function<void()> unanswered) {
    if (filePaths.isEmpty()) {
        return;
    }
    if (handler()) {
        handler()(filePaths);
        return;
    }
    QDBusConnection bus = route().bus.value_or(QDBusConnection::sessionBus());
    // The watcher below needs the application object as its parent. On this path `unanswered` may
    // run before reveal returns; after a bus call it runs only once the reply is in.
    if (!bus.isConnected() || !QCoreApplication::instance()) {
        openFolder(filePaths, unanswered);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("ShowItems"));
    call << itemUris(filePaths) << QString();
    // Asynchronous: a file manager that is slow to start must not hold up the window. No file manager
    // on the bus (nothing owns or can start the name) answers with an error, and the folder opens.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    // The lambda owns copies of the paths and the callback, because reveal has returned by the
    // time the reply is handled.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [filePaths, unanswered = std::move(unanswered)](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            openFolder(filePaths, unanswered);
        }
        // Deletion is deferred because the watcher is still emitting the signal that runs this
        // lambda.
        w->deleteLater();
    });
}

void FileViewer::setRouteForTesting(Route replacement) { route() = std::move(replacement); }

void FileViewer::setHandlerForTesting(std::function<void(const QStringList&)> replacement) {
    handler() = std::move(replacement);
}

}  // namespace lumeret
