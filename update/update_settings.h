#pragma once

#include <QByteArray>
#include <QString>

namespace tl {

// Built-in update server: a reserved name that never resolves, so an unconfigured program sends
// nothing anywhere.
inline constexpr char kDefaultUpdateServer[] = "http://www.ternlink.example";

// Section [Update] of TernlinkDiagN2.ini: Server (scheme, host, port) and PingAddress (dotted
// IPv4 address probed before a download). No PingAddress means the access probe always fails.
struct UpdateSettings {
    QString server = QString::fromLatin1(kDefaultUpdateServer);
    QString pingAddress;
};

// Reads the [Update] keys from INI text the way every settings file is read (the first section
// and the first key of a name win; names match without regard to case; values are trimmed).
// Missing keys keep their defaults.
UpdateSettings ParseUpdateSettings(const QByteArray& iniText);

// Reads TernlinkDiagN2.ini in dataDir; defaults when the file is missing, and defaults with the
// problem said when it is there but cannot be read whole.
// problem receives why the file could not be read (not a regular file, too large), or is cleared.
UpdateSettings ReadUpdateSettings(const QString& dataDir, QString* problem = nullptr);

}  // namespace tl
