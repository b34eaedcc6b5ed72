/*
 * Checks whether this computer is set up for the adapters and gathers what it finds into a
 * SetupReport. CheckSetup looks for the kernel's FTDI driver, probes each serial port whose USB
 * identity the inventory accepts, explains adapter USB devices that got no port by the driver and
 * udev rules state, and puts a finding first when no adapter is attached. It then adds buses that
 * ended runs may have left isolated, the filesystem entries left unread, and a running
 * ModemManager without the rules. Paths are taken under AppPaths::DeviceRoot(), and ExitStatus
 * turns the report into 0, 1 or 2.
 */
#include "devices/setup_check.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "core/safe_file.h"
#include "devices/cls_ternlink.h"
#include "devices/d2xx_driver.h"
#include "devices/d2xx_linux.h"
#include "devices/isolation_journal.h"
#include "settings/app_paths.h"
#include "tty/com_ports.h"
#include "tty/port_holders.h"

namespace tl {

namespace {

const QString kRulesName = QStringLiteral("60-ternlinkdiagn2.rules");
// Offered where a node or a driver binding is missing: it reloads the rules and replays add events
// for USB devices, in place of unplugging the adapter.
const QString kUdevTrigger = QStringLiteral(
    "sudo udevadm control --reload && sudo udevadm trigger --action=add "
    "--subsystem-match=usb");

// Whether the inventory takes a device of this identity (the generic FTDI one among them).
bool InventoryAccepts(quint16 vid, quint16 pid) {
    // Decides which ports get a finding; IsAdapterIdentity alone decides whether an adapter counts
    // as attached.
    return InventoryIdentities().contains(UsbId(vid, pid));
}

// The adapters' own identities: the inventory's, less the generic FTDI one that every plain
// USB-serial cable shares.
bool IsAdapterIdentity(quint16 vid, quint16 pid) {
    return UsbId(vid, pid) != UsbId(0x0403, 0x6001) && InventoryAccepts(vid, pid);
}

// Upper-case, zero-padded four-digit hexadecimal, e.g. vid 0x403, pid 0x6001 gives "0403:6001".
QString Identity(quint16 vid, quint16 pid) {
    return QStringLiteral("%1:%2")
        .arg(vid, 4, 16, QLatin1Char('0'))
        .arg(pid, 4, 16, QLatin1Char('0'))
        .toUpper();
}

// Empty when the attribute is missing or unreadable, which makes the toUInt calls below fail so
// the device is skipped.
QString Attribute(const QString& dir, const char* name, QStringList* odd) {
    return QString::fromUtf8(ReadSysfsAttribute(dir, name, odd));
}

// Paths are taken under the device root instead of /, e.g. "proc" becomes <root>/proc.
QString RootPath(const QString& rel) {
    return QDir(AppPaths::DeviceRoot()).filePath(rel);
}

// The effective user, named in the permission advice; "this user" when the password database has
// no entry for it.
QString UserName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("this user");
}

// "COM 1 (/dev/ttyUSB0)", or the node alone when no COM number leads to it.
QString PortSubject(const QString& devicePath) {
    // A number below 1 means no COM number leads to the node.
    const int com = ComNumberForDevice(devicePath);
    if (com < 1) return devicePath;
    return QStringLiteral("COM %1 (%2)").arg(com).arg(devicePath);
}

// Reads each numeric folder's comm under <root>/proc and stops at the first that reads
// ModemManager once trimmed of its line end; a comm file ReadFileBounded refuses joins *odd, while
// other failures, such as a process that ended meanwhile, are passed over.
bool ModemManagerRunning(QStringList* odd) {
    const QDir proc(RootPath(QStringLiteral("proc")));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric) continue;
        QByteArray comm;
        QString reason;
        const ReadOutcome read =
            ReadFileBounded(proc.filePath(pid + QStringLiteral("/comm")), 4096, &comm, &reason);
        if (read == ReadOutcome::Refused) *odd << reason;
        if (read == ReadOutcome::Read && comm.trimmed() == "ModemManager") return true;
    }
    return false;
}

// A USB device with an adapter identity; position is its entry name in sys/bus/usb/devices.
struct UsbDevice {
    QString position;  // "1-4": bus 1, port 4
    QString path;      // its folder, links resolved
    quint16 vid = 0, pid = 0;
    QString serial;
};

