// The one line-speed table and character frame that the serial connection and the D2XX layer share.
#include <gtest/gtest.h>

#include "serial/comm_port_native.h"
#include "tty/termios_line.h"

namespace tl {
namespace {

TEST(TermiosLine, OneSpeedTableForBothLayers) {
    struct Row {
        quint32 baud;
        speed_t speed;
    };
    // The low rates (50 to 200, 1800) that the connection's settings text accepts, the rates the
    // configuration dialog offers, and the fast rates the adapters reach.
    const Row supported[] = {
        {50, B50},           {75, B75},         {110, B110},       {134, B134},
        {150, B150},         {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},       {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},       {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200},   {230400, B230400}, {460800, B460800}, {921600, B921600},
        {3000000, B3000000},
    };
    for (const Row& row : supported) {
        EXPECT_EQ(TermiosSpeed(row.baud), row.speed) << row.baud;
        EXPECT_TRUE(CommPortNative::BaudSupported(static_cast<qint32>(row.baud))) << row.baud;
    }
    for (const qint64 baud : {0LL, 1LL, 100LL, 14400LL, 128000LL, 256000LL, 4000000LL, -9600LL}) {
        EXPECT_FALSE(CommPortNative::BaudSupported(static_cast<qint32>(baud))) << baud;
        if (baud >= 0) {
            EXPECT_EQ(TermiosSpeed(static_cast<quint32>(baud)), speed_t(B0)) << baud;
        }
    }
}

TEST(TermiosLine, FramingReplacesTheWholeFrame) {
    struct Row {
        int bits, stop;
        char parity;
        tcflag_t want;
    };
    const Row rows[] = {
        {8, 1, 'N', CS8},
        {7, 2, 'E', CS7 | CSTOPB | PARENB},
        {8, 1, 'O', CS8 | PARENB | PARODD},
        {5, 1, 'M', CS5 | PARENB | PARODD | CMSPAR},
        {6, 1, 'S', CS6 | PARENB | CMSPAR},
        {9, 3, '?', CS8},  // out of range: 8N1
    };
    const tcflag_t frame = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
    for (const Row& row : rows) {
        termios tio{};
        tio.c_cflag = frame | CLOCAL;  // every frame bit set before: each row clears what it must
        SetFraming(tio, row.bits, row.stop, row.parity);
        EXPECT_EQ(tio.c_cflag & frame, row.want) << row.bits << row.parity << row.stop;
        EXPECT_TRUE(tio.c_cflag & CLOCAL);
    }
}

}  // namespace
}  // namespace tl
