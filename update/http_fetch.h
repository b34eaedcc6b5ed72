#pragma once

#include <QByteArray>
#include <QString>

namespace tl {

inline constexpr int kDownloadTimeoutMs = 10000;
inline constexpr qint64 kVersionFileMaxBytes = 64 * 1024;
inline constexpr int kMaxRedirects = 3;

// The outcome of one HTTP GET.
struct FetchResult {
    bool ok = false;     // a complete 2xx answer within the time and size limits
    int httpStatus = 0;  // 0 when no HTTP answer came at all
    QByteArray body;
    QString error;  // why it failed, in words for the technician
};

// Fetches an http or https address from the server itself (never from a cache), waiting in a
// local event loop at most timeoutMs for the whole answer, redirects included (kMaxRedirects at
// most). A body larger than maxBytes is refused as it arrives, never held whole.
// headersOnly ends the transfer as soon as the status line and headers have come.
FetchResult FetchUrl(const QString& url, int timeoutMs, qint64 maxBytes, bool headersOnly = false);

}  // namespace tl
