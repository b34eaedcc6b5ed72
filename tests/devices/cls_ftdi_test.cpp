#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>

#include "core/timers.h"
#include "devices/cls_ftdi.h"
#include "sim/demo_session.h"
#include "support/d2xx_script.h"
#include "tty/com_ports.h"
#include "tty/tty_lock.h"

namespace {

using tl::clsFTDI;
using tl::D2xxScript;

// --- The object's own rules, against a scripted provider ----------------------------------

class ClsFtdiScripted : public ::testing::Test {
  protected:
    ClsFtdiScripted() : scope_(&script_) { script_.devices.resize(4); }
    int Count(const QString& call) const { return script_.calls.count(call); }
    D2xxScript script_;
    tl::ScopedD2xxProvider scope_;
};

TEST_F(ClsFtdiScripted, OpenAppliesTheFixedLineSettingsAndMinusOneMeansTheCurrentIndex) {
    clsFTDI ftdi;
    EXPECT_TRUE(ftdi.FTOpen(-1));  // a new object opens device 0
    EXPECT_EQ(Count("FT_Open(0)"), 1);
    EXPECT_EQ(script_.settings.value(ftdi.FTHandle()), "9600 8 0 0 flow 0");
    EXPECT_TRUE(ftdi.FTClose());

    EXPECT_TRUE(ftdi.FTOpen(3));
    EXPECT_TRUE(ftdi.FTClose());
    EXPECT_TRUE(ftdi.FTOpen(-1));
    EXPECT_EQ(Count("FT_Open(3)"), 2);
    EXPECT_EQ(ftdi.FTIndex(), 3);
    // Opening again without a close releases the first handle instead of keeping the device.
    EXPECT_TRUE(ftdi.FTOpen(-1));
    EXPECT_EQ(script_.openHandles.size(), 1);
}

TEST_F(ClsFtdiScripted, FailedSettingStopsTheChainAndTheDeviceIsReleasedByTheNextOpen) {
    script_.failures["FT_SetDataCharacteristics"] = tl::FT_IO_ERROR;
    clsFTDI ftdi;
    EXPECT_FALSE(ftdi.FTOpen(2));
    EXPECT_EQ(ftdi.Status(), tl::FT_IO_ERROR);
    EXPECT_EQ(Count("FT_SetFlowControl(1)"), 0);
    EXPECT_EQ(script_.openHandles.size(), 1);  // stays open, as the chain leaves it
    // RxBytesWaiting reopens (the last open failed); the device is not held twice meanwhile.
    EXPECT_EQ(ftdi.RxBytesWaiting(), 0);
    EXPECT_EQ(Count("FT_Open(2)"), 2);
    EXPECT_EQ(script_.openHandles.size(), 1);
    script_.failures.clear();
    EXPECT_TRUE(ftdi.FTOpen(-1));
    EXPECT_EQ(script_.openHandles.size(), 1);
}

TEST_F(ClsFtdiScripted, AfterCloseNothingUsesTheReleasedHandleOrReopens) {
    clsFTDI ftdi;
    ASSERT_TRUE(ftdi.FTOpen(1));
    const quintptr handle = ftdi.FTHandle();
    script_.queueLevel = 17;
    EXPECT_EQ(ftdi.RxBytesWaiting(), 17);
    EXPECT_TRUE(ftdi.FTClose());
    EXPECT_TRUE(script_.openHandles.isEmpty());
    script_.calls.clear();
    EXPECT_EQ(ftdi.RxBytesWaiting(), 0);
    EXPECT_FALSE(ftdi.FTPurgeRX());
    EXPECT_EQ(script_.queueLevel, 17u);
    for (const QString& call : script_.calls) {
        EXPECT_FALSE(call.startsWith("FT_Open")) << call.toStdString();
        EXPECT_FALSE(call.endsWith(QStringLiteral("(%1)").arg(handle))) << call.toStdString();
    }
}

TEST_F(ClsFtdiScripted, PurgeOnANeverOpenedObjectFails) {
    clsFTDI ftdi;
    EXPECT_FALSE(ftdi.FTPurgeRX());
    EXPECT_EQ(script_.calls, QStringList{"FT_Purge(0)"});
}

TEST_F(ClsFtdiScripted, WithoutTheDriverCloseTellsThePreviousCallAndStillReleases) {
    clsFTDI ftdi;
    ASSERT_TRUE(ftdi.FTOpen(0));
    script_.present = false;
    EXPECT_TRUE(ftdi.FTClose());
    EXPECT_TRUE(script_.openHandles.isEmpty());
    EXPECT_FALSE(ftdi.FTPurgeRX());
    EXPECT_FALSE(ftdi.FTClose());
}

// --- Against a virtual adapter ------------------------------------------------------------

std::unique_ptr<tl::DemoSession> StartDemo(const QList<tl::AdapterScenario>& adapters) {
    tl::Scenario s;
    s.adapters = adapters;
    QString error;
    auto demo = tl::DemoSession::Start(s, &error);
    EXPECT_TRUE(demo) << error.toStdString();
    return demo;
}

tl::AdapterScenario On(int com, quint16 pid = 0xDCBA, bool held = false) {
    tl::AdapterScenario a;
    a.com = com;
    a.pid = pid;
    a.held = held;
    return a;
}

TEST(ClsFtdiVirtualAdapter, OpensAt9600_8N1AndCountsEveryByteOfAFullRateListeningWindow) {
    auto demo = StartDemo({On(1)});
    ASSERT_TRUE(demo);
    tl::VirtualAdapter* adapter = demo->Adapters().AdapterOnCom(1);
    // Spoil the line settings, so the open has to put its own in place.
    const int fd = ::open(QFile::encodeName(adapter->SlavePath()).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::cfsetospeed(&tio, B19200);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);

    clsFTDI ftdi;
    ASSERT_TRUE(ftdi.FTOpen(0)) << ftdi.Status();
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);

