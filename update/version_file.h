#pragma once

#include <QByteArray>
#include <QString>

namespace tl {

// Keeps, in order, only the characters from '!' (33) to '~' (126): blanks, control characters
// and anything beyond plain ASCII never reach a name or version comparison.
QString KeepPrintable(const QString& text);

// What the first line of a version file says: "name,version".
struct VersionLine {
    QString name;
    QString version;
};

// Reads the first line of a version file's bytes (up to the first LF; a CR before it is part of
// the line end). With a comma, both parts are kept printable; without one, the whole line is the
// name and the version stays empty.
VersionLine ParseVersionLine(const QByteArray& bytes);

}  // namespace tl
