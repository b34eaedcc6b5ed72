// The setup check (--check-setup) and held ports, against device roots of ternlink-sim and small
// fixtures, as root and as an unprivileged user. Each device root keeps its own lock files, so the
// COM numbers here (20 and up) need not differ from other tests'; they are kept apart all the
// same, which keeps a failure's output easy to place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "device_root_fixture.h"
#include "devices/setup_check.h"
#include "settings/app_paths.h"
#include "support/whole_run.h"
#include "tty/port_holders.h"

namespace tl::test {
namespace {

void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Whether programs can be run here as "nobody": needs root and setpriv, and the build must be
// reachable for that user.
QString WhyNoUnprivilegedRuns() {
    if (::geteuid() != 0) return "not running as root";
    QProcess p;
    p.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "test", "-x",
                        TL_BIN_DIR "/TernlinkDiagN2"});
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "setpriv cannot run the program as nobody here";
    return QString();
}

// The simulator's temporary folder is private to root; the unprivileged program must reach the
// device root inside it.
void OpenToEveryone(const QString& simRoot) {
    ::chmod(QFile::encodeName(QFileInfo(simRoot).path()).constData(), 0755);
}

// TernlinkDiagN2 as root or, with asNobody, through setpriv as nobody; the data folder is one
// that user may write.
ProgramResult RunAs(const QStringList& args, const QString& root, bool asNobody) {
    QTemporaryDir data;
    ::chmod(QFile::encodeName(data.path()).constData(), 0777);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TERNLINK_LISTEN_MS", "200");
    env.insert("TERNLINK_RESPONSE_MS", "60");
    p.setProcessEnvironment(env);
    QStringList all = args;
    all << "--device-root" << root << "--data-dir" << data.path();
    if (asNobody) {
        OpenToEveryone(root);
        all.prepend(TL_BIN_DIR "/TernlinkDiagN2");
        all = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + all;
        p.start("setpriv", all);
    } else {
        p.start(TL_BIN_DIR "/TernlinkDiagN2", all);
    }
    ProgramResult r;
    r.finished = p.waitForFinished(60000);
    if (!r.finished) p.kill();
    p.waitForFinished(2000);
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// --- The check's table of cases ---------------------------------------------------------------

struct SetupCase {
    const char* name;
    // A ternlink-sim scenario, or (when empty) a fixture root built by `fixture`.
    const char* scenario;
    void (*fixture)(DeviceRootFixture&);
    // Files added to the root once it is in place (relative path), e.g. the udev rules.
    const char* extraFile;
    int exitStatus;
    // The finding lines, in order, pids and the root masked.
    QStringList lines;
};

void NoUsbDevice(DeviceRootFixture& f) {
    f.AddDriver();
}

// An adapter's USB device with no tty above it, and no driver at all.
void DriverMissing(DeviceRootFixture& f) {
    const QString usb = f.Root() + "/sys/devices/pci0000:00/usb1/1-20";
    QDir().mkpath(usb);
    for (const auto& [name, value] : QList<QPair<QString, QString>>{
             {"idVendor", "0403"}, {"idProduct", "dcb8"}, {"serial", "TL000020"}})
        WriteFile(usb + "/" + name, value.toUtf8() + "\n");
    QDir().mkpath(f.Root() + "/sys/bus/usb/devices");
    QFile::link("../../../devices/pci0000:00/usb1/1-20", f.Root() + "/sys/bus/usb/devices/1-20");
}

// A running ModemManager stands as its /proc entry under the device root.
void ModemManagerFixture(DeviceRootFixture& f) {
    f.AddDriver();
    WriteFile(f.Root() + "/proc/812/comm", "ModemManager\n");
    DriverMissing(f);  // an adapter without its driver bound, all the same
}

const SetupCase kSetupCases[] = {
    {"no_usb_device",
     "",
     NoUsbDevice,
     nullptr,
     2,
     {"Ternlink adapters: none is attached (no USB device with an adapter identity). Plug the "
      "adapter in; if it is plugged in, try another USB socket or cable."}},
    {"usable_and_stale_lock_file",
     R"({"adapters":[{"com":21},{"com":22,"stale_lock_file":true}]})",
     nullptr,
     nullptr,
     0,
     {"COM 21 (<root>/dev/ttyUSB20) is ready to use.",
      "COM 22 (<root>/dev/ttyUSB21) is ready to use."}},
    {"adapter_without_driver_rules_missing",
     R"({"adapters":[{"com":23,"driver_bound":false,"pid":"DCB8","serial":"TL000023"}]})",
     nullptr,
     nullptr,
     1,
     {"USB 1-23 (Ternlink adapter 0403:DCB8, serial TL000023) has no serial port: no driver is "
      "bound to it. The udev rules that hand this adapter to the FTDI driver are missing: install "
      "the TernlinkDiagN2 package (it brings <root>/usr/lib/udev/rules.d/60-ternlinkdiagn2.rules), "
      "then unplug the adapter and plug it in again."}},
    {"adapter_without_driver_rules_installed_later",
     R"({"adapters":[{"com":24,"driver_bound":false}]})",
     nullptr,
     "usr/lib/udev/rules.d/60-ternlinkdiagn2.rules",
     1,
     {"USB 1-24 (Ternlink adapter 0403:DCBA, serial TL000001) has no serial port: no driver is "
      "bound to it. The udev rules were installed after the adapter was plugged in: unplug it and "
      "plug it in again, or run: sudo udevadm control --reload && sudo udevadm trigger "
      "--action=add --subsystem-match=usb"}},
    {"driver_missing",
     "",
     DriverMissing,
     nullptr,
     1,
     {"FTDI serial driver: the kernel's driver for the adapters (ftdi_sio) is not available "
      "(<root>/sys/bus/usb-serial/drivers/ftdi_sio is missing). Load it with: sudo modprobe "
      "ftdi_sio; if that says it is not found, install the kernel's modules for the running "
      "kernel (the linux-image package) and start the computer again.",
      "USB 1-20 (Ternlink adapter 0403:DCB8, serial TL000020) has no serial port: the kernel's "
      "FTDI serial driver is not available (see the FTDI serial driver finding)."}},
    {"held_with_lock_file",
     R"({"adapters":[{"com":25,"holder":"picocom","hold_with":["lock_file"]}]})",
     nullptr,
     nullptr,
     1,
     {"COM 25 (<root>/dev/ttyUSB24) is in use by picocom (pid <masked>). Close that program, then "
      "start the test again."}},
    {"held_with_flock_only",
     R"({"adapters":[{"com":26,"holder":"minicom","hold_with":["flock"]}]})",
     nullptr,
     nullptr,
     1,
     {"COM 26 (<root>/dev/ttyUSB25) is in use by minicom (pid <masked>). Close that program, then "
      "start the test again."}},
    {"held_with_neither_exclusive_mode",
     R"({"adapters":[{"com":27,"holder":"screen","hold_with":["exclusive"]}]})",
     nullptr,
     nullptr,
     1,
     {"COM 27 (<root>/dev/ttyUSB26) is in use by screen (pid <masked>). Close that program, then "
      "start the test again."}},
    {"modem_manager_without_the_rule",
     "",
     ModemManagerFixture,
     nullptr,
     1,
     {"USB 1-20 (Ternlink adapter 0403:DCB8, serial TL000020) has no serial port: no driver is "
      "bound to it. The udev rules that hand this adapter to the FTDI driver are missing: install "
      "the TernlinkDiagN2 package (it brings <root>/usr/lib/udev/rules.d/60-ternlinkdiagn2.rules), "
      "then unplug the adapter and plug it in again.",
      "ModemManager: it is running without the rule that keeps it off the adapters, and its "
      "probes would transmit onto the N2 bus. Install the program's udev rules "
      "(<root>/usr/lib/udev/rules.d/60-ternlinkdiagn2.rules) and plug the adapter in again, or "
      "stop it while testing: sudo systemctl stop ModemManager."}},
    {"modem_manager_with_the_rule",
     "",
     ModemManagerFixture,
     "usr/lib/udev/rules.d/60-ternlinkdiagn2.rules",
     1,
     {"USB 1-20 (Ternlink adapter 0403:DCB8, serial TL000020) has no serial port: no driver is "
      "bound to it. The udev rules were installed after the adapter was plugged in: unplug it and "
      "plug it in again, or run: sudo udevadm control --reload && sudo udevadm trigger "
      "--action=add --subsystem-match=usb"}},
};

void PrintTo(const SetupCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupCheck : public ::testing::TestWithParam<SetupCase> {};

// A fixture root's path does not end in "/root"; the lines are masked the same way all the same.
QString MaskRoot(QString text, const QString& root) {
    text.replace(root + "/", "<root>/");
    return MaskDate(text);
}

TEST_P(SetupCheck, ExitStatusAndFindingWords) {
    const SetupCase& c = GetParam();
    SimProcess sim;
    DeviceRootFixture fixture;
    QString root;
    if (QByteArray(c.scenario).isEmpty()) {
        c.fixture(fixture);
        root = fixture.Root();
    } else {
        QString error;
        ASSERT_TRUE(sim.Start(c.scenario, &error)) << error.toStdString();
        root = sim.Root();
    }
    if (c.extraFile) WriteFile(root + "/" + c.extraFile, "# rules\n");
    const ProgramResult r = RunAs({"--check-setup"}, root, false);
    if (c.extraFile) QFile::remove(root + "/" + c.extraFile);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitStatus) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(MaskRoot(r.out, root).split('\n', Qt::SkipEmptyParts), c.lines)
        << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupCheck, ::testing::ValuesIn(kSetupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Permission denied, as an unprivileged user: its own words, with the node's group and the
// remedy; never "in use".
TEST(SetupCheckUnprivileged, PortThisUserMayNotOpenIsPermissionDeniedWithItsGroup) {
    if (const QString why = WhyNoUnprivilegedRuns(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(R"({"adapters":[{"com":28,"node_mode":"0660","node_group":"dialout"},
                                          {"com":29,"node_mode":"0666"}]})",
                          &error))
        << error.toStdString();
    const ProgramResult r = RunAs({"--check-setup"}, sim.Root(), true);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(
        MaskDate(r.out).split('\n', Qt::SkipEmptyParts),
        QStringList(
            {"COM 28 (<root>/dev/ttyUSB27) may not be opened by nobody: permission "
             "denied; the device belongs to group dialout. Install the program's "
             "udev rules (<root>/usr/lib/udev/rules.d/60-ternlinkdiagn2.rules), which "
             "give whoever sits at the computer access, then unplug the adapter and plug it in "
             "again; or add the user to the group (sudo usermod -aG dialout nobody) "
             "and log in again.",
             "COM 29 (<root>/dev/ttyUSB28) is ready to use."}));
}

// The whole run as an unprivileged user against an adapter whose port it may not open: the
// permission finding beneath the adapter's nodes, and no "in use" anywhere.
TEST(SetupCheckUnprivileged, RunShowsThePermissionFindingAndNeverInUse) {
    if (const QString why = WhyNoUnprivilegedRuns(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    SimProcess sim;
    QString error;
    ASSERT_TRUE(
        sim.Start(R"({"adapters":[{"com":30,"node_mode":"0660","node_group":"dialout"}]})", &error))
        << error.toStdString();
    const ProgramResult r = RunAs({"--run", "all", "--tree"}, sim.Root(), true);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QString all = r.out + r.err;
    for (const char* word : {"in use", "already opened"})
        EXPECT_FALSE(all.contains(word, Qt::CaseInsensitive)) << word << "\n" << all.toStdString();
    const QString denied =
        "COM 30 (<root>/dev/ttyUSB29) may not be opened by nobody: permission "
        "denied; the device belongs to group dialout.";
    const QString out = MaskDate(r.out);
    EXPECT_TRUE(out.contains("...  COM-1 - Device Access Denied")) << out.toStdString();
    for (const char* key : {"OBD--1WHY", "TEST21WHY", "TESTOBD1WHY"})
        EXPECT_TRUE(out.contains(QString("\t%1\t%2").arg(key, denied))) << key;
    EXPECT_TRUE(out.contains("\tTEST21\tWarning: Ternlink Device cannot be opened\t"));
    EXPECT_TRUE(out.contains("\tTESTOBD1\tTernlink Device cannot be Opened\t"));
}

// --- Entries that are not what the system keeps there ------------------------------------------

enum class Odd { Fifo, LargeFile, Folder };

const char* OddName(Odd odd) {
    return odd == Odd::Fifo ? "Fifo" : odd == Odd::Folder ? "Folder" : "50MB";
}

void PrintTo(Odd odd, std::ostream* os) {
    *os << OddName(odd);
}

// Makes the odd thing at path in place of whatever stood there.
bool MakeOdd(const QString& path, Odd odd) {
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).path());
    switch (odd) {
        case Odd::Fifo:
            return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
        case Odd::Folder:
            return QDir().mkdir(path);
        case Odd::LargeFile: {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.resize(50LL << 20);
        }
    }
    return false;
}

// An odd entry in place of each file the check reads (every sysfs attribute, the port's lock
// file, a /proc entry): a finding that names it, at once, and never a hang (a FIFO would block an
// ordinary open until a writer came).
class OddEntries : public ::testing::TestWithParam<std::tuple<std::string, Odd>> {};

TEST_P(OddEntries, FoundAndNamedWithinASecond) {
    const auto [entry, odd] = GetParam();
    DeviceRootFixture f;
    f.AddDriver();
    f.AddUsbTty("ttyUSB0", {});
    WriteFile(f.Root() + "/proc/812/comm", "bash\n");
    const QString path = f.Root() + "/" + QString::fromStdString(entry);
    ASSERT_TRUE(MakeOdd(path, odd)) << path.toStdString();
    AppPaths::SetDeviceRoot(f.Root());
    QElapsedTimer clock;
    clock.start();
    const SetupReport report = CheckSetup();
    const qint64 ms = clock.elapsed();
    AppPaths::SetDeviceRoot(QString());
    EXPECT_LT(ms, 1000);
    QStringList odds;
    for (const SetupFinding& finding : report.findings)
        if (finding.kind == SetupFinding::Kind::OddEntry) odds << finding.text;
    ASSERT_EQ(odds.size(), 1) << odds.join("\n").toStdString();
    const char* said = odd == Odd::Fifo     ? ": a pipe (FIFO), not read."
                       : odd == Odd::Folder ? ": a folder, not read."
                                            : ": larger than 65536 bytes, not read";
    EXPECT_TRUE(odds[0].startsWith(path + said) || odds[0].startsWith(path + ": larger than"))
        << odds[0].toStdString();
    // An unreadable identity leaves no adapter attached (2); otherwise it needs a look (1).
    EXPECT_NE(report.ExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OddEntries,
    ::testing::Combine(::testing::Values(std::string("sys/devices/pci0000:00/usb1/1-1/idVendor"),
                                         "sys/devices/pci0000:00/usb1/1-1/idProduct",
                                         "sys/devices/pci0000:00/usb1/1-1/serial",
                                         "sys/devices/pci0000:00/usb1/1-1/product",
                                         "sys/devices/pci0000:00/usb1/1-1/busnum",
                                         "sys/devices/pci0000:00/usb1/1-1/devpath",
                                         "sys/devices/pci0000:00/usb1/1-1/bcdDevice",
                                         "run/lock/LCK..ttyUSB0", "proc/812/comm"),
                       ::testing::Values(Odd::Fifo, Odd::LargeFile, Odd::Folder)),
    [](const auto& info) {
        QString name = QFileInfo(QString::fromStdString(std::get<0>(info.param))).fileName();
        name.remove(QRegularExpression("[^A-Za-z0-9]"));
        return name.toStdString() + "_" + OddName(std::get<1>(info.param));
    });

// --- Held ports --------------------------------------------------------------------------------

// The line settings of a tty, as root reads them past any lock.
QString LineOf(const QString& node) {
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "<cannot open>";
    termios t{};
    const bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    if (!ok) return "<no termios>";
    return QString("speed %1 cflag %2 iflag %3 lflag %4")
        .arg(cfgetospeed(&t))
        .arg(t.c_cflag, 0, 8)
        .arg(t.c_iflag, 0, 8)
        .arg(t.c_lflag, 0, 8);
}

struct HeldRow {
    int offset;  // the adapter's COM number is the run's first COM number + offset
    const char* name;
    // Expected words; %1 stands for the COM number, %2 for the tty's number.
    const char* adapterLine;  // the inventory's words in the log
    const char* supervisory;  // the run's words in the tree
    const char* beneath;      // the finding beneath it, "" for none
    // Who holds it by exclusive mode is known only from its open files, which another user's
    // process does not show to an unprivileged one.
    bool holderHiddenFromOthers = false;
};

// One root with a port for each way of holding it; the program runs once over all of them. Each
// run has COM numbers of its own, since the two runs may go on at the same time and lock files
// are named after the tty alone.
QByteArray HeldScenario(int first) {
    return QString(R"({"adapters":[
    {"com":%1,"node_mode":"0666","holder":"picocom","hold_with":["lock_file"]},
    {"com":%2,"node_mode":"0666","stale_lock_file":true},
    {"com":%3,"node_mode":"0666","holder":"minicom","hold_with":["flock"]},
    {"com":%4,"node_mode":"0666","holder":"screen","hold_with":["exclusive"]},
    {"com":%5,"node_mode":"0666"}]})")
        .arg(first)
        .arg(first + 1)
        .arg(first + 2)
        .arg(first + 3)
        .arg(first + 4)
        .toUtf8();
}

