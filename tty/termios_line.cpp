/*
 * Translates numeric baud rates into termios speed constants and sets the character-frame bits in
 * c_cflag. Speeds are found by a linear search of one table, and a rate the table lacks gives B0,
 * which BaudSupported relies on. SetFraming first clears every size, stop and parity bit, so no
 * earlier framing carries over.
 */
#include "tty/termios_line.h"

#include <utility>

namespace tl {

speed_t TermiosSpeed(quint32 baud) {
    static const std::pair<quint32, speed_t> kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
    };
    // Only an exact match counts, so a rate of 14400 gives B0.
    for (const auto& [rate, speed] : kSpeeds)
        if (rate == baud) return speed;
    return B0;
}

void SetFraming(termios& tio, int dataBits, int stopBits, char parity) {
    // Clearing first matters: a call with 'E' after a call with 'O' would otherwise keep PARODD
    // and give odd parity.
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    switch (dataBits) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        default:
            tio.c_cflag |= CS8;
            break;
    }
    // Any value other than 2 means one stop bit.
    if (stopBits == 2) tio.c_cflag |= CSTOPB;
    switch (parity) {
        case 'E':
            tio.c_cflag |= PARENB;
            break;
        case 'O':
            tio.c_cflag |= PARENB | PARODD;
            break;
        case 'M':
            // With CMSPAR set, PARODD chooses mark parity and its absence chooses space parity.
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 'S':
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
}

}  // namespace tl
