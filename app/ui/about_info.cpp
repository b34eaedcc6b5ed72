/*
 * Builds the About box's version line from a version string and a file's last-modified date,
 * formatted in a fixed US English locale.
 */
#include "app/ui/about_info.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace tl {

QString AboutDateText(const QDate& date) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(date, QStringLiteral("dddd MMM d, yyyy"));
}

QString AboutVersionLine(const QString& version, const QDate& fileDate) {
    return QStringLiteral("Version ") + version + QStringLiteral(" - ") + AboutDateText(fileDate);
}

QString ExecutableVersionLine(const QString& version, const QString& executablePath) {
    const QFileInfo file(executablePath);
    // A directory or a missing file fails isFile, so both give an empty line.
    if (executablePath.isEmpty() || !file.isFile()) return QString();
    return AboutVersionLine(version, file.lastModified().date());
}

}  // namespace tl
