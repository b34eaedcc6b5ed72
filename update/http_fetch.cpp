/*
 * Performs one blocking HTTP GET on the calling thread. The manager and reply exist only for the
 * call, and a local QEventLoop runs until the reply finishes, the deadline fires or the
 * program-wide abort signal comes. The handlers share local flags: metaDataChanged checks the
 * announced length (or stops at once for headersOnly), readyRead appends the body up to one byte
 * past maxBytes, and the deadline aborts. After the loop the flags and status are judged in a
 * fixed order, and a failed result is returned with an empty body.
 */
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

namespace {

// Why a transfer failed, in words a technician can pass on.
QString FailureText(QNetworkReply::NetworkError error, const QString& systemText) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("the server refused the connection");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("the server's name could not be resolved");
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
            return QStringLiteral("too many redirects or an unsafe redirect");
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::ProtocolUnknownError:
        case QNetworkReply::UnknownContentError:
            return QStringLiteral("malformed answer from the server (%1)").arg(systemText);
        default:
            return systemText;
    }
}

}  // namespace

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
    // The cache is bypassed for both loading and saving, and the header asks proxies on the way
    // not to answer from theirs.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setHeader(QNetworkRequest::UserAgentHeader, ExecutableName());
    // No compressed answers: a small compressed body could unpack to any size.
    request.setRawHeader("Accept-Encoding", "identity");
    // A few redirects are a moved server; more are a loop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);

    QNetworkReply* reply = manager.get(request);
    // The cap holds while the answer arrives: the transfer stalls at the cap until read, so a
    // huge answer never piles up in memory before it is judged.
    reply->setReadBufferSize(maxBytes + 1);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    bool tooLarge = false;
    bool headersSeen = false;

    // maxBytes + 1 is the first size that proves the body too large: with a cap of 65536, 65536
    // bytes pass and 65537 do not.
    auto tooBig = [&](qint64 size) { return size > maxBytes; };
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        headersSeen = true;
        // Only an announced length can be judged here; answers without one are caught as they
        // arrive in readyRead.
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
        // Reads at most what fills the body to maxBytes + 1. With 65000 bytes held and a cap of
        // 65536, at most 537 more are taken.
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
    // One deadline covers the whole answer, redirects included; a time-out of zero or less fires
    // on the loop's first pass.
    deadline.start(timeoutMs > 0 ? timeoutMs : 0);
    // A reply that has already finished would never emit finished again, and the loop would wait
    // for the deadline.
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    if (!reply->isFinished()) reply->abort();

    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Bytes that came in with the end of the transfer, without a readyRead handled for them, are
    // taken under the same cap.
    if (!tooLarge && reply->isReadable()) {
        result.body += reply->read(maxBytes + 1 - result.body.size());
        tooLarge = tooBig(result.body.size());
    }
    // The order decides the text. A 404 carries both a Qt error and a status, so it is reported as
    // "HTTP status 404". A refused connection has status 0, so it gets FailureText.
    if (headersOnly) {
        result.ok = headersSeen && result.httpStatus > 0;
    } else if (timedOut) {
        // Whole seconds, rounded up: 8600 ms is reported as 9 s.
        result.error = QStringLiteral("time-out: no complete answer within %1 s")
                           .arg((timeoutMs + 999) / 1000);
    } else if (tooLarge) {
        result.error = QStringLiteral("the answer is too large (more than %1 bytes)").arg(maxBytes);
    } else if (reply->error() != QNetworkReply::NoError &&
               (result.httpStatus == 0 || reply->error() == QNetworkReply::TooManyRedirectsError ||
                reply->error() == QNetworkReply::InsecureRedirectError)) {
        result.error = FailureText(reply->error(), reply->errorString());
    } else if (result.httpStatus < 200 || result.httpStatus > 299) {
        result.error = QStringLiteral("the server answered HTTP status %1").arg(result.httpStatus);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = FailureText(reply->error(), reply->errorString());
    } else {
        result.ok = true;
    }
    if (!result.ok) {
        // Callers never see part of an answer that failed.
        result.body.clear();
        if (!headersOnly) qCDebug(lcFetch) << url << "failed:" << result.error;
    }
    return result;
}

}  // namespace tl
