#pragma once

#include <termios.h>

#include <QtGlobal>

namespace tl {

// The one table of line speeds for every tty the program sets, the serial connection's and the
// D2XX layer's alike: the standard rates from 50 baud up, so every rate the settings lists offer
// can be set. B0 for a rate the table does not hold.
speed_t TermiosSpeed(quint32 baud);
inline bool BaudSupported(quint32 baud) {
    return TermiosSpeed(baud) != B0;
}

// Sets the character frame in tio: 5 to 8 data bits (anything else counts as 8), 1 or 2 stop
// bits, parity as its letter ('N', 'E', 'O', 'M', 'S'; anything else is none).
void SetFraming(termios& tio, int dataBits, int stopBits, char parity);

}  // namespace tl
