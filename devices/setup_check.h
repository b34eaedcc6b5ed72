#pragma once

#include <QList>
#include <QString>

namespace tl {

// One finding of the setup check: a line in plain words, the adapter or port it concerns first,
// then the cause and what to do about it.
struct SetupFinding {
    enum class Kind {
        Usable,            // the adapter's port opens
        NoAdapter,         // no USB device with an adapter identity
        DriverMissing,     // the kernel's FTDI serial driver is not available
        NoDriverBound,     // an adapter's USB device without a serial port
        PermissionDenied,  // the port exists, this user may not open it
        Held,              // another process holds the port
        NoNode,            // the kernel has a serial port but no device node stands for it
        NotSerial,         // the node is there but does not open as a serial line
        ModemManager,      // ModemManager runs without the rule that keeps it off the adapters
        LeftIsolated,      // a run that did not finish may have left an adapter's bus isolated
        OddEntry,          // a sysfs attribute, lock file or /proc entry that is not a small file
    };
    Kind kind = Kind::Usable;
    QString text;
    bool NeedsAttention() const { return kind != Kind::Usable; }
};

struct SetupReport {
    QList<SetupFinding> findings;
    // Whether any adapter is attached at all (with or without a usable port).
    bool adapterAttached = false;
    // 0 every attached adapter is usable, 1 something needs the technician, 2 no adapter.
    int ExitStatus() const;
};

// The installed udev rules that bind the adapters to the FTDI driver, give the seated user access
// and keep ModemManager off them: <device root>/usr/lib/udev/rules.d/60-ternlinkdiagn2.rules (or
// the same name under usr/local/lib/udev/rules.d or etc/udev/rules.d).
QString UdevRulesPath();
bool UdevRulesInstalled();

// Why an adapter is missing or cannot be opened, looked for under the device root: the driver,
// every adapter's USB device and port, ModemManager.
SetupReport CheckSetup();

// The finding for one port (devicePath, "COM n" when it has a COM number): usable, or why not.
SetupFinding PortFinding(const QString& devicePath);

}  // namespace tl
