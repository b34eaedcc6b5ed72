/*
 * Stacks one voltage picture per OBD adapter of the last run on a white pane. SetResults and Clear
 * set the adapter list and minimum height and ask for a repaint; paintEvent shares the space among
 * the pictures, or shows a hint when there are none.
 */
#include "app/ui/voltage_pane.h"

#include <QPainter>

#include "app/report/voltage_picture.h"

namespace tl {

namespace {
constexpr int kMinPictureHeight = 260;
}

VoltagePane::VoltagePane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("picVoltages"));
    setMinimumWidth(240);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void VoltagePane::SetResults(const RunResults& results, const clsN2Voltages& limits) {
    adapters_ = VoltagePicture::Adapters(results);
    limits_ = limits;
    // Two adapters need at least 520 pixels; with no adapters the pane still keeps 260.
    setMinimumHeight(qMax(1, int(adapters_.size())) * kMinPictureHeight);
    update();
}

void VoltagePane::Clear() {
    adapters_.clear();
    setMinimumHeight(0);
    update();
}

void VoltagePane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = QRectF(rect()).adjusted(10, 10, -10, -10);
    if (adapters_.isEmpty()) {
        painter.setPen(Qt::darkGray);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("The N2 bus voltages show here after an OBD test."));
        return;
    }
    // Shared out by height, but no taller than suits the width.
    const double each = qMin(area.height() / double(adapters_.size()), area.width() * 0.9);
    // Each picture is drawn 10 shorter than its slot, leaving a gap below it.
    for (int i = 0; i < adapters_.size(); ++i)
        VoltagePicture::Draw(painter,
                             QRectF(area.left(), area.top() + i * each, area.width(), each - 10),
                             adapters_[i], limits_);
}

}  // namespace tl
