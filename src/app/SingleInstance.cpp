#include "app/SingleInstance.h"

#include "app/LaunchRefusal.h"
#include "platform/UserAccount.h"
#include "platform/text/Quoting.h"
#include "platform/ui/AlertPresenter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {

namespace {

constexpr qint64 requestLimit = 64;
// A socket path fits in far less; the lock file holds nothing else.
constexpr qint64 announcementLimit = 4096;
const QByteArray activateRequest = QByteArrayLiteral("activate\n");
const QByteArray activatedAnswer = QByteArrayLiteral("ok\n");

// The user's runtime folder; without one, a private folder of ours in the temporary folder, used only
// when it is a real folder of this user that nobody else may enter. Empty when there is none.
QString runtimeFolder() {
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!given.isEmpty() && QFileInfo(given).isDir()) return given;
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/lumeret-runtime-" + QByteArray::number(::getuid());
    ::mkdir(own.constData(), S_IRWXU);
    struct stat info {};
    if (::lstat(own.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return {};
    }
    return QFile::decodeName(own);
}

// Named after the lock file, which exists while the data folder may not yet.
QString socketPathFor(const QString& lockPath) {
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty()) return {};
    const QString lock = QFileInfo(lockPath).canonicalFilePath();
    const QByteArray key = QCryptographicHash::hash(lock.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(runtime).filePath(QStringLiteral("lumeret-") + QString::fromLatin1(key) + QStringLiteral(".socket"));
}

void writeLine(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Why the lock file could not be opened for reading and writing (`error`), and what to do. A file that
// opens only for reading could still be locked, but the first start could not announce its socket
// there, so a later start would not find it: that file is in the way too.
QString lockProblem(const QString& lockPath, int error) {
    const QString lock = quotedName(lockPath);
    const QString again = QStringLiteral(", then open Lumeret again.");
    if (error == EROFS) {
        return QStringLiteral("Its lock file ") + lock +
               QStringLiteral(" cannot be written: it is on a read-only file system. Remount that file system read-write") + again;
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return QStringLiteral("Its lock file ") + lock + QStringLiteral(" is a folder, not a file. Move that folder elsewhere") + again;
        }
        if (S_ISLNK(info.st_mode)) {
            return QStringLiteral("Its lock file ") + lock + QStringLiteral(" is a symbolic link, not a file. Remove the link with ") +
                   quotedCommand(QStringLiteral("rm"), lockPath) + again;
        }
        if (!S_ISREG(info.st_mode)) {
            return QStringLiteral("Its lock file ") + lock + QStringLiteral(" is not a file. Move it elsewhere") + again;
        }
        // Left by a run as that user (sudo): theirs to remove, and only once no such run is left.
        if (info.st_uid != ::geteuid()) {
            return QStringLiteral("Its lock file ") + lock + QStringLiteral(" belongs to another user (") + UserAccount::name(info.st_uid) +
                   QStringLiteral("). Quit any Lumeret that runs as that user, remove the file with ") +
                   quotedCommand(QStringLiteral("sudo rm"), lockPath) + again;
        }
        if (error == EACCES || error == EPERM) {
            return QStringLiteral("Your user may not read and write its lock file ") + lock +
                   QStringLiteral(". Give it that access with ") + quotedCommand(QStringLiteral("chmod u+rw"), lockPath) + again;
        }
        return QStringLiteral("Its lock file ") + lock + QStringLiteral(" cannot be opened: ") +
               QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(". Mend that") + again;
    }
    // Not there: the nearest folder above it that exists is where it cannot be made.
    const LaunchRefusal::FolderPlace above(LaunchRefusal::FolderPlace::nearestExisting(QFileInfo(lockPath).absolutePath()));
    const QString made = QStringLiteral("Its lock file ") + lock + QStringLiteral(" cannot be made because ");
    if (!above.isFolder()) {
        return made + quotedName(above.path()) + QStringLiteral(" is ") + above.whatItIs() + QStringLiteral(". ") + above.whatToDo() + again;
    }
    if (::faccessat(AT_FDCWD, QFile::encodeName(above.path()).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int refused = errno;
        if (refused == EROFS) {
            return made + above.named() + QStringLiteral(" is on a read-only file system. Remount that file system read-write") + again;
        }
        if (above.owner() != ::geteuid()) {
            return made + QStringLiteral("your user may not write in ") + above.named() +
                   QStringLiteral(", which belongs to another user (") + UserAccount::name(above.owner()) +
                   QStringLiteral("). Give your user write access to it") + again;
        }
        return made + QStringLiteral("your user may not write in ") + above.named() +
               QStringLiteral(". Give your user write access to it with ") + quotedCommand(QStringLiteral("chmod u+wx"), above.folder()) + again;
    }
    return QStringLiteral("Its lock file ") + lock + QStringLiteral(" cannot be made: ") +
           QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(". Mend that") + again;
}

// Why the lock file, open, could not be locked (`error`), and what to do. Only EWOULDBLOCK says that
// another start holds it; a file system without locks (a network home without a lock service) answers
// the same to every start, so no start could ever run there.
QString unlockableProblem(const QString& lockPath, int error) {
    const QString lock = quotedName(lockPath);
    if (error == ENOLCK || error == ENOSYS || error == EOPNOTSUPP) {
        return QStringLiteral("Its lock file ") + lock + QStringLiteral(" cannot be locked: the file system of ") +
               quotedName(QFileInfo(lockPath).absolutePath()) +
               QStringLiteral(" does not support file locks. Keep Lumeret's data folder on a local disk, or set XDG_DATA_HOME "
                              "to a folder on one, then open Lumeret again.");
    }
    return QStringLiteral("Its lock file ") + lock + QStringLiteral(" cannot be locked: ") + QString::fromLocal8Bit(std::strerror(error)) +
           QStringLiteral(". Mend that, then open Lumeret again.");
}

const QString refusalTitle = QStringLiteral("Lumeret cannot tell whether it is already running");

}  // namespace

// Lives on the guard's thread: accepts later starts, answers their request, and drops a connection
// that says nothing in time, so nobody can hold the socket busy.
class SingleInstanceListener : public QObject {
public:
    explicit SingleInstanceListener(std::function<void()> activated) : activated_(std::move(activated)) {}