    // Old traffic is purged.
    adapter->SetBusBytesPerSecond(20000);
    EXPECT_TRUE(tl::WaitUntil([&] { return ftdi.RxBytesWaiting() > 100; }, 10, 2000));
    adapter->SetBusBytesPerSecond(0);
    tl::WaitMs(30);
    EXPECT_TRUE(ftdi.FTPurgeRX());
    EXPECT_EQ(ftdi.RxBytesWaiting(), 0);

    // A 5000 ms window at the line's full rate, polled every 10 ms as the supervisory check
    // polls: the count only grows, and at the end it is every byte the bus sent, past the 4 KB at
    // which the kernel's own count stops.
    const qint64 before = adapter->BusBytesWritten();
    adapter->SetBusBytesPerSecond(960);
    tl::Countdown window;
    window.Arm(5000);
    qint32 last = 0;
    bool grew = true;
    tl::WaitForCountdown(window, [&] {
        const qint32 n = ftdi.RxBytesWaiting();
        grew = grew && n >= last;
        last = n;
    });
    adapter->SetBusBytesPerSecond(0);
    tl::WaitMs(50);
    const qint64 sent = adapter->BusBytesWritten() - before;
    EXPECT_TRUE(grew);
    EXPECT_GE(sent, 4790);  // 5000 ms at 960 bytes a second, more when the loop runs late
    EXPECT_LE(sent, 5200);
    EXPECT_EQ(ftdi.RxBytesWaiting(), sent);

    EXPECT_TRUE(ftdi.FTClose());
    // Closed for good: nothing counted, and the port is free for another program.
    adapter->SetBusBytesPerSecond(20000);
    tl::WaitMs(50);
    EXPECT_EQ(ftdi.RxBytesWaiting(), 0);
    tl::LockedTty other;
    EXPECT_TRUE(other.Open(tl::ComPortDevicePath(1))) << other.Reason().toStdString();
}

TEST(ClsFtdiVirtualAdapter, HeldPortDoesNotOpenAndCountsNothing) {
    auto demo = StartDemo({On(1, 0xDCBA, true)});
    ASSERT_TRUE(demo);
    demo->Adapters().AdapterOnCom(1)->SetBusBytesPerSecond(960);
    clsFTDI ftdi;
    EXPECT_FALSE(ftdi.FTOpen(0));
    EXPECT_NE(ftdi.Status(), tl::FT_OK);
    tl::WaitMs(50);
    EXPECT_EQ(ftdi.RxBytesWaiting(), 0);
    EXPECT_FALSE(ftdi.Opened());
}

TEST(ClsFtdiVirtualAdapter, AReleasedHandleNeverReachesTheNextDevice) {
    auto demo = StartDemo({On(1), On(3, 0xDCB8)});
    ASSERT_TRUE(demo);
    tl::VirtualAdapter* second = demo->Adapters().AdapterOnCom(3);
    clsFTDI first, other;
    ASSERT_TRUE(first.FTOpen(0));
    const quint32 released = first.FTHandle();
    EXPECT_TRUE(first.FTClose());
    ASSERT_TRUE(other.FTOpen(1));
    EXPECT_NE(other.FTHandle(), released);
    EXPECT_TRUE(other.FTClose());
    ASSERT_TRUE(other.FTOpen(-1));  // index 1 again: the COM3 adapter's traffic

    second->SetBusBytesPerSecond(5000);
    EXPECT_TRUE(tl::WaitUntil([&] { return other.RxBytesWaiting() > 50; }, 10, 2000));
    second->SetBusBytesPerSecond(0);
    tl::WaitMs(30);
    const qint32 waiting = other.RxBytesWaiting();
    EXPECT_EQ(waiting, second->BusBytesWritten());
    // The first object's calls go nowhere: they neither read nor purge the other device.
    EXPECT_EQ(first.RxBytesWaiting(), 0);
    EXPECT_FALSE(first.FTPurgeRX());
    EXPECT_EQ(other.RxBytesWaiting(), waiting);
}

}  // namespace
