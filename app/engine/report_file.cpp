#include "app/engine/report_file.h"

#include "core/safe_file.h"

namespace tl {

bool WriteReportFile(const QString& path, const QString& runLog, QString* error) {
    // The log already ends its lines with CR LF; any lone LF is made CR LF as well.
    QString text = runLog;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return WriteRunOutput(path, text.toUtf8(), QStringLiteral("Report"), error);
}

bool WriteRunOutput(const QString& path, const QByteArray& bytes, const QString& what,
                    QString* error) {
    QString reason;
    // Only ever over a regular file, and whole or not at all: a full disk never leaves a short
    // file in place of the old one, and a device or pipe given as the name is left alone.
    if (WriteFileWhole(path, bytes, &reason)) return true;
    if (error)
        *error = QStringLiteral("The %1 could not be saved to %2\r\n%3").arg(what, path, reason);
    return false;
}

}  // namespace tl
