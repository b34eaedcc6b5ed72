// Lock files: where each device root keeps them, the UUCP convention on the machine's own lock
// folder (in a private mount namespace, so the machine's folder is never touched), and programs
// on virtual adapters that never collide with each other or with real ports of the same name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "sim/port_holder.h"
#include "support/whole_run.h"
#include "tty/port_holders.h"
#include "tty/tty_lock.h"

namespace tl {
namespace {

QByteArray UucpText(qint64 pid) {
    return QByteArray::number(pid).rightJustified(10, ' ') + "\n";
}

QByteArray FileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// A process id that named a process which has ended.
qint64 EndedPid() {
    QProcess p;
    p.start("true", {});
    p.waitForStarted(5000);
    const qint64 pid = p.processId();
    p.waitForFinished(5000);
    return pid;
}

// A pseudo-terminal of the machine's own /dev (/dev/pts/N).
class Pty {
  public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128] = {};
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
            ::ptsname_r(master_, name, sizeof name) == 0)
            path_ = QString::fromLocal8Bit(name);
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    QString Path() const { return path_; }
    // Bytes the program sent to the port.
    int Pending() const {
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        return n > 0 ? static_cast<int>(n) : 0;
    }

  private:
    int master_ = -1;
    QString path_;
};

struct PlaceRow {
    const char* name;
    const char* devicePath;  // "<root>" and "<links>" stand for two temporary folders
    const char* lockFile;    // "<machine>" stands for the machine's lock folder
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const PlaceRow& row, std::ostream* os) {
    *os << row.name;
}

