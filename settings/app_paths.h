#pragma once

#include <QString>

namespace tl {

// Where the program keeps its files and finds its hardware. Set once from the command line at
// start-up (or by a test); read everywhere else.
struct AppPaths {
    // Folder for Serial.ini, the version files and TernlinkDiagN2.ini: the program's own folder
    // unless --data-dir names another.
    static QString DataDir();
    static void SetDataDir(const QString& dir);
    // The folder that stands for "/" when looking for attached hardware (--device-root).
    static QString DeviceRoot();
    static void SetDeviceRoot(const QString& dir);
    // Folder of comN links that replaces the ttyUSB rule for COM numbers (--com-dir); empty when
    // not given.
    static QString ComDir();
    static void SetComDir(const QString& dir);
    // The program's own folder (where its executable lies).
    static QString ApplicationDir();
};

}  // namespace tl
