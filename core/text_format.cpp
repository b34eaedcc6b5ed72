#include "core/text_format.h"

#include <cmath>

namespace tl {

QString FormatFixed(double value, int decimals) {
    if (!std::isfinite(value)) return QString::number(value);
    decimals = qBound(0, decimals, 9);
    // A single times a power of ten up to 10^9 is exact in a double (24 + 21 bits), so the
    // rounding sees the true value and a tie is a true tie.
    double scale = 1.0;
    for (int d = 0; d < decimals; ++d) scale *= 10.0;
    const double scaled = std::round(std::fabs(value) * scale);
    QString digits = QString::number(scaled, 'f', 0);
    if (digits.size() <= decimals) digits = digits.rightJustified(decimals + 1, QLatin1Char('0'));
    if (decimals > 0) digits.insert(digits.size() - decimals, QLatin1Char('.'));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString OneLine(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const QChar::Category k = c.category();
        if (k == QChar::Other_Control || k == QChar::Separator_Line ||
            k == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return out;
}

}  // namespace tl
