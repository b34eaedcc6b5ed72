#include "update/update_settings.h"

#include <QFile>
#include <QList>

namespace tl {

namespace {
// A settings file larger than this is not ours.
constexpr qint64 kMaxIniBytes = 1024 * 1024;
}  // namespace

UpdateSettings ParseUpdateSettings(const QByteArray& iniText) {
    UpdateSettings s;
    bool inUpdate = false;
    for (const QByteArray& rawLine : iniText.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            inUpdate =
                close > 0 && line.mid(1, close - 1)
                                     .trimmed()
                                     .compare(QLatin1String("Update"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inUpdate) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 1) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.compare(QLatin1String("Server"), Qt::CaseInsensitive) == 0) {
            if (!value.isEmpty()) s.server = value;
        } else if (key.compare(QLatin1String("PingAddress"), Qt::CaseInsensitive) == 0) {
            s.pingAddress = value;
        }
    }
    while (s.server.endsWith(QLatin1Char('/'))) s.server.chop(1);
    return s;
}

UpdateSettings ReadUpdateSettings(const QString& dataDir) {
    QFile file(dataDir + QStringLiteral("/TernlinkDiagN2.ini"));
    if (!file.open(QIODevice::ReadOnly)) return UpdateSettings{};
    return ParseUpdateSettings(file.read(kMaxIniBytes));
}

}  // namespace tl
