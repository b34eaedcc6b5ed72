#include "app/engine/report_file.h"

#include <QFileInfo>
#include <QSaveFile>

namespace tl {

bool WriteReportFile(const QString& path, const QString& runLog, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("The Report could not be saved to %1\r\n%2").arg(path, reason);
        return false;
    };
    if (QFileInfo(path).isDir()) return fail(QStringLiteral("A folder of that name exists."));
    // The log already ends its lines with CR LF; any lone LF is made CR LF as well.
    QString text = runLog;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QSaveFile file(path);
    // Unbuffered: a write that fails when the buffer is flushed at commit (a full disk) would
    // otherwise go unnoticed and the short file replace the old report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

}  // namespace tl
