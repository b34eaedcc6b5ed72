#pragma once

#include <QString>

namespace tl {

// True when an ordinary file of that name exists.
bool FileExists(const QString& path);

// The folder the system keeps its own files under. On Linux that is the device root, the
// folder that stands for "/" (normally "/" itself), where the kernel's driver folders live.
QString GetWindowsFolder();

// The system's name for a Windows version record (platform id, major, minor). isWindows7 is set
// true only for 6.1.
QString WindowsVersionName(quint32 platformId, quint32 major, quint32 minor, bool& isWindows7);

// Asks the system for its version record and names it; "Unable to identify your version of
// Windows." where the system has no such record (any system but Windows).
QString GetWindowsVersionName(bool& isWindows7);

}  // namespace tl
