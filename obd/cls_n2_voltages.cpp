#include "obd/cls_n2_voltages.h"

#include "core/colours.h"

namespace tl {

void clsN2Voltages::SetDefaults() {
    n2PlusLow_ = 2.45f;
    n2PlusHigh_ = 3.0f;
    n2NegLow_ = 1.9f;
    n2NegHigh_ = 2.54f;
    n2BiasLow_ = 0.38f;
    n2BiasHigh_ = 0.92f;
    n2RefLow_ = 0.0f;
    n2RefHigh_ = 0.1f;
}

quint32 clsN2Voltages::Classify(float value, float low, float high, quint32 inBand, quint32 below,
                                quint32 above, quint32 overrange) {
    // Written as "not at or above low" so that a value that is not a number is below band.
    if (!(value >= low)) return below;
    if (value <= high) return inBand;
    if (value <= kOverrangeLimit) return above;
    return overrange;
}

quint32 clsN2Voltages::ColorN2Plus(float sData) const {
    return Classify(sData, n2PlusLow_, n2PlusHigh_, kColourGreen, kColourOlive, kColourOlive,
                    kColourRed);
}

quint32 clsN2Voltages::ColorN2Neg(float sData) const {
    return Classify(sData, n2NegLow_, n2NegHigh_, kColourGreen, kColourOlive, kColourOlive,
                    kColourRed);
}

quint32 clsN2Voltages::ColorN2Bias(float sData) const {
    return Classify(sData, n2BiasLow_, n2BiasHigh_, kColourGreen, kColourOlive, kColourOlive,
                    kColourRed);
}

quint32 clsN2Voltages::ColorN2Ref(float sData) const {
    return Classify(sData, n2RefLow_, n2RefHigh_, kColourGreen, kColourOlive, kColourOlive,
                    kColourRed);
}

}  // namespace tl
