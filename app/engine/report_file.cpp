#include "app/engine/report_file.h"

#include "core/safe_file.h"

namespace tl {

bool WriteReportFile(const QString& path, const QString& runLog, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("The Report could not be saved to %1\r\n%2").arg(path, reason);
        return false;
    };
    // The log already ends its lines with CR LF; any lone LF is made CR LF as well.
    QString text = runLog;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QString reason;
    // Only ever over a regular file, and whole or not at all: a full disk never leaves a short
    // report in place of the old one, and a device or pipe given as the name is left alone.
    if (!WriteFileWhole(path, text.toUtf8(), &reason)) return fail(reason);
    return true;
}

}  // namespace tl
