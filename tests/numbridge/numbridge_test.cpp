/*
 * Tests the numbridge shared library the way the program uses it, by loading the built file at run
 * time and binding its functions by name. The checks cover five things: the bit-exact float
 * conversions in both directions, the decoding of a 16-bit packed number, a checksum of hex text
 * combined with a date, and the bounds the checksum keeps on its input. SetUpTestSuite loads the
 * library and binds the pointers once for the whole suite. SetUp then checks them before each
 * test, so a failed load or lookup fails every test instead of calling through a null pointer.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QLibrary>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "numbridge/numbridge.h"

namespace tl {
namespace {

// The library as the program meets it: loaded by name from the build's program folder, its
// functions bound by name.
class NumbridgeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The path comes from the TL_BIN_DIR macro set at build time, so the test loads the copy
        // built beside the program. If the load fails, the ASSERT returns early and every pointer
        // stays null for SetUp to catch.
        library_ = new QLibrary(QStringLiteral(TL_BIN_DIR "/libnumbridge.so"));
        ASSERT_TRUE(library_->load()) << library_->errorString().toStdString();
        toIEEE_ = reinterpret_cast<ConvertToIEEE_fn>(library_->resolve("ConvertToIEEE"));
        calcData_ = reinterpret_cast<CalcData_fn>(library_->resolve("CalcData"));
        toLong_ = reinterpret_cast<IEEEToLong_fn>(library_->resolve("IEEEToLong"));
        dataToIEEE_ =
            reinterpret_cast<ConvertDataToIEEE_fn>(library_->resolve("ConvertDataToIEEE"));
        calcOnDate_ = reinterpret_cast<CalcDataOnDate_fn>(library_->resolve("CalcDataOnDate"));
    }
    void SetUp() override {
        // One combined check, because no test can run if even one entry point is missing.
        ASSERT_TRUE(toIEEE_ && calcData_ && toLong_ && dataToIEEE_ && calcOnDate_);
    }

    static inline QLibrary* library_ = nullptr;
    static inline ConvertToIEEE_fn toIEEE_ = nullptr;
    static inline CalcData_fn calcData_ = nullptr;
    static inline IEEEToLong_fn toLong_ = nullptr;
    static inline ConvertDataToIEEE_fn dataToIEEE_ = nullptr;
    static inline CalcDataOnDate_fn calcOnDate_ = nullptr;
};

// Helper names must not resolve as exported symbols; resolve returns null for a name the library
// does not export.
TEST_F(NumbridgeTest, OnlyTheConversionsAreExported) {
    EXPECT_EQ(library_->resolve("Nibble"), nullptr);
    EXPECT_EQ(library_->resolve("Fold"), nullptr);
}

// Each pattern must survive ConvertToIEEE and come back unchanged from IEEEToLong. This includes
// NaN payloads, a signalling NaN and negative zero, where a value comparison alone would miss a
// change.
TEST_F(NumbridgeTest, ConvertToIEEEKeepsEveryBitPattern) {
    struct Row {
        const char* name;
        quint32 bits;
        // NaN rows hold the canonical quiet NaN only so that isnan can pick them out.
        float value;  // NaN rows: any NaN; the bits carry the payload
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {"Twelve", 0x41400000u, 12.0f},
        {"MinusTwelve", 0xC1400000u, -12.0f},
        {"One", 0x3F800000u, 1.0f},
        {"PlusZero", 0x00000000u, 0.0f},
        {"MinusZero", 0x80000000u, -0.0f},
        {"PlusInfinity", 0x7F800000u, inf},
        {"MinusInfinity", 0xFF800000u, -inf},
        {"QuietNaNPayload", 0x7FC01234u, nan},
        {"SignallingNaNPayload", 0x7F800001u, nan},
        {"NegativeNaN", 0xFFFFFFFFu, nan},
        {"SmallestSubnormal", 0x00000001u, std::numeric_limits<float>::denorm_min()},
        {"Largest", 0x7F7FFFFFu, std::numeric_limits<float>::max()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The table keeps unsigned literals for readability; the library takes a signed 32-bit
        // value, so 0xFFFFFFFF arrives as -1.
        const qint32 bits = static_cast<qint32>(row.bits);
        const float f = toIEEE_(bits);
        EXPECT_EQ(std::bit_cast<quint32>(f), row.bits);
        // NaN never compares equal to itself, so for those rows only its NaN-ness is checked and
        // the bit_cast above guards the payload.
        if (std::isnan(row.value)) {
            EXPECT_TRUE(std::isnan(f));
        } else {
            EXPECT_EQ(f, row.value);
            // 0.0f == -0.0f holds, so the sign bit is compared on its own to tell the two zeros
            // apart.
            EXPECT_EQ(std::signbit(f), std::signbit(row.value));
        }
        EXPECT_EQ(toLong_(f), bits);
    }
    // 1094713344 is 0x41400000 in decimal, the Twelve row, checked once as a plain integer.
    EXPECT_EQ(toLong_(12.0f), 1094713344);
    EXPECT_EQ(toIEEE_(1094713344), 12.0f);
}

TEST_F(NumbridgeTest, ConvertDataToIEEEDecodesThePackedFormat) {
    struct Row {
        const char* name;
        qint32 packed;
        float value;
    };
    // Every row fits one reading of the low 16 bits: four exponent bits on top, bit 11 as the
    // sign, and 11 magnitude bits, giving value = ±magnitude/2048 × 2^exponent. For example,
    // 0x1C00 has exponent 1, sign set and magnitude 1024, so -1024/2048 × 2 = -1.0. Bits above 16
    // are ignored.
    const Row rows[] = {
        {"Half", 0x0400, 0.5f},
        {"One", 0x1400, 1.0f},
        {"MinusOne", 0x1C00, -1.0f},
        {"Largest", 0xF7FF, 32752.0f},
        {"MostNegative", 0xFFFF, -32752.0f},
        {"Smallest", 0x0001, 1.0f / 2048.0f},
        {"AlmostMinusOne", 0x0FFF, -2047.0f / 2048.0f},
        {"Sixteen", 0x5400, 16.0f},
        {"HighBitsIgnored", 0x12345400, 16.0f},
        {"AllHighBitsIgnored", static_cast<qint32>(0xFFFF1400u), 1.0f},
        {"ZeroMantissaSignAndExponent", 0xF800, 0.0f},
        {"ZeroMantissaSignOnly", 0x0800, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const float f = dataToIEEE_(row.packed);
        EXPECT_EQ(f, row.value);
        // 0xF800 and 0x0800 have zero magnitude with the sign set, yet must give +0.0, never -0.0.
        EXPECT_EQ(std::signbit(f), std::signbit(row.value)) << "no negative zero";
    }
}

TEST_F(NumbridgeTest, CalcDataDependsOnTextAndDayOnly) {
    const char* text = "0102A0FF";
    // The documented combination: Fletcher sums over 01 02 A0 FF, plus year*372+month*31+day.
    // s1: 01 03 A3 A3(+FF folds to A3); s2: 01 04 A7 4B  -> check 0x4BA3 = 19363
    // date 2024-01-01: 752960; (19363 + 752960) mod 65536 = 51427 -> -14109
    EXPECT_EQ(calcOnDate_(text, 8, 2024, 1, 1), -14109);

    // Same input, same result: no hidden state between calls.
    EXPECT_EQ(calcOnDate_(text, 8, 2024, 1, 1), calcOnDate_(text, 8, 2024, 1, 1));
    // Changing the day, the month or one nibble of the text must each change the result.
    EXPECT_NE(calcOnDate_(text, 8, 2024, 1, 1), calcOnDate_(text, 8, 2024, 1, 2));
    EXPECT_NE(calcOnDate_(text, 8, 2024, 1, 1), calcOnDate_(text, 8, 2024, 2, 1));
    EXPECT_NE(calcOnDate_(text, 8, 2024, 1, 1), calcOnDate_("0102A0FE", 8, 2024, 1, 1));

    // CalcData is the same code on today's local date (taken twice in case midnight passes).
    const QDate before = QDate::currentDate();
    // Read between two date readings; a rollover at midnight can only make it match one of them.
    const qint16 today = calcData_(text, 8);
    const QDate after = QDate::currentDate();
    EXPECT_TRUE(today == calcOnDate_(text, 8, before.year(), before.month(), before.day()) ||
                today == calcOnDate_(text, 8, after.year(), after.month(), after.day()));
    EXPECT_EQ(calcData_(text, 8), calcData_(text, 8));
}

// Every length is read from a buffer of exactly that many characters, so a read past it shows
// under the address sanitizer; what is read shows in the result.
TEST_F(NumbridgeTest, CalcDataReadsNoMoreThanItMayWhateverTheLength) {
    auto onDay = [](const char* t, int len) {
        // A fixed date keeps every comparison in this test independent of when it runs.
        return calcOnDate_(t, static_cast<int16_t>(len), 2030, 6, 15);
    };
    auto exact = [](const std::string& s) {
        // The heap copy has exactly s.size() bytes and no terminator, so a read past the length or
        // a search for a NUL trips the sanitizer.
        auto buf = std::make_unique<char[]>(s.size());
        std::memcpy(buf.get(), s.data(), s.size());
        return buf;
    };
    const qint16 dateOnly = onDay("", 0);
    // Text that contributes nothing leaves only the date term cut to 16 bits: 2030×372 + 6×31 + 15
    // = 755361, and 755361 & 0xFFFF = 34465, which reads as -31071 in a qint16.
    EXPECT_EQ(dateOnly, static_cast<qint16>((2030 * 372 + 6 * 31 + 15) & 0xFFFF));
    // One character is half a byte and adds nothing.
    EXPECT_EQ(onDay(exact("7").get(), 1), dateOnly);
    // A null pointer is ignored whatever length comes with it, and so is a negative length.
    EXPECT_EQ(onDay(nullptr, 0), dateOnly);
    EXPECT_EQ(onDay(nullptr, 200), dateOnly);
    EXPECT_EQ(onDay("12", -5), dateOnly);
    EXPECT_EQ(onDay(exact("123").get(), 3), onDay("12", 2)) << "an odd last character is ignored";

    std::string full(300, '0');
    // Stepping by 7, which is coprime with 16, cycles through all sixteen hex digits, so no run of
    // text repeats a short pattern.
    for (size_t i = 0; i < full.size(); ++i) full[i] = "0123456789ABCDEF"[(i * 7) % 16];
    const auto buf256 = exact(full.substr(0, 256));
    const auto buf300 = exact(full);
    // The 254/256 difference shows that characters up to the 256th are still read.
    EXPECT_NE(onDay(buf256.get(), 256), onDay(buf256.get(), 254));
    // 300 characters, or a claimed 32767 on a 300-byte buffer, give the 256-character result.
    // Input is therefore capped at 256 characters, and the sanitizer confirms nothing beyond that
    // is touched.
    EXPECT_EQ(onDay(buf300.get(), 300), onDay(buf256.get(), 256));
    EXPECT_EQ(onDay(buf300.get(), 32767), onDay(buf256.get(), 256));
    // Today's date too: CalcData takes the same bounds.
    EXPECT_EQ(calcData_(buf300.get(), 300), calcData_(buf256.get(), 256));

    // A character that is not a hexadecimal digit counts as nibble 0; both cases of A-F read.
    EXPECT_EQ(onDay("G1zZ", 4), onDay("0100", 4));
    // Lower-case a-f read the same as upper-case.
    EXPECT_EQ(onDay("aBcD", 4), onDay("ABCD", 4));
}

}  // namespace
}  // namespace tl
