#pragma once

#include <QDate>
#include <QString>

namespace tl {

// A date as the About box writes it: full weekday, short month, day, year, in English
// ("Monday Jan 3, 2022"), whatever the machine's language.
QString AboutDateText(const QDate& date);

// "Version " + version + " - " + the date.
QString AboutVersionLine(const QString& version, const QDate& fileDate);

// The version line for the program's own executable file and its last-modified date; empty when
// the file cannot be found (the box keeps its design text then).
QString ExecutableVersionLine(const QString& version, const QString& executablePath);

}  // namespace tl
