#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

namespace tl::test {

// A small HTTP server on 127.0.0.1 for the update tests: serves set files, answers 404 to
// anything else, or takes requests and never answers. It can also misbehave the ways real servers
// do: send bytes that are no HTTP, stop in the middle of the header, trickle one byte at a time,
// stream a body far larger than anything it holds, or redirect.
class LoopbackHttpServer : public QObject {
  public:
    LoopbackHttpServer();
    ~LoopbackHttpServer() override;
    bool Listening() const { return server_.isListening(); }
    quint16 Port() const { return server_.serverPort(); }
    // "http://127.0.0.1:PORT"
    QString BaseUrl() const;

    // withLength false: no Content-Length, the body ends when the connection closes.
    void SetFile(const QString& path, const QByteArray& body, int status = 200,
                 bool withLength = true);
    // These bytes and nothing else, then the connection closes.
    void SetRaw(const QString& path, const QByteArray& bytes);
    // A 302 to target (a path on this server or a whole address).
    void SetRedirect(const QString& path, const QString& target);
    // The whole answer (head and body) one byte every intervalMs.
    void SetTrickle(const QString& path, const QByteArray& body, int intervalMs);
    // A 200 whose body is `size` bytes of 'x', made as the client takes it.
    void SetStream(const QString& path, qint64 size, bool withLength);
    void SetNeverAnswer(bool never) { neverAnswer_ = never; }
    QStringList Requests() const { return requests_; }

  private:
    enum class Kind { File, Raw, Trickle, Stream };
    struct File {
        QByteArray body;
        int status = 200;
        bool withLength = true;
        Kind kind = Kind::File;
        int intervalMs = 0;
        qint64 streamSize = 0;
        QByteArray location;
    };
    struct Connection {
        QByteArray request;
        QByteArray out;  // what is still to go, for a trickle
        qint64 streamLeft = 0;
        QTimer* trickle = nullptr;
    };
    void OnReadable(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const File& file);
    void FeedStream(QTcpSocket* socket);
    void Forget(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, File> files_;
    QHash<QTcpSocket*, Connection> connections_;
    QList<QPointer<QTcpSocket>> sockets_;
    QStringList requests_;
    bool neverAnswer_ = false;
};

}  // namespace tl::test