// USB devices with an adapter identity, from sys/bus/usb/devices.
QList<UsbDevice> AdapterUsbDevices(QStringList* odd) {
    QList<UsbDevice> out;
    const QDir dir(RootPath(QStringLiteral("sys/bus/usb/devices")));
    QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    // Sorted so the findings come in a stable name order.
    names.sort();
    for (const QString& name : names) {
        // The resolved path is compared with UsbSerialDevice::usbPath in CheckSetup to tell
        // devices that already have a port; an entry that does not resolve gives an empty path and
        // is skipped.
        const QString path = QFileInfo(dir.filePath(name)).canonicalFilePath();
        if (path.isEmpty()) continue;
        bool okV = false, okP = false;
        UsbDevice d;
        d.vid = static_cast<quint16>(Attribute(path, "idVendor", odd).toUInt(&okV, 16));
        d.pid = static_cast<quint16>(Attribute(path, "idProduct", odd).toUInt(&okP, 16));
        // Both ids must parse as hexadecimal and form an adapter identity, so the generic FTDI
        // identity is never listed here.
        if (!okV || !okP || !IsAdapterIdentity(d.vid, d.pid)) continue;
        d.position = name;
        d.path = path;
        d.serial = Attribute(path, "serial", odd);
        out << d;
    }
    return out;
}

SetupFinding Finding(SetupFinding::Kind kind, const QString& text) {
    return SetupFinding{kind, text};
}

}  // namespace

// No adapter gives 2 whatever the findings say; otherwise 1 when any finding needs attention, else
// 0.
int SetupReport::ExitStatus() const {
    if (!adapterAttached) return 2;
    for (const SetupFinding& f : findings)
        if (f.NeedsAttention()) return 1;
    return 0;
}

// The package's place, named in the advice; UdevRulesInstalled also accepts the two other folders.
QString UdevRulesPath() {
    return RootPath(QStringLiteral("usr/lib/udev/rules.d/") + kRulesName);
}

bool UdevRulesInstalled() {
    // The package's place, a local build's install (/usr/local), and the administrator's copy.
    for (const char* dir :
         {"usr/lib/udev/rules.d/", "usr/local/lib/udev/rules.d/", "etc/udev/rules.d/"})
        if (QFileInfo::exists(RootPath(QLatin1String(dir) + kRulesName))) return true;
    return false;
}

// Probes the node once and turns the state into one finding: Free is usable, PermissionDenied
// names the user, the node's group ("?" when unknown) and the rules path, Held names the holder
// when the probe found one, NoSuchPort offers the udev trigger, and NotSerial leaves the switch
// for the last finding with the probe's reason.
SetupFinding PortFinding(const QString& devicePath) {
    using K = SetupFinding::Kind;
    const QString subject = PortSubject(devicePath);
    const PortProbe probe = ProbePort(devicePath);
    switch (probe.state) {
        case PortProbe::State::Free:
            return Finding(K::Usable, subject + QStringLiteral(" is ready to use."));
        case PortProbe::State::PermissionDenied:
            return Finding(
                K::PermissionDenied,
                QStringLiteral(
                    "%1 may not be opened by %2: permission denied; the device belongs "
                    "to group %3. Install the program's udev rules (%4), which give "
                    "whoever sits at the computer access, then unplug the adapter and plug it in "
                    "again; or add the user to the group (sudo usermod -aG %3 %2) and "
                    "log in again.")
                    .arg(subject, UserName(),
                         probe.group.isEmpty() ? QStringLiteral("?") : probe.group,
                         UdevRulesPath()));
        case PortProbe::State::Held: {
            // Who, not how: the name and id are what the technician needs to end it.
            const QString who =
                probe.holder ? probe.holder->Describe() : QStringLiteral("another program");
            return Finding(K::Held, QStringLiteral("%1 is in use by %2. Close that program, then "
                                                   "start the test again.")
                                        .arg(subject, who));
        }
        case PortProbe::State::NoSuchPort:
            return Finding(K::NoNode,
                           QStringLiteral("%1 has no device node: the kernel made the serial port "
                                          "but udev did not make %2. Unplug the adapter and plug "
                                          "it in again, or run: %3")
                               .arg(subject, devicePath, kUdevTrigger));
        case PortProbe::State::NotSerial:
            break;
    }
    return Finding(K::NotSerial,
                   QStringLiteral("%1 does not open as a serial line (%2). Unplug the adapter and "
                                  "plug it in again.")
                       .arg(subject, probe.reason));
}

