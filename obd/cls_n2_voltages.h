#pragma once

#include <QList>
#include <QString>

#include <QtGlobal>

namespace tl {

// Where a value lies against its band; the colours follow from it.
enum class N2Band { Below, InBand, Above, Overrange };

// The four quantities the voltage analysis judges.
enum class N2Quantity { Plus, Neg, Bias, Ref };

// The acceptance band of each N2 quantity (volts) and the colour a measured value is shown in:
// green in band (both limits included), olive below or above it, red above 5.0 V. Limits are
// stored and compared as singles. A value that is not a number counts as below band.
class clsN2Voltages {
  public:
    clsN2Voltages() { SetDefaults(); }

    float N2RefLow() const { return n2RefLow_; }
    void SetN2RefLow(float v) { n2RefLow_ = v; }
    float N2RefHigh() const { return n2RefHigh_; }
    void SetN2RefHigh(float v) { n2RefHigh_ = v; }
    float N2BiasHigh() const { return n2BiasHigh_; }
    void SetN2BiasHigh(float v) { n2BiasHigh_ = v; }
    float N2BiasLow() const { return n2BiasLow_; }
    void SetN2BiasLow(float v) { n2BiasLow_ = v; }
    float N2NegHigh() const { return n2NegHigh_; }
    void SetN2NegHigh(float v) { n2NegHigh_ = v; }
    float N2NegLow() const { return n2NegLow_; }
    void SetN2NegLow(float v) { n2NegLow_ = v; }
    float N2PlusHigh() const { return n2PlusHigh_; }
    void SetN2PlusHigh(float v) { n2PlusHigh_ = v; }
    float N2PlusLow() const { return n2PlusLow_; }
    void SetN2PlusLow(float v) { n2PlusLow_ = v; }

    void SetDefaults();

    quint32 ColorN2Plus(float sData) const;
    quint32 ColorN2Neg(float sData) const;
    quint32 ColorN2Bias(float sData) const;
    quint32 ColorN2Ref(float sData) const;

    // The band of a quantity, and where a value lies against it: the one classification the
    // colours above come from, so a picture drawn from it agrees with the tree.
    float Low(N2Quantity q) const;
    float High(N2Quantity q) const;
    N2Band BandOf(N2Quantity q, float value) const;
    static quint32 ColourOf(N2Band band);

    // Above this every quantity is over range, whatever its band.
    static constexpr float kOverrangeLimit = 5.0f;

    // The verdict on the bias voltage (the difference N2+ minus N2-): its lines in order, each
    // with its colour; alert when the first carries the alert picture. The tree, the window's
    // voltage pane and the PDF all take it from here. At exactly 5.0 V the difference itself is
    // above its band (olive) while the verdict says it is over range (red).
    struct VerdictLine {
        QString text;
        quint32 colour;
    };
    struct BiasVerdict {
        QList<VerdictLine> lines;
        bool alert = false;
    };
    BiasVerdict VerdictOnBias(float diff) const;

  private:
    static N2Band Place(float value, float low, float high);
    static quint32 Classify(float value, float low, float high, quint32 inBand, quint32 below,
                            quint32 above, quint32 overrange);

    float n2PlusLow_ = 0;
    float n2PlusHigh_ = 0;
    float n2NegLow_ = 0;
    float n2NegHigh_ = 0;
    float n2BiasLow_ = 0;
    float n2BiasHigh_ = 0;
    float n2RefLow_ = 0;
    float n2RefHigh_ = 0;
};

}  // namespace tl
