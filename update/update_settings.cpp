#include "update/update_settings.h"

#include "core/safe_file.h"
#include "settings/cini.h"
#include "settings/private_profile.h"

namespace tl {

UpdateSettings ParseUpdateSettings(const QByteArray& iniText) {
    // The same reading as every other settings file: the first [Update] section and the first
    // key of a name count.
    UpdateSettings s;
    const QByteArray section("Update");
    if (const auto server = profile::ReadKey(iniText, section, "Server");
        server && !server->isEmpty())
        s.server = QString::fromUtf8(*server);
    if (const auto ping = profile::ReadKey(iniText, section, "PingAddress"))
        s.pingAddress = QString::fromUtf8(*ping);
    while (s.server.endsWith(QLatin1Char('/'))) s.server.chop(1);
    return s;
}

UpdateSettings ReadUpdateSettings(const QString& dataDir, QString* problem) {
    if (problem) problem->clear();
    QByteArray text;
    QString why;
    switch (ReadFileBounded(dataDir + QStringLiteral("/TernlinkDiagN2.ini"), cINI::kMaxBytes, &text,
                            &why)) {
        case ReadOutcome::Read:
            return ParseUpdateSettings(text);
        case ReadOutcome::Missing:
            return UpdateSettings{};
        case ReadOutcome::Refused:
            break;
    }
    // Never half a file's keys: a file that cannot be read whole is said to be so.
    if (problem) *problem = why;
    return UpdateSettings{};
}

}  // namespace tl