SetupReport CheckSetup() {
    using K = SetupFinding::Kind;
    SetupReport report;
    // Checked first so that adapters without a port can point to this finding instead of repeating
    // its advice.
    const bool driver = D2XXDriverPresent();
    if (!driver)
        report.findings << Finding(
            K::DriverMissing,
            QStringLiteral("FTDI serial driver: the kernel's driver for the adapters (ftdi_sio) is "
                           "not available (%1 is missing). Load it with: sudo modprobe ftdi_sio; "
                           "if that says it is not found, install the kernel's modules for the "
                           "running kernel (the linux-image package) and start the computer again.")
                .arg(RootPath(QStringLiteral("sys/bus/usb-serial/drivers/ftdi_sio"))));

    // Entries that are not what the system keeps there (a FIFO, a folder, a file far too large)
    // are never read; each gets a finding of its own.
    QStringList odd;
    // Adapters with a serial port, in device-list order.
    QSet<QString> withPort;
    // Every accepted port is probed, and its USB folder remembered so the second pass does not
    // also report that device as having no driver.
    for (const UsbSerialDevice& d : EnumerateUsbSerialDevices(AppPaths::DeviceRoot(), &odd)) {
        if (!InventoryAccepts(d.vendorId, d.productId)) continue;
        withPort.insert(d.usbPath);
        // A generic FTDI device counts as attached only if it turns out to be an adapter; its
        // port is still worth a word.
        if (IsAdapterIdentity(d.vendorId, d.productId)) report.adapterAttached = true;
        report.findings << PortFinding(d.devicePath);
        // A non-empty answer from OddLockFile joins the odd entries reported further down.
        if (const QString lock = OddLockFile(d.devicePath); !lock.isEmpty()) odd << lock;
    }

    // Adapters whose USB device has no serial port: no driver took them.
    for (const UsbDevice& u : AdapterUsbDevices(&odd)) {
        // Matched by resolved USB folder: an adapter whose port was already reported is passed
        // over here.
        if (withPort.contains(u.path)) continue;
        report.adapterAttached = true;
        // The serial part is left out when sysfs gives no serial.
        const QString subject =
            QStringLiteral("USB %1 (Ternlink adapter %2%3)")
                .arg(u.position, Identity(u.vid, u.pid),
                     u.serial.isEmpty() ? QString() : QStringLiteral(", serial ") + u.serial);
        QString text;
        // The cause is chosen in order: no driver at all, then missing udev rules, and only then
        // rules that arrived after the adapter was plugged in.
        if (!driver)
            text = subject + QStringLiteral(
                                 " has no serial port: the kernel's FTDI serial driver "
                                 "is not available (see the FTDI serial driver "
                                 "finding).");
        else if (!UdevRulesInstalled())
            text = subject + QStringLiteral(
                                 " has no serial port: no driver is bound to it. The udev rules "
                                 "that hand this adapter to the FTDI driver are missing: install "
                                 "the TernlinkDiagN2 package (it brings %1), then unplug the "
                                 "adapter and plug it in again.")
                                 .arg(UdevRulesPath());
        else
            text = subject +
                   QStringLiteral(
                       " has no serial port: no driver is bound to it. The "
                       "udev rules were installed after the adapter was "
                       "plugged in: unplug it and plug it in again, or run: ") +
                   kUdevTrigger;
        report.findings << Finding(K::NoDriverBound, text);
    }

    // Prepended so the missing adapter leads the report; ExitStatus then returns 2.
    if (!report.adapterAttached)
        report.findings.prepend(Finding(
            K::NoAdapter, QStringLiteral("Ternlink adapters: none is attached (no USB device with "
                                         "an adapter identity). Plug the adapter in; if it is "
                                         "plugged in, try another USB socket or cable.")));

    // A bus isolated by a run that could not finish stays cut off from its controller until a
    // run puts it back on line.
    for (const IsolationEntry& e : IsolationJournal::LeftByEndedRuns())
        report.findings << Finding(
            K::LeftIsolated,
            QStringLiteral("COM %1 (serial %2): the N2 bus may still be isolated: the run that "
                           "isolated it (pid %3, %4) did not finish. The next test run puts it "
                           "back on line.")
                .arg(e.comPort)
                .arg(e.serial.isEmpty() ? QStringLiteral("unknown") : e.serial)
                .arg(e.pid)
                .arg(e.since));

    // Run before the odd entries become findings, so a refused comm file joins them; duplicates,
    // such as an attribute both passes found odd, give one finding.
    const bool modemManager = ModemManagerRunning(&odd);
    odd.removeDuplicates();
    for (const QString& entry : odd)
        report.findings << Finding(
            K::OddEntry,
            QStringLiteral("%1. The system never keeps such a thing there, so it was left unread "
                           "and what it should say is unknown. Unplug the adapter and plug it in "
                           "again; if this stays, ask whoever looks after this computer.")
                .arg(entry));

    // Raised only when no rules file stands in any of the three folders, since those rules are
    // what keep ModemManager off the adapters.
    if (modemManager && !UdevRulesInstalled())
        report.findings << Finding(
            K::ModemManager,
            QStringLiteral("ModemManager: it is running without the rule that keeps it off the "
                           "adapters, and its probes would transmit onto the N2 bus. Install the "
                           "program's udev rules (%1) and plug the adapter in again, or stop it "
                           "while testing: sudo systemctl stop ModemManager.")
                .arg(UdevRulesPath()));
    return report;
}

}  // namespace tl