const HeldRow kHeldRows[] = {
    {0, "lock file by base name, live process", "...  COM-1 - Device is already Opened",
     "Warning: Ternlink Device in use", "COM %1 (<root>/dev/ttyUSB%2) is in use by picocom"},
    {1, "stale lock file", "...  COM %1 - Ternlink N2 Adapter",
     "Pass: COM  %1 - Supervisory Controller Not Found", ""},
    {2, "flock", "...  COM-1 - Device is already Opened", "Warning: Ternlink Device in use",
     "COM %1 (<root>/dev/ttyUSB%2) is in use by minicom"},
    {3, "exclusive mode", "...  COM-1 - Device is already Opened",
     "Warning: Ternlink Device in use", "COM %1 (<root>/dev/ttyUSB%2) is in use by screen", true},
    {4, "none", "...  COM %1 - Ternlink N2 Adapter",
     "Pass: COM  %1 - Supervisory Controller Not Found", ""},
};

// The row's words for the adapter on COM com.
QString Words(const char* text, int com) {
    QString out = text;
    out.replace("%1", QString::number(com));
    out.replace("%2", QString::number(com - 1));
    return out;
}

class HeldPorts : public ::testing::TestWithParam<bool> {};

TEST_P(HeldPorts, NeverOpenedForTrafficAndTheHoldersLineSettingsStayAsTheyWere) {
    const bool asNobody = GetParam();
    if (asNobody) {
        if (const QString why = WhyNoUnprivilegedRuns(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    const int first = asNobody ? 41 : 31;
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(HeldScenario(first), &error)) << error.toStdString();
    auto node = [&](int com) { return sim.Root() + QString("/dev/ttyUSB%1").arg(com - 1); };
    QMap<int, QString> before;
    for (const HeldRow& row : kHeldRows) before[row.offset] = LineOf(node(first + row.offset));

    const ProgramResult r = RunAs({"--run", "supervisory", "--tree"}, sim.Root(), asNobody);
    ASSERT_TRUE(r.finished);
    const QString out = MaskDate(r.out);
    QMap<int, QString> after;
    for (const HeldRow& row : kHeldRows) after[row.offset] = LineOf(node(first + row.offset));
    const QJsonObject transcript = sim.Stop();

    // Adapters are listed in COM order, so row i is adapter i.
    int i = 0;
    for (const HeldRow& row : kHeldRows) {
        ++i;
        const int com = first + row.offset;
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(out.contains(Words(row.adapterLine, com) + " ")) << out.toStdString();
        EXPECT_TRUE(
            out.contains(QString("\tTEST2%1\t%2\t").arg(i).arg(Words(row.supervisory, com))))
            << out.toStdString();
        const QString beneath = Words(row.beneath, com);
        if (beneath.isEmpty()) {
            EXPECT_FALSE(out.contains(QString("\tTEST2%1WHY\t").arg(i)));
            continue;
        }
        const QString why =
            asNobody && row.holderHiddenFromOthers
                ? QString("\tTEST2%1WHY\t%2")
                      .arg(i)
                      .arg(beneath.left(beneath.lastIndexOf(' ')) + " another program.")
                : QString("\tTEST2%1WHY\t%2 (pid <masked>).").arg(i).arg(beneath);
        EXPECT_TRUE(out.contains(why)) << why.toStdString() << "\n" << out.toStdString();
        EXPECT_EQ(after[row.offset], before[row.offset]) << "the holder's line settings";
        // The holder set 19200 7E2; nobody changed it to the program's 9600 8N1.
        EXPECT_TRUE(before[row.offset].startsWith(QString("speed %1 ").arg(B19200)))
            << before[row.offset].toStdString();
        // Nothing was sent to a held port (the transcript counts every byte that arrived).
        EXPECT_EQ(AdapterEntry(transcript, com).value("bytes_received").toInt(), 0);
    }
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(AsRootAndUnprivileged, HeldPorts, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "Unprivileged" : "Root");
                         });

}  // namespace
}  // namespace tl::test
