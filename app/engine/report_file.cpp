#include "app/engine/report_file.h"

#include <QFileInfo>
#include <QSaveFile>

namespace tl {

bool WriteReportFile(const QString& path, const QString& runLog, QString* error) {
    // The log already ends its lines with CR LF; any lone LF is made CR LF as well.
    QString text = runLog;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return WriteFileWhole(path, text.toUtf8(), QStringLiteral("Report"), error);
}

bool WriteFileWhole(const QString& path, const QByteArray& bytes, const QString& what,
                    QString* error) {
    auto fail = [&](const QString& reason) {
        if (error)
            *error =
                QStringLiteral("The %1 could not be saved to %2\r\n%3").arg(what, path, reason);
        return false;
    };
    if (QFileInfo(path).isDir()) return fail(QStringLiteral("A folder of that name exists."));
    QSaveFile file(path);
    // Unbuffered: a write that fails when the buffer is flushed at commit (a full disk) would
    // otherwise go unnoticed and the short file replace the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

}  // namespace tl
