#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/prompter.h"
#include "settings/cini.h"

// The layout of Serial.ini, the one description that the serial connection and the configuration
// dialog both read and write by.
namespace tl::SerialIni {

inline QString FileName() {
    return QStringLiteral("Serial.ini");
}
inline QString Section() {
    return QStringLiteral("Serial Port");
}

inline QString PortKey() {
    return QStringLiteral("Port");
}
inline QString BaudKey() {
    return QStringLiteral("Baud");
}
inline QString ParityKey() {
    return QStringLiteral("Parity");
}
inline QString BitsKey() {
    return QStringLiteral("Bits");
}
inline QString StopKey() {
    return QStringLiteral("Stop");
}

// The line keys in the order the port's settings text joins them ("9600,N,8,1").
inline QStringList LineKeys() {
    return {BaudKey(), ParityKey(), BitsKey(), StopKey()};
}

// The port a fresh file names.
inline QString DefaultPort() {
    return QStringLiteral("1");
}

struct Entry {
    QString key;
    QString value;
};
// The line settings of a fresh file, in the order they are written.
inline QList<Entry> LineDefaults() {
    return {{BitsKey(), QStringLiteral("8")},
            {StopKey(), QStringLiteral("1")},
            {BaudKey(), QStringLiteral("9600")},
            {ParityKey(), QStringLiteral("None")}};
}

// Tells the technician that Serial.ini is there but cannot be read (why names the file and the
// cause): its settings are not used and it is not replaced.
inline void ReportNotRead(Prompter& prompter, const QString& why) {
    prompter.MessageBox(QStringLiteral("The serial port settings cannot be read\r\n") + why,
                        QStringLiteral("Settings Not Read"), MsgIcon::Exclamation, MsgButtons::Ok);
}

// Tells the technician that Serial.ini could not be written, and why (cINI::LastError, or the
// file's path when the file could not even be created).
inline void ReportNotSaved(Prompter& prompter, const QString& path) {
    const QString why = cINI::LastError().isEmpty()
                            ? path + QStringLiteral(": the file cannot be created")
                            : cINI::LastError();
    prompter.MessageBox(QStringLiteral("The serial port settings could not be saved\r\n") + why,
                        QStringLiteral("Settings Not Saved"), MsgIcon::Exclamation, MsgButtons::Ok);
}

}  // namespace tl::SerialIni
