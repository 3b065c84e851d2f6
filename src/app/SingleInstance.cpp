#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeret {

namespace {

constexpr qint64 requestLimit = 64;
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

QString basePathFor(const QString& dataFolder) {
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty()) return {};
    QString folder = QFileInfo(dataFolder).canonicalFilePath();
    if (folder.isEmpty()) folder = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    const QByteArray key = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(runtime).filePath(QStringLiteral("lumeret-") + QString::fromLatin1(key));
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder) : base_(basePathFor(dataFolder)) {
    if (base_.isEmpty()) return;
    const int fd = ::open(QFile::encodeName(base_ + QStringLiteral(".lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        primary_ = false;
        return;
    }
    lock_ = fd;
    const QString socket = base_ + QStringLiteral(".socket");
    // Whatever socket is there belongs to a run that ended without removing it: the lock is ours.
    QLocalServer::removeServer(socket);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket)) {
        qWarning().noquote() << "Lumeret: a second start cannot reach this one:" << server_->errorString();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { answer(); });
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lock_ >= 0) ::close(lock_);
}

void SingleInstance::answer() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > requestLimit) peer->abort();
                return;
            }
            if (peer->readLine(requestLimit) == activateRequest) {
                if (onActivate) onActivate();
                peer->write(activatedAnswer);
                peer->flush();
            }
            peer->disconnectFromServer();
        });
    }
}

bool SingleInstance::activatePrimary(int timeoutMilliseconds) const {
    QElapsedTimer elapsed;
    elapsed.start();
    const QString socketPath = base_ + QStringLiteral(".socket");
    while (elapsed.elapsed() < timeoutMilliseconds) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(500)) {
            // The first start may hold the lock but not listen yet.
            QThread::msleep(100);
            continue;
        }
        socket.write(activateRequest);
        if (!socket.waitForBytesWritten(1000)) return false;
        while (!socket.canReadLine()) {
            const qint64 left = timeoutMilliseconds - elapsed.elapsed();
            if (left <= 0 || !socket.waitForReadyRead(int(left))) return false;
        }
        return socket.readLine(requestLimit) == activatedAnswer;
    }
    return false;
}

}  // namespace lumeret
