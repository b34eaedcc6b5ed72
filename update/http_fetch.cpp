#include "update/http_fetch.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/timers.h"
#include "core/version.h"

namespace tl {

Q_LOGGING_CATEGORY(lcFetch, "ternlink.update", QtWarningMsg)

FetchResult FetchUrl(const QString& url, int timeoutMs, qint64 maxBytes, bool headersOnly) {
    FetchResult result;
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty() ||
        (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https"))) {
        result.error = QStringLiteral("not an http address: ") + url;
        return result;
    }
    if (AbortRequested()) {
        result.error = QStringLiteral("program ending");
        return result;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setHeader(QNetworkRequest::UserAgentHeader, ExecutableName());

    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    bool tooLarge = false;
    bool headersSeen = false;

    auto tooBig = [&](qint64 size) { return size > maxBytes; };
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        headersSeen = true;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (headersOnly) {
            reply->abort();
        } else if (length.isValid() && tooBig(length.toLongLong())) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (tooLarge) return;
        result.body += reply->read(maxBytes + 1 - result.body.size());
        if (tooBig(result.body.size())) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&AbortSignal::Instance(), &AbortSignal::Requested, &loop, [&] {
        reply->abort();
        loop.quit();
    });
    deadline.start(timeoutMs > 0 ? timeoutMs : 0);
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    if (!reply->isFinished()) reply->abort();

    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!tooLarge && reply->isReadable()) {
        result.body += reply->read(maxBytes + 1 - result.body.size());
        tooLarge = tooBig(result.body.size());
    }
    if (headersOnly) {
        result.ok = headersSeen && result.httpStatus > 0;
    } else if (timedOut) {
        result.error = QStringLiteral("no complete answer within %1 ms").arg(timeoutMs);
    } else if (tooLarge) {
        result.error = QStringLiteral("answer larger than %1 bytes").arg(maxBytes);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    } else if (result.httpStatus < 200 || result.httpStatus > 299) {
        result.error = QStringLiteral("HTTP status %1").arg(result.httpStatus);
    } else {
        result.ok = true;
    }
    if (!result.ok) {
        result.body.clear();
        if (!headersOnly) qCDebug(lcFetch) << url << "failed:" << result.error;
    }
    return result;
}

}  // namespace tl
