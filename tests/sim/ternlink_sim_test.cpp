/*
 * Starts the ternlink-sim program, or an in-process DemoSession, over a temporary device root and
 * checks the result from outside. The program's own enumeration and D2XX layer must find the
 * virtual adapters. A PlainClient exchanges raw bytes with their tty nodes, and the JSON
 * transcript the simulator prints after a clean exit must match what was sent. The tests also
 * check three more things: the device root, lock files and path settings end as they were found,
 * and bad scenarios and option mixes are refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "app/cli/command_line.h"
#include "app/cli/hardware_options.h"
#include "core/timers.h"
#include "devices/d2xx_linux.h"
#include "settings/app_paths.h"
#include "sim/adapter_protocol.h"
#include "sim/demo_session.h"
#include "support/signal_process.h"
#include "tty/tty_lock.h"

namespace {

// A client as simple as a terminal program: the node opened, raw mode, bytes in and out.
class PlainClient {
  public:
    // O_NONBLOCK lets the drain loop in Exchange stop as soon as nothing is pending, and O_NOCTTY
    // keeps the node from becoming the test's controlling terminal. Raw mode is set only when both
    // open and tcgetattr succeed, so a failed open leaves fd_ at -1 for IsOpen to report.
    explicit PlainClient(const QString& node) {
        fd_ = ::open(QFile::encodeName(node).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~PlainClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    // Sends text and collects what comes back: until `expect` bytes arrived (then a little longer,
    // to catch anything extra) or, when nothing is expected, for a quiet 300 ms.
    QByteArray Exchange(const QByteArray& text, int expect) {
        // A short write returns a marker text that no expected answer equals, so the caller's
        // comparison fails and shows it.
        if (::write(fd_, text.constData(), text.size()) != text.size()) return "<write failed>";
        QByteArray got;
        // Reads until read returns 0 or -1; on this non-blocking node an empty input ends the loop
        // at once.
        auto drain = [&] {
            char buf[256];
            for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) got.append(buf, n);
        };
        // With expect 0 the predicate is never true, so the wait always runs its full 300 ms and
        // keeps whatever arrives. With expect set it stops once that many bytes are in, or gives
        // up after 3000 ms.
        tl::WaitUntil(
            [&] {
                drain();
                return expect > 0 && got.size() >= expect;
            },
            5, expect > 0 ? 3000 : 300);
        // The extra 30 ms and second drain catch bytes beyond the expected count, so a test
        // comparing whole answers sees unwanted extras as a mismatch.
        tl::WaitMs(30);
        drain();
        return got;
    }

  private:
    int fd_ = -1;
};

// Gives a float's IEEE 754 bit pattern as eight upper-case hex digits: 2.5f has bits 0x40200000
// and yields "40200000", while 0.0f yields "0", which rightJustified pads to "00000000".
QByteArray Hex(float v) {
    quint32 bits;
    std::memcpy(&bits, &v, 4);
    return QByteArray::number(bits, 16).rightJustified(8, '0').toUpper();
}

TEST(TernlinkSim, ServesAScenarioToAPlainClientAndReportsTheTranscript) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    const QString scenario = tmp.filePath("scenario.json");
    QFile f(scenario);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Four adapters in scenario order com 1, 2, 5, 4; the transcript keeps this order, while
    // enumeration below sorts by tty name.
    f.write(R"({"adapters": [
        {"com": 1, "firmware": "2.05", "voltages": [2.5, 2.25, 0.0625]},
        {"com": 2, "held": true},
        {"com": 5, "pid": "DCB8", "serial": "TL000005"},
        {"com": 4, "answer_copy": 2, "isolate_ack": false}]})");
    f.close();

    QProcess sim;
    // The simulator prints one line, ready, once its root is set up, and the next steps wait for
    // it; on a timeout its stderr is shown.
    sim.start(TL_BIN_DIR "/ternlink-sim", {"--root", root, "--scenario", scenario});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(tl::WaitUntil([&] { return sim.canReadLine(); }, 10, 10000))
        << sim.readAllStandardError().toStdString();
    ASSERT_EQ(sim.readLine(), "ready\n");

    // The device root, as the program finds it.
    tl::AppPaths::SetDeviceRoot(root);
    // D2xxLinux and the enumeration both read the device root set just above, not the real system.
    tl::D2xxLinux d2xx;
    EXPECT_TRUE(d2xx.Present());
    const QList<tl::UsbSerialDevice> devices = tl::EnumerateUsbSerialDevices(root);
    // Enumeration lists by tty name, which here is the com number minus one: com 1 is ttyUSB0 and
    // com 5 is ttyUSB4, so devices[3] is the com 5 adapter with its scenario pid and serial.
    ASSERT_EQ(devices.size(), 4);
    QStringList ttys;
    for (const auto& d : devices) ttys << d.ttyName;
    EXPECT_EQ(ttys, QStringList({"ttyUSB0", "ttyUSB1", "ttyUSB3", "ttyUSB4"}));
    EXPECT_EQ(devices[3].productId, 0xDCB8);
    EXPECT_EQ(devices[3].serial, "TL000005");
    EXPECT_EQ(devices[0].product, "Ternlink N2 Adapter");
    // An empty root restores the default device root; the nodes below are opened by their full
    // paths under root.
    tl::AppPaths::SetDeviceRoot(QString());

    // Counts every byte written to com 1, including leading carriage returns and tickle payloads
    // that never appear in the transcript's command list, to compare with bytes_received.
    qint64 sentToCom1 = 0;
    {
        PlainClient com1(root + "/dev/ttyUSB0");
        ASSERT_TRUE(com1.IsOpen());
        auto ask = [&](const QByteArray& text, const QByteArray& answer) {
            sentToCom1 += text.size();
            EXPECT_EQ(com1.Exchange(text, answer.size()), answer) << text.toStdString();
        };
        // Two commands go out in one write but only one answer is expected, so the first must draw
        // no reply; the firmware text comes from the scenario.
        ask("\r\r#KBDHOB\r#TRNLKV\r", "*V2.05\r\n");
        // The three scenario voltages come back in scenario order, each as eight hex digits from
        // Hex.
        ask("#TRNLKM\r", "*M" + Hex(2.5f) + Hex(2.25f) + Hex(0.0625f) + "\r\n");
        ask("#TRNLKR\r", "*R\r\n");
        ask("#TRNLKX\r", "*X\r\n");
        // Two tickle payloads in one write draw no answer and are counted as two tickles in the
        // transcript.
        ask(tl::kTicklePayload + tl::kTicklePayload, "");
    }
    {
        PlainClient com5(root + "/dev/ttyUSB4");  // no OBD
        // This adapter answers nothing, yet its transcript still records both commands.
        EXPECT_EQ(com5.Exchange("\r\r#KBDHOB\r#TRNLKV\r", 0), "");
        PlainClient com4(root + "/dev/ttyUSB3");  // second copy obeyed, acknowledgement lost
        // Neither copy of the command is answered, yet the transcript shows this adapter ended
        // isolated.
        EXPECT_EQ(com4.Exchange("#TRNLKR\r", 0), "");
        EXPECT_EQ(com4.Exchange("#TRNLKR\r", 0), "");
    }
    tl::LockedTty held;
    // Opening the held adapter's node through the program's own locking must fail and name the
    // simulator as holder.
    EXPECT_FALSE(held.Open(root + "/dev/ttyUSB1"));
    EXPECT_EQ(held.LastError(), tl::LockedTty::Error::Held);
    // The simulator holds it, by its lock file in the root's own lock folder and by flock.
    ASSERT_TRUE(held.Holder().has_value());
    EXPECT_EQ(held.Holder()->pid, sim.processId());
    EXPECT_EQ(held.Holder()->name, "ternlink-sim");

    // The transcript and the cleanup of the root are checked only after the simulator has exited
    // cleanly on SIGTERM.
    ASSERT_TRUE(tl::test::SignalProcess(sim, SIGTERM));
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    // Only the JSON transcript is left on stdout, because the ready line was already read; trimmed
    // drops the line ending.
    const QJsonDocument doc = QJsonDocument::fromJson(sim.readAllStandardOutput().trimmed());
    ASSERT_TRUE(doc.isObject());
    const QJsonArray adapters = doc.object()["adapters"].toArray();
    ASSERT_EQ(adapters.size(), 4);
    QList<int> coms;
    for (const auto& a : adapters) coms << a.toObject()["com"].toInt();
    EXPECT_EQ(coms, QList<int>({1, 2, 5, 4}));  // scenario order
    const QJsonObject com1 = adapters[0].toObject();
    EXPECT_EQ(com1["commands"].toArray(),
              QJsonArray({"#KBDHOB\r", "#TRNLKV\r", "#TRNLKM\r", "#TRNLKR\r", "#TRNLKX\r"}));
    // bytes_received counts raw bytes, while commands lists only the separated commands.
    EXPECT_EQ(com1["bytes_received"].toInt(), sentToCom1);
    EXPECT_EQ(com1["relay"].toString(), "connected");
    EXPECT_EQ(com1["tickles"].toInt(), 2);
    EXPECT_EQ(adapters[1].toObject()["commands"].toArray(), QJsonArray());
    EXPECT_EQ(adapters[2].toObject()["commands"].toArray(), QJsonArray({"#KBDHOB\r", "#TRNLKV\r"}));
    EXPECT_EQ(adapters[2].toObject()["relay"].toString(), "connected");
    EXPECT_EQ(adapters[3].toObject()["relay"].toString(), "isolated");

    // Everything it made is gone again, lock file included.
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_NE(tl::LockFilePid(tl::LockFilePathFor(root + "/dev/ttyUSB1")), sim.processId());
}

// The root already exists and holds a file. The simulator, run with its built-in adapters, adds
// dev nodes inside it and after SIGINT must remove only what it added.
TEST(TernlinkSim, LeavesARootItDidNotMakeAsItFoundIt) {
    QTemporaryDir root;
    QFile mine(root.filePath("keep.txt"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.close();
    QProcess sim;
    sim.start(TL_BIN_DIR "/ternlink-sim", {"--root", root.path()});  // the built-in adapters
    ASSERT_TRUE(tl::WaitUntil([&] { return sim.canReadLine(); }, 10, 10000));
    EXPECT_EQ(sim.readLine(), "ready\n");
    EXPECT_TRUE(QFileInfo(root.filePath("dev/ttyUSB0")).isSymLink());
    EXPECT_TRUE(QFileInfo(root.filePath("dev/ttyUSB2")).isSymLink());
    ASSERT_TRUE(tl::test::SignalProcess(sim, SIGINT));
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 0);
    // System is included so that leftover device nodes, sockets, FIFOs or broken symlinks would be
    // listed too.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{"keep.txt"});
}

// Com 0 must be refused before any root is made, so the process exits non-zero and leaves no root
// behind.
TEST(TernlinkSim, RefusesABadScenario) {
    QTemporaryDir tmp;
    QFile f(tmp.filePath("bad.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"adapters": [{"com": 0}]})");
    f.close();
    QProcess sim;
    sim.start(TL_BIN_DIR "/ternlink-sim",
              {"--root", tmp.filePath("root"), "--scenario", tmp.filePath("bad.json")});
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_NE(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("root")));
}

TEST(DemoSession, BuiltInAdaptersLiveUnderATemporaryRootThatGoesWithTheSession) {
    QString root;
    {
        // The session owns the root: while it lives, DeviceRoot points at it, and destroying it at
        // the end of this block removes the root and restores "/".
        std::unique_ptr<tl::DemoSession> demo;
        QString error;
        ASSERT_TRUE(tl::ApplyHardwareOptions(tl::CommandLine::Parse({"TernlinkDiagN2", "--demo"}),
                                             demo, &error))
            << error.toStdString();
        ASSERT_TRUE(demo);
        root = demo->Root();
        EXPECT_EQ(tl::AppPaths::DeviceRoot(), root);
        tl::D2xxLinux d2xx;
        EXPECT_TRUE(d2xx.Present());
        quint32 n = 0;
        ASSERT_EQ(d2xx.FT_CreateDeviceInfoList(n), tl::FT_OK);
        ASSERT_EQ(n, 2u);
        // Expected id and COM number for each list index. The built-in adapters sit on com 1 and
        // com 3, matching the ttyUSB0 and ttyUSB2 nodes seen in the earlier test.
        const quint32 ids[] = {0x0403DCBA, 0x0403DCB8};
        const qint32 coms[] = {1, 3};
        for (quint32 i = 0; i < n; ++i) {
            quint32 flags, type, id, locId;
            QByteArray serial, description;
            quintptr handle = 0;
            ASSERT_EQ(
                d2xx.FT_GetDeviceInfoDetail(i, flags, type, id, locId, serial, description, handle),
                tl::FT_OK);
            EXPECT_EQ(id, ids[i]);
            ASSERT_EQ(d2xx.FT_Open(static_cast<int>(i), handle), tl::FT_OK);
            qint32 com = 0;
            EXPECT_EQ(d2xx.FT_GetComPortNumber(handle, com), tl::FT_OK);
            EXPECT_EQ(com, coms[i]);
            EXPECT_EQ(d2xx.FT_Close(handle), tl::FT_OK);
            // A closed handle is no longer valid, so a second close must report it.
            EXPECT_EQ(d2xx.FT_Close(handle), tl::FT_INVALID_HANDLE);
        }
    }
    EXPECT_FALSE(root.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(tl::AppPaths::DeviceRoot(), "/");
}

// Runs the same checks against two scenarios: a plain byte rate, and a virtual N2 bus polling two
// devices. Bus bytes must grow at first, stay fixed once #TRNLKR is answered, and grow again after
// #TRNLKX.
TEST(DemoSession, BusTrafficFlowsOnlyWhileTheRelayConnectsTheBus) {
    // The byte pattern, and a virtual N2 bus in its place.
    tl::AdapterScenario pattern;
    pattern.busBytesPerSecond = 2000;
    tl::AdapterScenario bus;
    bus.n2Bus = tl::N2BusScenario();
    bus.n2Bus->poll = {1, 2};
    bus.n2Bus->pollDelayMs = 5;
    bus.n2Bus->devices[1].delayMs = 2;
    for (const tl::AdapterScenario& a : {pattern, bus}) {
        SCOPED_TRACE(a.n2Bus ? "n2_bus" : "bus_bytes_per_second");
        tl::Scenario s;
        s.adapters = {a};
        QString error;
        auto demo = tl::DemoSession::Start(s, &error);
        ASSERT_TRUE(demo) << error.toStdString();
        tl::VirtualAdapter* adapter = demo->Adapters().AdapterOnCom(1);
        PlainClient client(demo->Root() + "/dev/ttyUSB0");
        // Waits for traffic first, so the freeze checked later cannot just be a bus that never
        // started.
        ASSERT_TRUE(tl::WaitUntil([&] { return adapter->BusBytesWritten() > 50; }, 10, 3000));
        // endsWith, because bytes that reached the client before the reply may come first.
        EXPECT_TRUE(client.Exchange("#TRNLKR\r", 0).endsWith("*R\r\n"));
        const qint64 isolated = adapter->BusBytesWritten();
        // 300 ms with no new bus bytes shows the isolation holds.
        tl::WaitMs(300);
        EXPECT_EQ(adapter->BusBytesWritten(), isolated);
        // Waits for four bytes and checks only the start, because traffic resuming after the reply
        // may follow it.
        EXPECT_TRUE(client.Exchange("#TRNLKX\r", 4).startsWith("*X\r\n"));
        EXPECT_TRUE(
            tl::WaitUntil([&] { return adapter->BusBytesWritten() > isolated + 50; }, 10, 3000));
    }
}

TEST(HardwareOptions, SetThePathsOrRefuse) {
    struct Row {
        const char* name;
        QStringList args;
        bool ok;
    };
    // The first two rows must be refused with an error and the last accepted; none may start a
    // demo session.
    const Row rows[] = {
        {"DemoWithDeviceRoot", {"--demo", "--device-root", "/tmp"}, false},
        {"DemoWithMissingScenario", {"--demo", "--scenario", "/nonexistent/s.json"}, false},
        {"DeviceRootAndComDir", {"--device-root", "/tmp/r", "--com-dir", "/tmp/c"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tl::DemoSession> demo;
        QString error;
        const bool ok = tl::ApplyHardwareOptions(
            tl::CommandLine::Parse(QStringList{"TernlinkDiagN2"} + row.args), demo, &error);
        EXPECT_EQ(ok, row.ok);
        EXPECT_EQ(error.isEmpty(), row.ok);
        EXPECT_FALSE(demo);
    }
    // These paths were left by the accepted row, which runs last; they are reset afterwards so
    // later tests see the defaults.
    EXPECT_EQ(tl::AppPaths::DeviceRoot(), "/tmp/r");
    EXPECT_EQ(tl::AppPaths::ComDir(), "/tmp/c");
    tl::AppPaths::SetDeviceRoot(QString());
    tl::AppPaths::SetComDir(QString());
}

}  // namespace
