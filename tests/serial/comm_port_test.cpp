// The port layer against pseudo-terminals reached through a fixture device root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "core/timers.h"
#include "serial/comm_port.h"
#include "support/pty_far_side.h"
#include "tty/tty_lock.h"

namespace tl {
namespace {

struct SettingsRow {
    const char* name;
    const char* text;
    bool valid;
    qint32 baud;
    char parity;
    int dataBits;
    int stopBits;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const SettingsRow& row, std::ostream* os) {
    *os << row.name;
}

class LineSettingsText : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(LineSettingsText, Parses) {
    const SettingsRow& row = GetParam();
    const auto parsed = ParseLineSettings(QString::fromLatin1(row.text));
    ASSERT_EQ(parsed.has_value(), row.valid);
    if (!row.valid) return;
    EXPECT_EQ(parsed->baud, row.baud);
    EXPECT_EQ(parsed->parity, row.parity);
    EXPECT_EQ(parsed->dataBits, row.dataBits);
    EXPECT_EQ(parsed->stopBits, row.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineSettingsText,
    ::testing::Values(
        SettingsRow{"Letter", "9600,N,8,1", true, 9600, 'N', 8, 1},
        SettingsRow{"NoneWordFromDefaultFile", "9600,None,8,1", true, 9600, 'N', 8, 1},
        SettingsRow{"WordsAnyCase", "19200,eVeN,7,2", true, 19200, 'E', 7, 2},
        SettingsRow{"LowerLetter", "115200,o,8,1", true, 115200, 'O', 8, 1},
        SettingsRow{"BlanksAroundFields", " 9600 , N , 8 , 1 ", true, 9600, 'N', 8, 1},
        SettingsRow{"MissingField", "9600,N,8", false, 0, 0, 0, 0},
        SettingsRow{"ExtraField", "9600,N,8,1,1", false, 0, 0, 0, 0},
        SettingsRow{"UnknownParity", "9600,X,8,1", false, 0, 0, 0, 0},
        SettingsRow{"NegativeBaud", "-9600,N,8,1", false, 0, 0, 0, 0},
        SettingsRow{"NineDataBits", "9600,N,9,1", false, 0, 0, 0, 0},
        SettingsRow{"ThreeStopBits", "9600,N,8,3", false, 0, 0, 0, 0},
        SettingsRow{"Empty", "", false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettingsText, RejectedTextLeavesThePortsSettings) {
    MSCommPort port;
    ASSERT_TRUE(port.SetSettings("19200,E,7,2"));
    EXPECT_FALSE(port.SetSettings("19200,Q,7,2"));
    EXPECT_EQ(port.LastError(), CommError::InvalidPropertyValue);
    EXPECT_FALSE(port.SetSettings("14400,N,8,1"));  // no such line rate
    EXPECT_EQ(port.Settings(), "19200,E,7,2");
}

class CommPortOnPty : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(far.IsOpen());
        ASSERT_TRUE(root.LinkCom(5, far.SlavePath()));
        port.SetCommPort(5);
    }
    test::DeviceRootFixture root;
    test::PtyFarSide far;
    MSCommPort port;
};

TEST_F(CommPortOnPty, OpensThroughTheComRuleAndCarriesLatin1BothWays) {
    port.SetRTSEnable(true);  // a pseudo-terminal has no RTS: no error, the port opens
    port.SetDTREnable(true);
    ASSERT_TRUE(port.SetPortOpen(true)) << port.LastErrorText().toStdString();
    EXPECT_TRUE(port.PortOpen());
    EXPECT_TRUE(port.SetRTSEnable(false));
    EXPECT_EQ(port.LastError(), CommError::None);

    const QString text = QStringLiteral("#TRNLKV\r\u00e9\u00ff");
    EXPECT_TRUE(port.Output(text));
    EXPECT_TRUE(WaitUntil([&] { return far.Received().size() == 10; }, 5, 1000));
    EXPECT_EQ(far.Received(), QByteArray("#TRNLKV\r\xe9\xff"));
    EXPECT_EQ(port.OutBufferCount(), 0);

    far.Send(QByteArray("*V1.00\r\n\x80\xfe"));
    EXPECT_TRUE(WaitUntil([&] { return port.InBufferCount() == 10; }, 5, 1000));
    EXPECT_EQ(port.Input(), QStringLiteral("*V1.00\r\n\u0080\u00fe"));
    EXPECT_EQ(port.Input(), QString());
}

TEST_F(CommPortOnPty, InputLenLimitsEachRead) {
    ASSERT_TRUE(port.SetPortOpen(true));
    port.SetInputLen(3);
    far.Send("ABCDEFG");
    ASSERT_TRUE(WaitUntil([&] { return port.InBufferCount() == 7; }, 5, 1000));
    EXPECT_EQ(port.Input(), "ABC");
    EXPECT_EQ(port.Input(), "DEF");
    EXPECT_EQ(port.Input(), "G");
}

TEST_F(CommPortOnPty, NoSuchPortAndHeldPortAreTold) {
    port.SetCommPort(7);  // nothing at ttyUSB6
    EXPECT_FALSE(port.SetPortOpen(true));
    EXPECT_EQ(port.LastErrorNumber(), 8002);
    EXPECT_FALSE(port.PortOpen());

    port.SetCommPort(5);
    {
        test::PortHolder other(far.SlavePath());
        ASSERT_TRUE(other.Holding());
        EXPECT_FALSE(port.SetPortOpen(true));
        EXPECT_EQ(port.LastErrorNumber(), 8005);
        EXPECT_FALSE(port.LastErrorText().isEmpty());
        EXPECT_FALSE(port.PortOpen());
    }
    EXPECT_TRUE(port.SetPortOpen(true)) << "released by the other program";
    EXPECT_EQ(port.LastError(), CommError::None);

    // Our own open holds the port against the rest of the program too.
    MSCommPort second;
    second.SetCommPort(5);
    EXPECT_FALSE(second.SetPortOpen(true));
    EXPECT_EQ(second.LastErrorNumber(), 8005);

    EXPECT_EQ(ExistingComPorts(1, 8), QList<int>{5});
}

TEST_F(CommPortOnPty, LiveLockFileOfAnotherProgramHoldsThePort) {
    const QString device = port.DevicePath();
    // The lock file of a port under a device root is the root's own, never the machine's.
    const QString lockPath = LockFilePathFor(device);
    ASSERT_EQ(lockPath, root.Root() + "/run/lock/LCK..ttyUSB4");
    QDir().mkpath(root.Root() + "/run/lock");
    QFile lock(lockPath);
    auto writeLock = [&](qint64 pid) {
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(QByteArray::number(pid).rightJustified(10, ' ') + "\n");
        lock.close();
    };
    auto lockText = [&] {
        QFile f(lockPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    // Another program with the port open, as a terminal program holds it.
    QProcess holder;
    holder.setStandardInputFile(device);
    holder.start("sleep", {"30"});
    ASSERT_TRUE(holder.waitForStarted(5000));
    writeLock(holder.processId());
    const QByteArray theirs = lockText();
    EXPECT_FALSE(port.SetPortOpen(true));
    EXPECT_EQ(port.LastError(), CommError::PortAlreadyOpen);
    EXPECT_EQ(lockText(), theirs) << "a live process's lock is never touched";
    const qint64 ended = holder.processId();
    holder.kill();
    holder.waitForFinished(5000);

    // A live process holds the port by its lock alone, whether or not it has the device open.
    writeLock(::getppid());
    EXPECT_FALSE(port.SetPortOpen(true));
    EXPECT_EQ(port.LastError(), CommError::PortAlreadyOpen);
    EXPECT_EQ(lockText(), QByteArray::number(::getppid()).rightJustified(10, ' ') + "\n");

    // The lock of a process that has ended is stale: replaced by our own, in the same form.
    writeLock(ended);
    ASSERT_TRUE(port.SetPortOpen(true)) << port.LastErrorText().toStdString();
    EXPECT_EQ(lockText(), QByteArray::number(::getpid()).rightJustified(10, ' ') + "\n");
    port.SetPortOpen(false);
    EXPECT_FALSE(QFile::exists(lockPath)) << "our own lock file is removed on close";
}

// A second program that ignores flock and lock files (a terminal program) opening the port with a
// plain open(2), as an ordinary user: exclusive mode refuses it while we hold the port. Root opens
// past exclusive mode, so the attempt runs in a child that gives up root first.
int PlainOpenByAnotherProgram(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) ::_exit(0);
        ::_exit(errno == EBUSY ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(CommPortOnPty, APortWeHoldIsExclusiveAndIsFreedOnClose) {
    // The ordinary user may use the line at all; only our hold may stop it.
    ASSERT_EQ(::chmod(QFile::encodeName(far.SlavePath()).constData(), 0666), 0);
    ASSERT_EQ(PlainOpenByAnotherProgram(far.SlavePath()), 0) << "the line is usable when free";

    ASSERT_TRUE(port.SetPortOpen(true)) << port.LastErrorText().toStdString();
    EXPECT_EQ(PlainOpenByAnotherProgram(far.SlavePath()), 1) << "the second open fails (EBUSY)";
    port.SetPortOpen(false);
    EXPECT_EQ(PlainOpenByAnotherProgram(far.SlavePath()), 0) << "exclusive mode cleared";
}

TEST_F(CommPortOnPty, HangUpClosesThePortAtOnce) {
    ASSERT_TRUE(port.SetPortOpen(true));
    far.Send("last words");
    ASSERT_TRUE(WaitUntil([&] { return port.InBufferCount() == 10; }, 5, 1000));
    far.Hangup();
    // What arrived before the hang-up is still handed out; the port is closed at once.
    EXPECT_EQ(port.Input(), "last words");
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(port.LastError(), CommError::LineLost);
    EXPECT_EQ(port.Input(), QString());
    EXPECT_FALSE(port.Output("x"));
    EXPECT_EQ(port.OutBufferCount(), 0);
    EXPECT_EQ(port.InBufferCount(), 0);
    // The device node is still there (a pty outlives its master's close only as a dead line),
    // so the port can be tried again without a stale descriptor in the way.
    port.SetPortOpen(false);
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(CommPortOnPty, HangUpIsSeenByOutputAndByTheQueueCountToo) {
    for (int which = 0; which < 2; ++which) {
        test::PtyFarSide other;
        ASSERT_TRUE(root.LinkCom(5, other.SlavePath()));
        ASSERT_TRUE(port.SetPortOpen(true));
        other.Hangup();
        if (which == 0) {
            EXPECT_FALSE(port.Output("#TRNLKV\r"));
        } else {
            port.OutBufferCount();
        }
        EXPECT_FALSE(port.PortOpen()) << which;
        EXPECT_EQ(port.LastError(), CommError::LineLost) << which;
    }
}

TEST_F(CommPortOnPty, CommPortCannotChangeWhileOpen) {
    ASSERT_TRUE(port.SetPortOpen(true));
    EXPECT_FALSE(port.SetCommPort(6));
    EXPECT_EQ(port.LastError(), CommError::PortOpened);
    EXPECT_EQ(port.CommPort(), 5);
    EXPECT_TRUE(port.SetSettings("19200,E,7,1")) << "settings apply to an open port";
}

}  // namespace
}  // namespace tl