    bool listen(const QString& path) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        // Whatever socket is there belongs to a run that ended without removing it: the lock is ours.
        QLocalServer::removeServer(path);
        if (!server_->listen(path)) {
            writeLine(QStringLiteral("Lumeret: a second start cannot reach this one: ") + server_->errorString());
            return false;
        }
        connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
        return true;
    }

    // On the guard's thread: closes the socket and every connection.
    void stop() {
        delete server_;
        server_ = nullptr;
    }

private:
    void accept() {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QTimer::singleShot(SingleInstance::idleLimitMilliseconds, peer, [peer] { peer->abort(); });
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > requestLimit) peer->abort();
                    return;
                }
                if (peer->readLine(requestLimit) == activateRequest) {
                    activated_();
                    peer->write(activatedAnswer);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    }

    std::function<void()> activated_;
    QLocalServer* server_ = nullptr;
};

SingleInstance::SingleInstance(const QString& dataFolder) {
    if (dataFolder.isEmpty()) {
        refusal_ = QStringLiteral("It has no folder for its data. Set HOME to your home folder, then open Lumeret again.");
        return;
    }
    // Not in the data folder: an earlier installation's folder may still be moved into its place, and
    // the move must run under the lock. Nothing goes into that earlier folder either, as it is not ours
    // until moved.
    const QString supportRoot = QFileInfo(QDir::cleanPath(dataFolder)).absolutePath();
    lockPath_ = QDir(supportRoot).filePath(lockFileName);
    // Where the support root cannot be made, the open says why.
    QDir().mkpath(supportRoot);
    const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        refusal_ = lockProblem(lockPath_, error);
        return;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        // Held by another start, which is asked to come forward.
        if (error != EWOULDBLOCK) refusal_ = unlockableProblem(lockPath_, error);
        return;
    }
    lock_ = fd;
    // What an earlier run announced is gone with it.
    if (::ftruncate(fd, 0) != 0) return;
    const QString socket = socketPathFor(lockPath_);
    if (socket.isEmpty()) return;

    thread_ = new QThread(this);
    // The request is answered at once; the window comes forward when the main thread is free. A
    // request still queued when the guard goes is dropped with it.
    listener_ = new SingleInstanceListener([this] {
        QMetaObject::invokeMethod(
            this, [this] {
                if (onActivate) onActivate();
            },
            Qt::QueuedConnection);
    });
    listener_->moveToThread(thread_);
    thread_->start();
    bool listening = false;
    QMetaObject::invokeMethod(listener_, [&] { listening = listener_->listen(socket); }, Qt::BlockingQueuedConnection);
    if (listening) {
        const QByteArray announcement = QFile::encodeName(socket) + '\n';
        if (::pwrite(fd, announcement.constData(), size_t(announcement.size()), 0) != announcement.size()) {
            ::ftruncate(fd, 0);
        }
    }
}

