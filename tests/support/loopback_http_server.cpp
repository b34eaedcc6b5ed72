/*
 * Serves canned HTTP answers on a loopback port. The constructor listens on a port the system
 * picks and connects each accepted socket's readyRead, bytesWritten and disconnected signals to
 * OnReadable, FeedStream and Forget. OnReadable gathers bytes until the blank line that ends the
 * header, records the path, and passes the stored File (or a 404) to Answer. Answer then writes
 * raw bytes, a whole reply, a timer-driven trickle, or the head of a stream that FeedStream
 * refills on each bytesWritten. Per-socket state lives in connections_, keyed by socket pointer,
 * and is dropped in Forget or the destructor.
 */
#include "loopback_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace tl::test {

namespace {
// Size of each write of a streamed body; FeedStream also stops refilling once more than 256 of
// these (16 MiB) wait unsent.
constexpr qint64 kStreamChunk = 64 * 1024;
}

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the system choose a free port; Port and BaseUrl read it back, and a failure
    // shows only through Listening.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection, since one newConnection signal may stand for several.
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            // Kept as QPointer so the destructor can skip sockets already deleted after a
            // disconnect.
            sockets_.append(s);
            connections_.insert(s, Connection{});
            connect(s, &QTcpSocket::readyRead, this, [this, s] { OnReadable(s); });
            connect(s, &QTcpSocket::bytesWritten, this, [this, s] { FeedStream(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                Forget(s);
                // deleteLater rather than delete, because the socket is still emitting this
                // signal.
                s->deleteLater();
            });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The sockets are the server's children and would be destroyed after this object's tables,
    // still signalling into them; cut them loose first.
    server_.close();
    for (const QPointer<QTcpSocket>& s : std::as_const(sockets_)) {
        if (!s) continue;
        // Cuts this object's lambdas off, so the disconnected signal from abort no longer reaches
        // Forget.
        s->disconnect(this);
        s->abort();
        delete s.data();
    }
    sockets_.clear();
    // Trickle timers have no parent, so those of connections still open are deleted here.
    for (const Connection& c : std::as_const(connections_)) delete c.trickle;
    connections_.clear();
}

QString LoopbackHttpServer::BaseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(Port());
}

void LoopbackHttpServer::SetFile(const QString& path, const QByteArray& body, int status,
                                 bool withLength) {
    files_.insert(path, File{body, status, withLength, Kind::File, 0, 0, {}});
}

void LoopbackHttpServer::SetRaw(const QString& path, const QByteArray& bytes) {
    files_.insert(path, File{bytes, 200, false, Kind::Raw, 0, 0, {}});
}

void LoopbackHttpServer::SetRedirect(const QString& path, const QString& target) {
    // A redirect has an empty body; Answer sends Content-Length: 0 together with the Location
    // header.
    files_.insert(path, File{{}, 302, true, Kind::File, 0, 0, target.toUtf8()});
}

void LoopbackHttpServer::SetTrickle(const QString& path, const QByteArray& body, int intervalMs) {
    files_.insert(path, File{body, 200, true, Kind::Trickle, intervalMs, 0, {}});
}

void LoopbackHttpServer::SetStream(const QString& path, qint64 size, bool withLength) {
    // Only the size is stored; Answer writes the head alone and FeedStream makes the body bytes.
    files_.insert(path, File{{}, 200, withLength, Kind::Stream, 0, size, {}});
}

void LoopbackHttpServer::Forget(QTcpSocket* socket) {
    const auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    if (it->trickle) {
        // Possibly called from the trickle's own tick.
        it->trickle->stop();
        it->trickle->deleteLater();
    }
    connections_.erase(it);
}

void LoopbackHttpServer::OnReadable(QTcpSocket* socket) {
    const auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    // Appends to earlier reads, so a header split across packets is joined; nothing is answered
    // until the blank line arrives.
    QByteArray& buffer = it->request;
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    // The path is the second space-separated word of the first line, e.g. "GET /a.zip HTTP/1.1"
    // gives "/a.zip"; fewer words record an empty path.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
    requests_.append(path);
    // Cleared so a later request on this socket starts fresh; bytes after the header in this read
    // are dropped with it.
    buffer.clear();
    // The request is recorded first, so a test can see it arrived although no answer ever comes.
    if (neverAnswer_) return;
    const auto file = files_.constFind(path);
    Answer(socket,
           file != files_.constEnd() ? *file : File{"not found", 404, true, Kind::File, 0, 0, {}});
}

void LoopbackHttpServer::Answer(QTcpSocket* socket, const File& file) {
    Connection& c = connections_[socket];
    if (file.kind == Kind::Raw) {
        socket->write(file.body);
        socket->disconnectFromHost();
        return;
    }
    // The reason phrase is a fixed "X" whatever the status.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(file.status) + " X\r\n";
    const qint64 size = file.kind == Kind::Stream ? file.streamSize : file.body.size();
    // Without Content-Length the client finds the end of the body only when the connection closes,
    // which every kind below ends with.
    if (file.withLength) head += "Content-Length: " + QByteArray::number(size) + "\r\n";
    if (!file.location.isEmpty()) head += "Location: " + file.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (file.kind == Kind::Trickle) {
        // The head is trickled too, so the client sees even the status line arrive byte by byte.
        c.out = head + file.body;
        c.trickle = new QTimer;
        QObject::connect(c.trickle, &QTimer::timeout, this, [this, socket] {
            Connection& t = connections_[socket];
            // Each tick sends one byte; the tick after the last one stops and closes, so a 40-byte
            // head and a 3-byte body take 44 ticks.
            if (t.out.isEmpty()) {
                t.trickle->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(t.out.left(1));
            t.out.remove(0, 1);
        });
        c.trickle->start(file.intervalMs);
        return;
    }
    // For a stream the stored body is empty, so this writes only the head.
    socket->write(head + file.body);
    if (file.kind == Kind::Stream) {
        c.streamLeft = file.streamSize;
        FeedStream(socket);
        return;
    }
    // disconnectFromHost waits until the pending bytes are written before it closes.
    socket->disconnectFromHost();
}

void LoopbackHttpServer::FeedStream(QTcpSocket* socket) {
    const auto it = connections_.find(socket);
    // Also reached from every bytesWritten, including ones for the head or a finished stream;
    // those return here.
    if (it == connections_.end() || it->streamLeft <= 0) return;
    // A little at a time, as the client takes it: the server never holds the whole body.
    if (socket->bytesToWrite() > 256 * kStreamChunk) return;
    const qint64 n = qMin(kStreamChunk, it->streamLeft);
    it->streamLeft -= n;
    socket->write(QByteArray(n, 'x'));
    // Closes once the last chunk is queued; a size of 100000 goes out as 65536 then 34464.
    if (it->streamLeft == 0) socket->disconnectFromHost();
}

}  // namespace tl::test
