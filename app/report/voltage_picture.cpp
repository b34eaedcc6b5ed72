#include "app/report/voltage_picture.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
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

// Bands told apart without colour too (a black-and-white printout): in band plain, below or
// above hatched one way, over range cross-hatched.
Qt::BrushStyle PatternOf(N2Band band) {
    switch (band) {
        case N2Band::InBand:
            return Qt::NoBrush;
        case N2Band::Below:
        case N2Band::Above:
            return Qt::BDiagPattern;
        case N2Band::Overrange:
            return Qt::DiagCrossPattern;
    }
    return Qt::NoBrush;
}

void FillBand(QPainter& painter, const QRectF& r, N2Band band) {
    painter.fillRect(r, Tint(clsN2Voltages::ColourOf(band)));
    if (PatternOf(band) != Qt::NoBrush)
        painter.fillRect(r, QBrush(FromWord(clsN2Voltages::ColourOf(band)), PatternOf(band)));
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
    // Pixel bounds are for a screen; a printer's or PDF's finer pixels get the same sizes.
    const double dpi = painter.device() ? painter.device()->logicalDpiY() / 96.0 : 1.0;
    const int minLabel = int(11 * dpi);
    // One text line: from the height, but never so large that the scales lose their width.
    const double unit = qMax(6.0 * dpi, qMin(rect.height() / 14.0, rect.width() / 22.0));
    font.setPixelSize(int(qBound(11.0 * dpi, unit * 0.7, 28.0 * dpi)));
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
    const clsN2Voltages::BiasVerdict verdict = limits.VerdictOnBias(v.diff.volts);
    // Beneath the scales: the verdict the tree gives, then what the patterns mean.
    const double footer = unit * 1.3 * (verdict.lines.size() + 1);
    const Row rows[] = {{"N2 Pos", N2Quantity::Plus, v.pos, 4},
                        {"N2 Neg", N2Quantity::Neg, v.neg, 4},
                        {"Difference", N2Quantity::Bias, v.diff, 3},
                        {"N2 Ref", N2Quantity::Ref, v.ref, 4}};
    const double labelWidth = fm.horizontalAdvance(QStringLiteral("Difference")) + unit;
    const double valueWidth = fm.horizontalAdvance(QStringLiteral(" -00.0000 V")) + unit;
    const double left = rect.left() + labelWidth;
    const double width = qMax(10.0, rect.width() - labelWidth - valueWidth);
    const double rowHeight = (rect.height() - unit * 2.0 - footer) / 4.0;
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
            // A narrow band (the reference's 0 to 0.1 V) keeps a width the eye can find.
            double w = x(to) - x(from);
            double at = x(from);
            // It stays inside the bar, and wider than the marker that stands in it.
            const double least = 10.0 * dpi;
            if (b == N2Band::InBand && w < least) {
                at = qBound(left, at - (least - w) / 2, left + width - least);
                w = least;
            }
            FillBand(painter, QRectF(at, barTop, w, barHeight), b);
        };
        const float over = clsN2Voltages::kOverrangeLimit;
        band(kScaleLow, qMin(low, kScaleHigh), N2Band::Below);
        band(qMax(high, kScaleLow), qMin(over, kScaleHigh), N2Band::Above);
        band(qMax(qMax(high, over), kScaleLow), kScaleHigh, N2Band::Overrange);
        // Last, so a band widened to be seen is not painted over by its neighbours.
        band(qMax(low, kScaleLow), qMin(high, kScaleHigh), N2Band::InBand);
        painter.setPen(QPen(Qt::darkGray, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(left, barTop, width, barHeight));
        // Volt ticks under the bar, dark and no smaller than a small label.
        QFont small = font;
        small.setPixelSize(qMax(minLabel, font.pixelSize() * 4 / 5));
        painter.setFont(small);
        painter.setPen(QPen(QColor(40, 40, 40), 1));
        for (int volt = 0; volt <= 5; ++volt) {
            painter.drawLine(QPointF(x(float(volt)), barTop + barHeight),
                             QPointF(x(float(volt)), barTop + barHeight + unit * 0.2));
            painter.drawText(
                QRectF(x(float(volt)) - unit, barTop + barHeight + unit * 0.2, 2 * unit, unit),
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

    // The verdict, in the tree's words and colours.
    double y = rect.bottom() - footer;
    QFont bold = font;
    bold.setBold(true);
    painter.setFont(bold);
    for (const clsN2Voltages::VerdictLine& line : verdict.lines) {
        painter.setPen(FromWord(line.colour));
        painter.drawText(QRectF(rect.left(), y, rect.width(), unit * 1.3),
                         Qt::AlignLeft | Qt::AlignVCenter, line.text);
        y += unit * 1.3;
    }
    // The legend: each band's fill, named.
    QFont small = font;
    small.setPixelSize(qMax(minLabel, font.pixelSize() * 4 / 5));
    painter.setFont(small);
    const QFontMetricsF sfm(small, painter.device());
    double lx = rect.left();
    const QPair<N2Band, QString> legend[] = {{N2Band::InBand, QStringLiteral("in band")},
                                             {N2Band::Below, QStringLiteral("below / above")},
                                             {N2Band::Overrange, QStringLiteral("over range")}};
    for (const auto& [b, name] : legend) {
        const QRectF swatch(lx, y + unit * 0.25, unit * 1.4, unit * 0.8);
        FillBand(painter, swatch, b);
        painter.setPen(QPen(Qt::darkGray, 1));
        painter.drawRect(swatch);
        painter.setPen(QColor(40, 40, 40));
        lx += swatch.width() + unit * 0.3;
        painter.drawText(QRectF(lx, y, sfm.horizontalAdvance(name) + 2, unit * 1.3),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        lx += sfm.horizontalAdvance(name) + unit;
    }
    painter.restore();
}

}  // namespace tl
