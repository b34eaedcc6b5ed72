#include "update/version_file.h"

namespace tl {

QString KeepPrintable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= 33 && c.unicode() <= 126) out.append(c);
    }
    return out;
}

VersionLine ParseVersionLine(const QByteArray& bytes) {
    QByteArray line = bytes;
    const qsizetype lf = line.indexOf('\n');
    if (lf >= 0) line.truncate(lf);
    if (line.endsWith('\r')) line.chop(1);
    // Latin-1 maps every byte to one character, so nothing is lost or rejected on the way.
    const QString text = QString::fromLatin1(line);

    VersionLine result;
    if (text.isEmpty()) return result;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0) {
        result.name = text;
        return result;
    }
    result.name = KeepPrintable(text.left(comma));
    if (comma + 1 < text.size()) result.version = KeepPrintable(text.mid(comma + 1));
    return result;
}

}  // namespace tl
