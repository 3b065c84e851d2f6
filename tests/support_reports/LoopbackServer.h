/*
 * Gives tests an HTTP peer inside their own process, along with the loop that keeps it running. A
 * connection's bytes are gathered until headers and body are complete, then the request is
 * recorded, passed to the handler and answered after an optional delay. Server and client share
 * the test's event loop, so nothing moves unless events are processed, which is what waitFor does.
 */
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace lumeret::testing {

// A tiny HTTP/1.1 server on 127.0.0.1 at a random port: records each request and answers it with the
// reply its handler makes. One request per connection.
class LoopbackServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        // A repeated header keeps only its last value, since insert replaces an existing key.
        QMap<QByteArray, QByteArray> headers;  // names lower-cased
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Time between handling the request and writing the reply; the request is already recorded
        // while it passes.
        int delayMs = 0;
    };
    using Handler = std::function<Reply(const Request&)>;

    LoopbackServer() {
        // Port 0 lets the system choose a free one, so parallel test runs do not collide.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/api/").arg(port()); }
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    // Growing the list can move its elements, so do not keep a reference to one while more
    // requests may arrive.
    const std::vector<Request>& requests() const { return requests_; }

    static Reply json(int status, const QByteArray& body) {
        return Reply{status, {{"Content-Type", "application/json"}}, body, 0};
    }

private:
    void accept(QTcpSocket* socket) {
        // Shared with the read callback so the bytes outlive this call; a request may arrive in
        // several pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // The headers are not complete yet; the next readyRead tries again with more data.
            if (end < 0) return;
            Request request;
            // Splitting at \n leaves a \r on each line, which the trimming below removes.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype index = 1; index < lines.size(); ++index) {
                const qsizetype colon = lines[index].indexOf(':');
                if (colon > 0) request.headers.insert(lines[index].left(colon).trimmed().toLower(), lines[index].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            // The 4 is the blank-line separator. With headers ending at 100 and a length of 50,
            // nothing is handled until 154 bytes are in.
            if (buffer->size() - end - 4 < length) return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            // Recorded before the handler runs and before any delay, so a test can see an upload
            // whose answer is still pending.
            requests_.push_back(request);
            const Reply reply = handler_ ? handler_(request) : Reply{};
            QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
            bool hasLength = false;
            for (const auto& [name, value] : reply.headers) {
                text += name + ": " + value + "\r\n";
                hasLength = hasLength || name.toLower() == "content-length";
            }
            // A handler that sets its own length keeps it; otherwise the body's size is used.
            if (!hasLength) text += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            text += "Connection: close\r\n\r\n" + reply.body;
            // The socket is the timer's context, so a reply still waiting when the socket is
            // destroyed is never written.
            QTimer::singleShot(reply.delayMs, socket, [socket, text] {
                socket->write(text);
                socket->disconnectFromHost();
            });
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer server_;
    Handler handler_;
    std::vector<Request> requests_;
};

// Runs the event loop until `done` holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more so that a condition met in the last round still counts. The condition must
    // therefore bear repeated calls.
    return done();
}

}  // namespace lumeret::testing
