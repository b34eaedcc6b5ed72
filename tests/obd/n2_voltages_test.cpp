/*
 * Tests clsN2Voltages, which holds a low and a high limit for each of four N2 quantities and
 * classifies a voltage against them. The rows show the rules: inside [low, high] inclusive is
 * green, below the low or above the high is olive, and above 5.0 is red unless the band's own high
 * reaches beyond that; NaN counts as below. The colour methods, BandOf with ColourOf, and
 * VerdictOnBias must all agree. Setters move a single band, and SetDefaults restores all of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/engine/results_view.h"
#include "obd/cls_n2_voltages.h"

namespace tl {
namespace {

using Colour = quint32 (clsN2Voltages::*)(float) const;

// One band's colour method, default limits and quantity, so a single table drives the boundary
// test for all four.
struct Band {
    const char* name;
    Colour colour;
    // The limits are float literals, so they compare equal to the stored singles, not to the
    // decimal values.
    float low;  // the default limits as singles
    float high;
    N2Quantity quantity;
};

const Band kBands[] = {
    {"N2Plus", &clsN2Voltages::ColorN2Plus, 2.45f, 3.0f, N2Quantity::Plus},
    {"N2Neg", &clsN2Voltages::ColorN2Neg, 1.9f, 2.54f, N2Quantity::Neg},
    {"N2Bias", &clsN2Voltages::ColorN2Bias, 0.38f, 0.92f, N2Quantity::Bias},
    {"N2Ref", &clsN2Voltages::ColorN2Ref, 0.0f, 0.1f, N2Quantity::Ref},
};

// The adjacent representable float toward minus infinity, one unit in the last place below x;
// Above is the same upward. For 0.0f these give the smallest subnormals.
float Below(float x) {
    return std::nextafter(x, -std::numeric_limits<float>::infinity());
}
float Above(float x) {
    return std::nextafter(x, std::numeric_limits<float>::infinity());
}

TEST(N2VoltagesTest, DefaultsAreTheStoredSingles) {
    clsN2Voltages v;
    EXPECT_EQ(v.N2PlusLow(), 2.45f);
    EXPECT_EQ(v.N2PlusHigh(), 3.0f);
    EXPECT_EQ(v.N2NegLow(), 1.9f);
    EXPECT_EQ(v.N2NegHigh(), 2.54f);
    EXPECT_EQ(v.N2BiasLow(), 0.38f);
    EXPECT_EQ(v.N2BiasHigh(), 0.92f);
    EXPECT_EQ(v.N2RefLow(), 0.0f);
    EXPECT_EQ(v.N2RefHigh(), 0.1f);
}

// Every band at and one single either side of each of its limits, at and just above 5.0, and a
// NaN. Comparing against the decimal limits in double precision would show here: the stored 0.1f
// and 0.92f lie above 0.1 and 0.92, the stored 1.9f below 1.9.
TEST(N2VoltagesTest, ClassifiesAtAndAroundEveryLimit) {
    const clsN2Voltages v;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Band& band : kBands) {
        const struct {
            const char* what;
            float value;
            quint32 colour;
            // BandOf must return this, and ColourOf of it must equal the colour method's answer,
            // so the two classifications cannot drift apart.
            N2Band band;  // the classification the pictures and the results file use
        } rows[] = {
            {"just below low", Below(band.low), kColourOlive, N2Band::Below},
            {"low", band.low, kColourGreen, N2Band::InBand},
            {"just above low", Above(band.low), kColourGreen, N2Band::InBand},
            {"just below high", Below(band.high), kColourGreen, N2Band::InBand},
            {"high", band.high, kColourGreen, N2Band::InBand},
            {"just above high", Above(band.high), kColourOlive, N2Band::Above},
            {"5.0", 5.0f, kColourOlive, N2Band::Above},
            {"just above 5.0", Above(5.0f), kColourRed, N2Band::Overrange},
            {"minus infinity", -std::numeric_limits<float>::infinity(), kColourOlive,
             N2Band::Below},
            {"plus infinity", std::numeric_limits<float>::infinity(), kColourRed,
             N2Band::Overrange},
            {"NaN", nan, kColourOlive, N2Band::Below},
            {"negative NaN", -nan, kColourOlive, N2Band::Below},
        };
        // Exactly 5.0 stays olive Above, while the next float up is red Overrange: the over-range
        // test is strictly greater than 5.0. Plus infinity is over range, while minus infinity and
        // NaN of either sign fall to Below.
        for (const auto& row : rows) {
            // Calls the band's colour method through the member pointer on the const object.
            EXPECT_EQ((v.*band.colour)(row.value), row.colour)
                << band.name << " " << row.what << " (" << row.value << ")";
            EXPECT_EQ(v.BandOf(band.quantity, row.value), row.band)
                << band.name << " " << row.what << " (" << row.value << ")";
            EXPECT_EQ(clsN2Voltages::ColourOf(row.band), row.colour)
                << band.name << " " << row.what;
        }
    }
}

// Decimal values as a technician types them, each rounded to float before the call.
TEST(N2VoltagesTest, ClassifiesTheTechniciansEverydayValues) {
    const clsN2Voltages v;
    const struct {
        Colour colour;
        float value;
        quint32 expected;
    } rows[] = {
        {&clsN2Voltages::ColorN2Plus, 2.45f, kColourGreen},
        {&clsN2Voltages::ColorN2Plus, 2.44f, kColourOlive},
        {&clsN2Voltages::ColorN2Plus, 3.01f, kColourOlive},
        {&clsN2Voltages::ColorN2Plus, 5.01f, kColourRed},
        {&clsN2Voltages::ColorN2Ref, -0.01f, kColourOlive},
        {&clsN2Voltages::ColorN2Ref, 0.1f, kColourGreen},
        {&clsN2Voltages::ColorN2Ref, 0.2f, kColourOlive},
        {&clsN2Voltages::ColorN2Ref, 6.0f, kColourRed},
        {&clsN2Voltages::ColorN2Bias, 0.3f, kColourOlive},
        {&clsN2Voltages::ColorN2Neg, 2.0f, kColourGreen},
        {&clsN2Voltages::ColorN2Neg, -2.0f, kColourOlive},
    };
    for (const auto& row : rows) EXPECT_EQ((v.*row.colour)(row.value), row.expected) << row.value;
}

// With the high raised to 6.0, values in (5.0, 6.0] are green, not red, so the band test runs
// first.
TEST(N2VoltagesTest, ABandReachingAbove5IsTestedBeforeTheOverrangeLimit) {
    clsN2Voltages v;
    v.SetN2PlusHigh(6.0f);
    EXPECT_EQ(v.ColorN2Plus(5.5f), kColourGreen);
    EXPECT_EQ(v.ColorN2Plus(6.0f), kColourGreen);
    EXPECT_EQ(v.ColorN2Plus(Above(6.0f)), kColourRed);
    EXPECT_EQ(v.ColorN2Plus(7.0f), kColourRed);
    // The step accumulates rounding error, so x does not land on exact hundredths; it only needs
    // to sweep the range. No value from the low upward may come out olive.
    for (float x = 2.45f; x < 20.0f; x += 0.01f) EXPECT_NE(v.ColorN2Plus(x), kColourOlive) << x;
    // Only its own band moved.
    EXPECT_EQ(v.ColorN2Neg(5.5f), kColourRed);

    // A low limit below zero is accepted and used as given.
    v.SetN2RefLow(-1.0f);
    EXPECT_EQ(v.ColorN2Ref(-0.5f), kColourGreen);
    // SetDefaults restores both changed bands at once.
    v.SetDefaults();
    EXPECT_EQ(v.ColorN2Plus(5.5f), kColourRed);
    EXPECT_EQ(v.ColorN2Ref(-0.5f), kColourOlive);
}

// The bias verdict the tree, the voltage pane and the PDF share. At exactly 5.0 V the
// difference is above its band (olive) while the verdict is the red over-range alert.
TEST(N2VoltagesTest, BiasVerdictAtEveryBoundary) {
    // Six differences, one from each verdict region, with the expected text, colour and alert flag
    // of each line.
    const clsN2Voltages v;
    struct Row {
        float diff;
        const char* first;
        quint32 firstColour;
        // An empty string means the verdict has a single line.
        const char* second;  // "" none
        quint32 secondColour;
        bool alert;
    };
    const Row rows[] = {
        {0.10f, "Warning: N2 Voltages are Low", kColourRed, "N2 Bus Problems Highly Probable",
         kColourRed, false},
        {0.30f, "Warning: N2 Voltages are Low", kColourOlive,
         "However Bias Voltage are OK for RS485", kColourGreen, false},
        {0.92f, "N2 Voltages are OK", kColourGreen, "", 0, false},
        {1.50f, "N2 Voltages are High", kColourOlive, "", 0, false},
        {5.00f, "Alert: N2 Voltages Overrange!", kColourRed, "", 0, true},
        {7.25f, "Alert: N2 Voltages Overrange!", kColourRed, "", 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.diff);
        const clsN2Voltages::BiasVerdict got = v.VerdictOnBias(r.diff);
        // *r.second tests the first character, so an empty second text expects one line.
        ASSERT_EQ(got.lines.size(), *r.second ? 2 : 1);
        EXPECT_EQ(got.lines[0].text.toStdString(), r.first);
        EXPECT_EQ(got.lines[0].colour, r.firstColour);
        if (*r.second) {
            EXPECT_EQ(got.lines[1].text.toStdString(), r.second);
            EXPECT_EQ(got.lines[1].colour, r.secondColour);
        }
        EXPECT_EQ(got.alert, r.alert);
    }
    // At 5.0 the verdict is the over-range alert even though the band colour is still olive.
    EXPECT_EQ(v.ColorN2Bias(5.0f), kColourOlive) << "the difference itself at 5.0 V";
}

}  // namespace
}  // namespace tl
