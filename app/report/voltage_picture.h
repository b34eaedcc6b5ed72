#pragma once

#include <QList>
#include <QRectF>

#include "app/engine/run_results.h"
#include "obd/cls_n2_voltages.h"

class QPainter;

namespace tl {

// The voltage picture of one OBD adapter: N2+, N2-, their difference and the reference as
// markers on scales that show each quantity's band, each marker in the colour of the band its
// value lies in, the value written beside it. An adapter without voltages gets the reason
// instead. Drawn with QtGui only, so the window and the PDF report share it.
class VoltagePicture {
  public:
    // The scale every quantity is drawn on, in volts; values beyond it sit at its ends.
    static constexpr float kScaleLow = -0.5f;
    static constexpr float kScaleHigh = 5.5f;

    // The OBD adapters of a run, the ones a picture is drawn for.
    static QList<AdapterResult> Adapters(const RunResults& results);
    static void Draw(QPainter& painter, const QRectF& rect, const AdapterResult& adapter,
                     const clsN2Voltages& limits);
    // Where a value's marker sits along the scale (0 at the left end, 1 at the right).
    static double Position(float volts);
};

}  // namespace tl
