#pragma once

#include <QString>

namespace tl {

// A number as the patterns "#0.000" and "##0.0000" show it: at least one digit before the point,
// exactly `decimals` after it, rounded half away from zero, a minus sign right before the digits
// of a value below zero (also when it rounds to zero). Meant for values held as singles.
QString FormatFixed(double value, int decimals);

}  // namespace tl
