/*
 * Maps COM numbers to Linux device nodes and back. Going forward, COMn is the link "comN" in the
 * com folder when one is set; otherwise it is dev/ttyUSB<n-1> under the device root, so COM1 is
 * ttyUSB0. Going back, both paths are canonicalised and compared: first a quick guess taken from a
 * ttyUSB name, then a scan of COM1 to COM255.
 */
#include "tty/com_ports.h"

#include <QDir>
#include <QFileInfo>

#include "settings/app_paths.h"

namespace tl {

QString ComPortDevicePath(int comNumber) {
    // Zero and negative numbers name no port and give an empty path.
    if (comNumber < 1) return QString();
    const QString comDir = AppPaths::ComDir();
    if (!comDir.isEmpty()) return QDir(comDir).filePath(QStringLiteral("com%1").arg(comNumber));
    return QDir(AppPaths::DeviceRoot()).filePath(QStringLiteral("dev/ttyUSB%1").arg(comNumber - 1));
}

int ComNumberForDevice(const QString& devicePath) {
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    if (target.isEmpty()) return -1;
    const QString comDir = AppPaths::ComDir();
    if (comDir.isEmpty()) {
        // Under the ttyUSB rule the number comes from the node's own name.
        const QString name = QFileInfo(devicePath).fileName();
        if (name.startsWith(QLatin1String("ttyUSB"))) {
            bool ok = false;
            const int n = name.mid(6).toInt(&ok);
            // The guess counts only if the COM path resolves to the same file: ttyUSB3 is taken as
            // COM4 only when ComPortDevicePath(4) leads to it.
            if (ok && QFileInfo(ComPortDevicePath(n + 1)).canonicalFilePath() == target)
                return n + 1;
        }
    }
    // Fallback for com-folder links and for names that are not ttyUSB: a linear scan where the
    // first match wins.
    for (int n = 1; n <= 255; ++n) {
        const QString candidate = ComPortDevicePath(n);
        if (QFileInfo(candidate).canonicalFilePath() == target) return n;
    }
    return -1;
}

}  // namespace tl
