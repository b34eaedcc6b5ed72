#include "app/report/voltage_picture.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "core/text_format.h"

namespace tl {

namespace {

QColor FromWord(quint32 word) {
    return QColor(int(word & 0xFF), int((word >> 8) & 0xFF), int((word >> 16) & 0xFF));
}

// The band's colour lightened, so the scale stays quiet behind its marker.
QColor Tint(quint32 word) {
    const QColor c = FromWord(word);
    return QColor((c.red() + 3 * 255) / 4, (c.green() + 3 * 255) / 4, (c.blue() + 3 * 255) / 4);
}

struct Row {
    const char* label;
    N2Quantity quantity;
    VoltageReading reading;
    int decimals;
};

}  // namespace

QList<AdapterResult> VoltagePicture::Adapters(const RunResults& results) {
    QList<AdapterResult> out;
    for (const AdapterResult& a : results.adapters)
        if (a.voltages || !a.noVoltagesReason.isEmpty()) out.append(a);
    return out;
}

double VoltagePicture::Position(float volts) {
    if (!(volts > kScaleLow)) return 0.0;
    if (volts >= kScaleHigh) return 1.0;
    return (double(volts) - kScaleLow) / (double(kScaleHigh) - kScaleLow);
}

void VoltagePicture::Draw(QPainter& painter, const QRectF& rect, const AdapterResult& adapter,
                          const clsN2Voltages& limits) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font = painter.font();
    // One text line: from the height, but never so large that the scales lose their width.
    const double unit = qMax(6.0, qMin(rect.height() / 14.0, rect.width() / 22.0));
    font.setPixelSize(int(qBound(8.0, unit * 0.7, 28.0)));
    painter.setFont(font);
    const QFontMetricsF fm(font, painter.device());

    const QString title =
        QStringLiteral("COM ") + Padded(adapter.comPort) +
        (adapter.serial.isEmpty() ? QString() : QStringLiteral(" - ") + adapter.serial);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(rect.left(), rect.top(), rect.width(), unit * 1.4),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!adapter.voltages) {
        painter.setPen(FromWord(kColourRed));
        painter.drawText(QRectF(rect.left(), rect.top() + unit * 1.6, rect.width(), unit * 1.4),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("No voltages: ") + adapter.noVoltagesReason);
        painter.restore();
        return;
    }

    const AdapterVoltages& v = *adapter.voltages;
    const Row rows[] = {{"N2 Pos", N2Quantity::Plus, v.pos, 4},
                        {"N2 Neg", N2Quantity::Neg, v.neg, 4},
                        {"Difference", N2Quantity::Bias, v.diff, 3},
                        {"N2 Ref", N2Quantity::Ref, v.ref, 4}};
    const double labelWidth = fm.horizontalAdvance(QStringLiteral("Difference")) + unit;
    const double valueWidth = fm.horizontalAdvance(QStringLiteral(" -00.0000 V")) + unit;
    const double left = rect.left() + labelWidth;
    const double width = qMax(10.0, rect.width() - labelWidth - valueWidth);
    const double rowHeight = (rect.height() - unit * 2.6) / 4.0;
    auto x = [&](float volts) { return left + Position(volts) * width; };

    for (int r = 0; r < 4; ++r) {
        const Row& row = rows[r];
        const double top = rect.top() + unit * 1.6 + r * rowHeight;
        const double barTop = top + rowHeight * 0.25;
        const double barHeight = rowHeight * 0.4;
        const float low = limits.Low(row.quantity);
        const float high = limits.High(row.quantity);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(rect.left(), top, labelWidth, rowHeight * 0.9),
                         Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(row.label));

        // The bands, from the same limits and the same order of tests as the tree's colours.
        auto band = [&](float from, float to, N2Band b) {
            if (!(to > from)) return;
            painter.fillRect(QRectF(x(from), barTop, x(to) - x(from), barHeight),
                             Tint(clsN2Voltages::ColourOf(b)));
        };
        const float over = clsN2Voltages::kOverrangeLimit;
        band(kScaleLow, qMin(low, kScaleHigh), N2Band::Below);
        band(qMax(low, kScaleLow), qMin(high, kScaleHigh), N2Band::InBand);
        band(qMax(high, kScaleLow), qMin(over, kScaleHigh), N2Band::Above);
        band(qMax(qMax(high, over), kScaleLow), kScaleHigh, N2Band::Overrange);
        painter.setPen(QPen(Qt::gray, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(left, barTop, width, barHeight));
        // Volt ticks under the bar.
        QFont small = font;
        small.setPixelSize(qMax(6, font.pixelSize() * 2 / 3));
        painter.setFont(small);
        for (int volt = 0; volt <= 5; ++volt) {
            painter.drawLine(QPointF(x(float(volt)), barTop + barHeight),
                             QPointF(x(float(volt)), barTop + barHeight + unit * 0.2));
            painter.drawText(QRectF(x(float(volt)) - unit, barTop + barHeight + unit * 0.2,
                                    2 * unit, unit * 0.7),
                             Qt::AlignHCenter | Qt::AlignTop, QString::number(volt));
        }
        painter.setFont(font);

        // The marker: a line across the bar and a triangle above it pointing at the value, in
        // the colour of the value's band; the band under it stays in sight.
        const QColor colour = FromWord(clsN2Voltages::ColourOf(row.reading.band));
        const double mx = x(row.reading.volts);
        const double s = qMax(3.0, barHeight * 0.5);
        painter.setPen(QPen(colour, qMax(2.0, s / 3)));
        painter.drawLine(QPointF(mx, barTop), QPointF(mx, barTop + barHeight));
        QPainterPath triangle;
        triangle.moveTo(mx, barTop);
        triangle.lineTo(mx + s * 0.8, barTop - s);
        triangle.lineTo(mx - s * 0.8, barTop - s);
        triangle.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.fillPath(triangle, colour);
        painter.setPen(colour);
        painter.drawText(
            QRectF(left + width + unit * 0.5, top, valueWidth, rowHeight * 0.9),
            Qt::AlignLeft | Qt::AlignVCenter,
            FormatFixed(double(row.reading.volts), row.decimals) + QStringLiteral(" V"));
    }
    painter.restore();
}

}  // namespace tl
