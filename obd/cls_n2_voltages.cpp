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

// Place is the only comparison against a band. Both limits count as in band: with the default plus
// band of 2.45 to 3.0, a reading of 3.0 is InBand, 3.2 is Above, 5.0 is still Above (the limit
// check uses <=), 5.1 is Overrange and 2.0 is Below.
N2Band clsN2Voltages::Place(float value, float low, float high) {
    // Written as "not at or above low" so that a value that is not a number is below band.
    if (!(value >= low)) return N2Band::Below;
    if (value <= high) return N2Band::InBand;
    if (value <= kOverrangeLimit) return N2Band::Above;
    return N2Band::Overrange;
}

quint32 clsN2Voltages::Classify(float value, float low, float high, quint32 inBand, quint32 below,
                                quint32 above, quint32 overrange) {
    switch (Place(value, low, high)) {
        case N2Band::Below:
            return below;
        case N2Band::InBand:
            return inBand;
        case N2Band::Above:
            return above;
        case N2Band::Overrange:
            break;
    }
    return overrange;
}

float clsN2Voltages::Low(N2Quantity q) const {
    switch (q) {
        case N2Quantity::Plus:
            return n2PlusLow_;
        case N2Quantity::Neg:
            return n2NegLow_;
        case N2Quantity::Bias:
            return n2BiasLow_;
        case N2Quantity::Ref:
            break;
    }
    return n2RefLow_;
}

float clsN2Voltages::High(N2Quantity q) const {
    switch (q) {
        case N2Quantity::Plus:
            return n2PlusHigh_;
        case N2Quantity::Neg:
            return n2NegHigh_;
        case N2Quantity::Bias:
            return n2BiasHigh_;
        case N2Quantity::Ref:
            break;
    }
    return n2RefHigh_;
}

N2Band clsN2Voltages::BandOf(N2Quantity q, float value) const {
    return Place(value, Low(q), High(q));
}

// Uses the same band-to-colour mapping that the four Color methods pass to Classify, so the
// colours always agree with BandOf.
quint32 clsN2Voltages::ColourOf(N2Band band) {
    switch (band) {
        case N2Band::InBand:
            return kColourGreen;
        case N2Band::Below:
        case N2Band::Above:
            return kColourOlive;
        case N2Band::Overrange:
            break;
    }
    return kColourRed;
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

clsN2Voltages::BiasVerdict clsN2Voltages::VerdictOnBias(float diff) const {
    if (diff < n2BiasLow_) {
        // This 0.2 V threshold is fixed, unlike the band limits. Example: a diff of 0.1 gives two
        // red lines, while 0.3 gives an olive warning followed by a green line.
        const bool probable = diff < 0.2f;
        return {
            {{QStringLiteral("Warning: N2 Voltages are Low"), probable ? kColourRed : kColourOlive},
             {probable ? QStringLiteral("N2 Bus Problems Highly Probable")
                       : QStringLiteral("However Bias Voltage are OK for RS485"),
              probable ? kColourRed : kColourGreen}},
            false};
    }
    if (diff <= n2BiasHigh_) return {{{QStringLiteral("N2 Voltages are OK"), kColourGreen}}, false};
    // A diff of 0.5 gives the green OK line and 1.2 the olive High line. Only from 5.0 up does the
    // verdict set alert.
    if (diff < kOverrangeLimit)
        return {{{QStringLiteral("N2 Voltages are High"), kColourOlive}}, false};
    return {{{QStringLiteral("Alert: N2 Voltages Overrange!"), kColourRed}}, true};
}

}  // namespace tl
