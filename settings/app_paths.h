#pragma once

#include <QString>

namespace tl {

// Where the program keeps its files and finds its hardware. Set once from the command line at
// start-up (or by a test); read everywhere else.
struct AppPaths {
    // Folder for TernlinkDiagN2.ini and Serial.ini: the folder --data-dir names; else the
    // program's own folder when it is a portable copy (PortableCopy); else the user's settings
    // folder, $XDG_CONFIG_HOME/TernlinkDiagN2 (~/.config/TernlinkDiagN2), made when first asked.
    // Without a usable HOME, the home folder the user database gives; without any home folder, a
    // private folder made for this run (see SettingsNote).
    static QString DataDir();
    // Where settings are kept, in plain words, when that is not the usual place because HOME is
    // unset or unusable ("HOME is not set; ... settings are kept in ..." or "... cannot be
    // kept ..."); empty otherwise.
    static QString SettingsNote();
    // Folder for the downloaded version files: as DataDir, but the user's cache folder
    // ($XDG_CACHE_HOME/TernlinkDiagN2, ~/.cache/TernlinkDiagN2) in place of the settings folder.
    static QString CacheDir();
    static void SetDataDir(const QString& dir);
    // Folder for state that must outlive a run that could not finish (which bus the program may
    // have isolated): as DataDir, but $XDG_STATE_HOME/TernlinkDiagN2
    // (~/.local/state/TernlinkDiagN2), made when first asked.
    static QString StateDir();
    // Whether dir is a portable copy's folder: writable and already holding the program's
    // settings, so a copy run from a stick or an older installation keeps what it had.
    static bool PortableCopy(const QString& dir);
    // Where the Save dialog starts: the user's documents folder, else the home folder.
    static QString DocumentsDir();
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