class LockPlaces : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(LockPlaces, EachDeviceRootKeepsItsOwn) {
    QTemporaryDir root, links;
    QDir().mkpath(root.path() + "/dev");
    // A --com-dir link leads to the port under its root.
    QFile::link(root.path() + "/dev/ttyUSB0", links.path() + "/com1");
    auto fill = [&](QString text) {
        return text.replace("<root>", root.path())
            .replace("<links>", links.path())
            .replace("<machine>", LockDirectory());
    };
    const PlaceRow& row = GetParam();
    EXPECT_EQ(LockFilePathFor(fill(row.devicePath)), fill(row.lockFile));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LockPlaces,
    ::testing::Values(
        PlaceRow{"MachinePort", "/dev/ttyUSB0", "<machine>/LCK..ttyUSB0"},
        PlaceRow{"MachinePseudoTerminal", "/dev/pts/7", "<machine>/LCK..7"},
        PlaceRow{"PortUnderADeviceRoot", "<root>/dev/ttyUSB0", "<root>/run/lock/LCK..ttyUSB0"},
        PlaceRow{"ComDirLinkToADeviceRoot", "<links>/com1", "<root>/run/lock/LCK..ttyUSB0"},
        PlaceRow{"UncleanPath", "<root>/dev/../dev/ttyUSB3", "<root>/run/lock/LCK..ttyUSB3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two device roots with a ttyUSB0 each: another program's lock on one leaves the other free.
TEST(LockFiles, PortsOfTheSameNameUnderTwoRootsNeverCollide) {
    QTemporaryDir a, b;
    Pty ptyA, ptyB;
    for (auto [dir, pty] : {std::pair{&a, &ptyA}, std::pair{&b, &ptyB}}) {
        QDir().mkpath(dir->path() + "/dev");
        ASSERT_TRUE(QFile::link(pty->Path(), dir->path() + "/dev/ttyUSB0"));
    }
    PortHolderProcess holder;
    PortHolderProcess::How how;
    how.flock = false;  // by its lock file alone
    QString error;
    ASSERT_TRUE(holder.Start(a.path() + "/dev/ttyUSB0", "picocom", how, &error))
        << error.toStdString();
    const QString lockA = a.path() + "/run/lock/LCK..ttyUSB0";
    EXPECT_EQ(FileText(lockA), UucpText(holder.Pid()));

    LockedTty onA, onB;
    EXPECT_FALSE(onA.Open(a.path() + "/dev/ttyUSB0"));
    EXPECT_EQ(onA.LastError(), LockedTty::Error::Held);
    EXPECT_EQ(onA.HeldBy(), HoldKind::LockFile);
    ASSERT_TRUE(onA.Holder().has_value());
    EXPECT_EQ(onA.Holder()->pid, holder.Pid());
    ASSERT_TRUE(onB.Open(b.path() + "/dev/ttyUSB0")) << onB.Reason().toStdString();
    EXPECT_EQ(FileText(b.path() + "/run/lock/LCK..ttyUSB0"), UucpText(::getpid()));
    EXPECT_EQ(FileText(lockA), UucpText(holder.Pid())) << "the holder's lock stays";
    onB.Close();
    EXPECT_FALSE(QFile::exists(b.path() + "/run/lock/LCK..ttyUSB0"));
}

// --- The machine's own lock folder, in a private mount namespace
// ----------------------------------

constexpr char kInNamespace[] = "TL_PRIVATE_LOCK_FOLDER";

// Runs this very test again in a private mount namespace with empty lock folders mounted over
// the machine's. Returns why it cannot (the test then skips), or "" once the inner run passed.
QString RunInPrivateLockFolder(bool* passed) {
    *passed = false;
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(5000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return "unshare -m is not permitted here";
    const ::testing::TestInfo* me = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString("%1.%2").arg(me->test_suite_name(), me->name());
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kInNamespace, "1");
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start("unshare",
                {"-m", "--propagation", "private", "sh", "-c",
                 "mount -t tmpfs -o mode=1777 tmpfs /run/lock && "
                 "{ [ -L /var/lock ] || mount -t tmpfs -o mode=1777 tmpfs /var/lock; } && "
                 "exec \"$0\" --gtest_filter=\"$1\"",
                 QFile::symLinkTarget("/proc/self/exe"), filter});
    if (!inner.waitForFinished(110000)) {
        inner.kill();
        inner.waitForFinished(5000);
        ADD_FAILURE() << "the run in the private namespace did not end";
        return QString();
    }
    const QByteArray out = inner.readAll();
    if (out.contains("mount: ") && !out.contains("[ RUN      ]"))
        return "cannot mount a private lock folder here";
    *passed = inner.exitCode() == 0;
    if (!*passed) ADD_FAILURE() << out.toStdString();
    return QString();
}

#define IN_PRIVATE_LOCK_FOLDER()                               \
    if (qEnvironmentVariableIsEmpty(kInNamespace)) {           \
        bool passed = false;                                   \
        const QString why = RunInPrivateLockFolder(&passed);   \
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString(); \
        return;                                                \
    }                                                          \
    ASSERT_TRUE(QDir(LockDirectory()).isEmpty()) << "not a private folder"

// The UUCP convention on the machine's folder: a lock whose process lives holds the port and is
// never removed, whether or not its process has the device open; a lock of a process that ended
// is replaced by ours, in the same form.
TEST(MachineLockFolder, LiveLocksHoldAndStayStaleOnesAreReplaced) {
    IN_PRIVATE_LOCK_FOLDER();
    Pty pty;
    ASSERT_FALSE(pty.Path().isEmpty());
    const QString lock = LockFilePathFor(pty.Path());
    ASSERT_EQ(QFileInfo(lock).path(), LockDirectory());

    QProcess withDevice, withoutDevice;
    withDevice.setStandardInputFile(pty.Path());
    withDevice.start("sleep", {"60"});
    withoutDevice.start("sleep", {"60"});
    ASSERT_TRUE(withDevice.waitForStarted(5000) && withoutDevice.waitForStarted(5000));
    for (QProcess* holder : {&withDevice, &withoutDevice}) {
        SCOPED_TRACE(holder == &withDevice ? "holder has the device open" : "holder has it closed");
        const QByteArray theirs = UucpText(holder->processId());
        WriteText(lock, theirs);
        LockedTty tty;
        EXPECT_FALSE(tty.Open(pty.Path()));
        EXPECT_EQ(tty.LastError(), LockedTty::Error::Held);
        ASSERT_TRUE(tty.Holder().has_value());
        EXPECT_EQ(tty.Holder()->pid, holder->processId());
        EXPECT_EQ(tty.Holder()->name, "sleep");
        const PortProbe probe = ProbePort(pty.Path());
        EXPECT_EQ(probe.state, PortProbe::State::Held);
        EXPECT_EQ(probe.how, HoldKind::LockFile);
        EXPECT_EQ(FileText(lock), theirs) << "never removed or rewritten";
        EXPECT_EQ(pty.Pending(), 0) << "nothing sent";
    }
    withDevice.kill();
    withoutDevice.kill();
    withDevice.waitForFinished(5000);
    withoutDevice.waitForFinished(5000);

    WriteText(lock, UucpText(EndedPid()));
    LockedTty tty;
    ASSERT_TRUE(tty.Open(pty.Path())) << tty.Reason().toStdString();
    EXPECT_EQ(FileText(lock), UucpText(::getpid()));
    // The simulator's holder honours our live lock in turn.
    PortHolderProcess other;
    PortHolderProcess::How how;
    how.flock = false;
    QString error;
    EXPECT_FALSE(other.Start(pty.Path(), "minicom", how, &error));
    EXPECT_EQ(FileText(lock), UucpText(::getpid()));
    tty.Close();
    EXPECT_FALSE(QFile::exists(lock));
}

// Two programs on built-in virtual adapters, one as root and one as an unprivileged user, started
// at the same time again and again, while a third program holds lock files for the machine's own
// ttyUSB0 and ttyUSB2 (the names of the demo's ports): neither sees its ports in use, and the
// third program's lock files stay.
TEST(MachineLockFolder, DemoRunsAsRootAndAsAnotherUserNeverSeeTheMachinesLocks) {
    IN_PRIVATE_LOCK_FOLDER();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
    QProcess third;
    third.start("sleep", {"120"});
    ASSERT_TRUE(third.waitForStarted(5000));
    const QByteArray theirs = UucpText(third.processId());
    for (const char* name : {"ttyUSB0", "ttyUSB2"})
        WriteText(LockDirectory() + "/LCK.." + name, theirs);
    QTemporaryDir data;
    ::chmod(QFile::encodeName(data.path()).constData(), 01777);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TERNLINK_LISTEN_MS", "200");
    env.insert("TERNLINK_RESPONSE_MS", "60");
    env.insert("TMPDIR", data.path());
    const QString program = TL_BIN_DIR "/TernlinkDiagN2";
    for (int round = 0; round < 20; ++round) {
        QProcess asRoot, asNobody;
        for (QProcess* p : {&asRoot, &asNobody}) {
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        const QStringList args{"--demo", "--run", "all", "--data-dir"};
        asRoot.start(program, args + QStringList{data.path() + "/root"});
        asNobody.start("setpriv",
                       QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} +
                           args + QStringList{data.path() + "/nobody"});
        for (QProcess* p : {&asRoot, &asNobody}) {
            SCOPED_TRACE(p == &asRoot ? "as root" : "as nobody");
            ASSERT_TRUE(p->waitForFinished(30000));
            const QString out = QString::fromUtf8(p->readAll());
            EXPECT_EQ(p->exitCode(), 1) << out.toStdString();  // the demo has findings
            for (const char* word : {"in use", "already opened", "locked by"})
                ASSERT_FALSE(out.contains(word, Qt::CaseInsensitive))
                    << "round " << round << ": " << word << "\n"
                    << out.toStdString();
        }
    }
    for (const char* name : {"ttyUSB0", "ttyUSB2"})
        EXPECT_EQ(FileText(LockDirectory() + "/LCK.." + name), theirs) << name;
    third.kill();
    third.waitForFinished(5000);
}

// --check-setup as an unprivileged user on a port it may not open, while a live lock of the same
// name stands in the machine's folder: "permission", never "in use".
TEST(MachineLockFolder, PermissionIsNeverTakenForInUse) {
    IN_PRIVATE_LOCK_FOLDER();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
    QProcess third;
    third.start("sleep", {"60"});
    ASSERT_TRUE(third.waitForStarted(5000));
    WriteText(LockDirectory() + "/LCK..ttyUSB0", UucpText(third.processId()));
    test::SimProcess sim;
    QString error;
    ASSERT_TRUE(
        sim.Start(R"({"adapters":[{"com":1,"node_mode":"0660","node_group":"dialout"}]})", &error))
        << error.toStdString();
    ::chmod(QFile::encodeName(QFileInfo(sim.Root()).path()).constData(), 0755);
    QTemporaryDir data;
    ::chmod(QFile::encodeName(data.path()).constData(), 01777);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("setpriv",
            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", TL_BIN_DIR "/TernlinkDiagN2",
             "--check-setup", "--device-root", sim.Root(), "--data-dir", data.path()});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("permission denied")) << out.toStdString();
    EXPECT_FALSE(out.contains("in use")) << out.toStdString();
    EXPECT_EQ(FileText(LockDirectory() + "/LCK..ttyUSB0"), UucpText(third.processId()));
    third.kill();
    third.waitForFinished(5000);
}

}  // namespace
}  // namespace tl
