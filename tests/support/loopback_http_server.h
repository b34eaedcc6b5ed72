#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace tl::test {

// A small HTTP server on 127.0.0.1 for the update tests: serves set files, answers 404 to
// anything else, or takes requests and never answers.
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
    void SetNeverAnswer(bool never) { neverAnswer_ = never; }
    QStringList Requests() const { return requests_; }

  private:
    struct File {
        QByteArray body;
        int status = 200;
        bool withLength = true;
    };
    void OnReadable(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, File> files_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QList<QTcpSocket*> held_;
    QStringList requests_;
    bool neverAnswer_ = false;
};

}  // namespace tl::test