SingleInstance::~SingleInstance() {
    if (thread_) {
        QMetaObject::invokeMethod(listener_, [listener = listener_] { listener->stop(); }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete listener_;
    }
    if (lock_ >= 0) ::close(lock_);
}

QString SingleInstance::announcedSocket() const {
    if (lockPath_.isEmpty()) return {};
    const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    QByteArray bytes(announcementLimit, '\0');
    const ssize_t count = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    ::close(fd);
    bytes.resize(count > 0 ? qsizetype(count) : 0);
    // Only a whole line: the first start may be writing it.
    const qsizetype end = bytes.indexOf('\n');
    return end > 0 ? QFile::decodeName(bytes.left(end)) : QString();
}

bool SingleInstance::activatePrimary(int timeoutMilliseconds) const {
    QElapsedTimer elapsed;
    elapsed.start();
    const auto left = [&] { return int(std::max<qint64>(0, timeoutMilliseconds - elapsed.elapsed())); };
    while (left() > 0) {
        const QString socketPath = announcedSocket();
        QLocalSocket socket;
        if (!socketPath.isEmpty()) socket.connectToServer(socketPath);
        if (socketPath.isEmpty() || !socket.waitForConnected(std::min(500, left()))) {
            // The first start may hold the lock but not listen yet.
            QThread::msleep(std::min(100, left()));
            continue;
        }
        socket.write(activateRequest);
        if (!socket.waitForBytesWritten(left())) return false;
        while (!socket.canReadLine()) {
            if (left() <= 0 || !socket.waitForReadyRead(left())) return false;
        }
        return socket.readLine(requestLimit) == activatedAnswer;
    }
    return false;
}

int SingleInstance::deferToPrimary(bool alertUser, int timeoutMilliseconds) const {
    if (activatePrimary(timeoutMilliseconds)) {
        writeLine(QStringLiteral("Lumeret is already running; its window was brought to the front."));
        return 0;
    }
    writeLine(QStringLiteral("Lumeret is already running but did not answer. Quit it, then open Lumeret again."));
    if (alertUser) {
        AlertRequest alert;
        alert.messageText = QStringLiteral("Lumeret is already running but did not answer");
        alert.informativeText = QStringLiteral(
            "Quit it, then open Lumeret again. If it does not quit, end it in your desktop's system monitor.");
        alert.buttons = {QStringLiteral("OK")};
        alert.style = AlertStyle::warning;
        AlertPresenter::shared().runModal(alert);
    }
    return 1;
}

int SingleInstance::reportRefusal(bool alertUser) const {
    writeLine(refusalTitle + QStringLiteral(". ") + refusal_);
    if (alertUser) {
        AlertRequest alert;
        alert.messageText = refusalTitle;
        alert.informativeText = refusal_;
        alert.buttons = {QStringLiteral("OK")};
        alert.style = AlertStyle::warning;
        AlertPresenter::shared().runModal(alert);
    }
    return 1;
}

}  // namespace lumeret
