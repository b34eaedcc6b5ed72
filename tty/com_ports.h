#pragma once

#include <QString>

namespace tl {

// COM n on Linux: <device root>/dev/ttyUSB<n-1>, unless a --com-dir folder of comN links is
// given, whose link "comN" then names the port's device.
QString ComPortDevicePath(int comNumber);
// The COM number whose device resolves to the same file as devicePath; -1 when none of COM1 to
// COM255 does.
int ComNumberForDevice(const QString& devicePath);

}  // namespace tl
