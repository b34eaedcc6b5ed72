/*
 * Small system queries: whether a path names an existing ordinary file, the system folder, and a
 * name for the running Windows version. GetWindowsVersionName reads the running system's version
 * through Qt and passes major and minor to WindowsVersionName under platform id 2. On any other
 * system it returns a fixed message instead.
 */
#include "app/engine/system_routines.h"

#include <QFileInfo>
#include <QOperatingSystemVersion>

#include "settings/app_paths.h"

namespace tl {

bool FileExists(const QString& path) {
    // An empty path is answered false at once, without building a QFileInfo.
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // A directory of that name exists but is not a file, so it gives false.
    return info.exists() && info.isFile();
}

QString GetWindowsFolder() {
    return AppPaths::DeviceRoot();
}

QString WindowsVersionName(quint32 platformId, quint32 major, quint32 minor, bool& isWindows7) {
    // Cleared first, so every way out, unknown ids included, leaves it false unless the 6.1 case
    // sets it.
    isWindows7 = false;
    switch (platformId) {
        case 0:
            return QStringLiteral("Win32s on Windows 3.1");
        case 1:
            // Under platform id 1 only the minor number decides: 0 and 90 are named, and any other
            // minor falls to the last name.
            if (minor == 0) return QStringLiteral("Windows 95");
            if (minor == 90) return QStringLiteral("Windows Me");
            return QStringLiteral("Windows 98");
        case 2:
            if (major == 3) return QStringLiteral("Windows NT 3.5");
            if (major == 4) return QStringLiteral("Windows NT 4.0");
            if (major == 5 && minor == 0) return QStringLiteral("Windows 2000");
            if (major == 5 && minor == 1) return QStringLiteral("Windows XP");
            if (major == 5 && minor == 2) return QStringLiteral("Windows Server 2003");
            if (major == 6 && minor == 0) return QStringLiteral("Windows Vista/Server 2008");
            if (major == 6 && minor == 1) {
                isWindows7 = true;
                return QStringLiteral("Windows 7/Server 2008 R2");
            }
            // Any pair not listed above, such as 10.0, gets this general name and leaves
            // isWindows7 false.
            return QStringLiteral("Windows NT");
        default:
            // Unknown platform ids give an empty string.
            return QString();
    }
}

QString GetWindowsVersionName(bool& isWindows7) {
    isWindows7 = false;
    const auto os = QOperatingSystemVersion::current();
    if (os.type() != QOperatingSystemVersion::Windows)
        return QStringLiteral("Unable to identify your version of Windows.");
    // Every Windows that runs Qt 6 is of the NT line.
    return WindowsVersionName(2, static_cast<quint32>(os.majorVersion()),
                              static_cast<quint32>(os.minorVersion()), isWindows7);
}

}  // namespace tl
