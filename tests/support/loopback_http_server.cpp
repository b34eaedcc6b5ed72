#include "loopback_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace tl::test {

LoopbackHttpServer::LoopbackHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { OnReadable(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                pending_.remove(s);
                held_.removeAll(s);
                s->deleteLater();
            });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    for (QTcpSocket* s : held_) s->abort();
}

QString LoopbackHttpServer::BaseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(Port());
}

void LoopbackHttpServer::SetFile(const QString& path, const QByteArray& body, int status,
                                 bool withLength) {
    files_.insert(path, File{body, status, withLength});
}

void LoopbackHttpServer::OnReadable(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
    requests_.append(path);
    pending_.remove(socket);
    if (neverAnswer_) {
        held_.append(socket);
        return;
    }
    const auto it = files_.constFind(path);
    const File file = it != files_.constEnd() ? *it : File{"not found", 404, true};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(file.status) + " X\r\n";
    if (file.withLength) head += "Content-Length: " + QByteArray::number(file.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + file.body);
    socket->disconnectFromHost();
}

}  // namespace tl::test
