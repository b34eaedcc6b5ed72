#pragma once

#include <QString>

namespace tl {

// A number as the patterns "#0.000" and "##0.0000" show it: at least one digit before the point,
// exactly `decimals` after it, rounded half away from zero, a minus sign right before the digits
// of a value below zero (also when it rounds to zero). Meant for values held as singles.
QString FormatFixed(double value, int decimals);

// Decimal digits with a blank in front of a number that is not negative, a minus sign in front
// of a negative one: how captions and log lines write port numbers and counts.
inline QString Padded(qint64 n) {
    return n < 0 ? QString::number(n) : QStringLiteral(" ") + QString::number(n);
}

// Text from outside (typed, pasted, read from a device) made fit for one line of the log, the
// report or a terminal: every control character (line breaks, tabs, ESC and the rest of C0 and
// C1) and every line or paragraph separator becomes a blank, so such text can neither start a
// line of its own nor steer a terminal.
QString OneLine(const QString& text);

}  // namespace tl
