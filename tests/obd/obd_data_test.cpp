/*
 * Tests clsOBDData, which decodes single adapter answers into a record and cuts a received stream
 * into answers. An answer is '*', a letter and data, ended by '\r'; one trailing '\n' is removed
 * from the caller's string in place, even when the answer is then rejected. An answer either
 * updates only its own members and sets OBDFound, or changes nothing and clears OBDFound. Voltage
 * fields go through NumbridgeLoader, either the shared one or one passed in, which reports a
 * failed load once as a warning. The tests also pin the exact bytes of every adapter command.
 */
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "obd/cls_obd_data.h"
#include "obd/numbridge_loader.h"

namespace tl {
namespace {

// What the record holds, compared as a whole so a test sees every member it did not expect to
// change.
struct Snapshot {
    // All eight members the record exposes, so one equality check covers any unexpected change.
    float positive, negative, reference;
    qint16 countPositive, countNegative, countReference;
    QString version;
    bool relay;

    // Compares floats with ==; the values used here are exact, so this is sufficient.
    bool operator==(const Snapshot&) const = default;
    static Snapshot Of(const clsOBDData& d) {
        return {d.VoltageN2Positive(), d.VoltageN2Negative(), d.VoltageN2Reference(),
                d.CountN2Positive(),   d.CountN2Negative(),   d.CountN2Reference(),
                d.VersionFirmware(),   d.RelayIsolate()};
    }
    void Store(clsOBDData& d) const {
        d.SetVoltageN2Positive(positive);
        d.SetVoltageN2Negative(negative);
        d.SetVoltageN2Reference(reference);
        d.SetCountN2Positive(countPositive);
        d.SetCountN2Negative(countNegative);
        d.SetCountN2Reference(countReference);
        d.SetVersionFirmware(version);
        d.SetRelayIsolate(relay);
    }
    // Volts, Counts, Version and Relay each return a copy with one group changed, so a row names
    // only what the answer should alter from kOld.
    Snapshot Volts(float p, float n, float r) const {
        Snapshot s = *this;
        s.positive = p, s.negative = n, s.reference = r;
        return s;
    }
    Snapshot Counts(qint16 p, qint16 n, qint16 r) const {
        Snapshot s = *this;
        s.countPositive = p, s.countNegative = n, s.countReference = r;
        return s;
    }
    Snapshot Version(const QString& v) const {
        Snapshot s = *this;
        s.version = v;
        return s;
    }
    Snapshot Relay(bool r) const {
        Snapshot s = *this;
        s.relay = r;
        return s;
    }
};

// Googletest calls this to print a Snapshot in a failure message instead of raw bytes.
void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "{V " << s.positive << "/" << s.negative << "/" << s.reference << " C "
        << s.countPositive << "/" << s.countNegative << "/" << s.countReference << " ver '"
        << s.version.toStdString() << "' relay " << s.relay << "}";
}

// Values left from an earlier adapter; relay connected.
const Snapshot kOld{1.5f, 2.5f, 3.5f, 11, 22, 33, "OLD!", false};

struct ResponseRow {
    const char* name;
    const char* response;
    bool ok;
    // ExtractResponseData takes the QString by reference and may strip a trailing line feed, so
    // the text after the call is checked too.
    const char* textAfter;
    Snapshot before;
    Snapshot after;
};

// Prints only the row name, keeping parameter names in failure output short.
void PrintTo(const ResponseRow& row, std::ostream* os) {
    *os << row.name;
}

class ExtractResponseTest : public ::testing::TestWithParam<ResponseRow> {};

TEST_P(ExtractResponseTest, DecodesIntoTheRecord) {
    const ResponseRow& row = GetParam();
    clsOBDData data;
    // Order matters: store the starting values, run a good "*X\r" so OBDFound starts true, then
    // put back the relay state that answer overwrote.
    row.before.Store(data);
    // A success before, so a failure visibly clears the flag.
    QString relay = "*X\r";
    ASSERT_TRUE(data.ExtractResponseData(relay));
    data.SetRelayIsolate(row.before.relay);

    QString text = QString::fromLatin1(row.response);
    // The return value and OBDFound must agree for every row.
    EXPECT_EQ(data.ExtractResponseData(text), row.ok);
    EXPECT_EQ(data.OBDFound(), row.ok);
    EXPECT_EQ(text, QString::fromLatin1(row.textAfter));
    EXPECT_EQ(Snapshot::Of(data), row.after);
}

// The rows show the rules. "M" takes exactly 24 hex digits as three 8-digit float patterns, and
// digits of either case are accepted. "C" takes exactly 12 hex digits as three signed 16-bit
// counts: FFFF gives -1, 8000 gives -32768, and 0A0B gives 2571. "V" takes text longer than two
// characters. "R" and "X" take no data and set the relay to isolated or connected. The letter must
// be upper case. Any bad field rejects the whole answer, leaving the record unchanged.
INSTANTIATE_TEST_SUITE_P(
    Responses, ExtractResponseTest,
    ::testing::Values(
        // Voltages
        ResponseRow{"VoltsCrLf", "*M41400000C14000003F800000\r\n", true,
                    "*M41400000C14000003F800000\r", kOld, kOld.Volts(12.0f, -12.0f, 1.0f)},
        ResponseRow{"VoltsCr", "*M41400000C14000003F800000\r", true, "*M41400000C14000003F800000\r",
                    kOld, kOld.Volts(12.0f, -12.0f, 1.0f)},
        ResponseRow{"VoltsLowerCaseDigits", "*Mc1400000c14000003f800000\r", true,
                    "*Mc1400000c14000003f800000\r", kOld, kOld.Volts(-12.0f, -12.0f, 1.0f)},
        // A field with anything but hexadecimal digits holds no number: nothing is read from
        // the answer, not even its good fields.
        ResponseRow{"VoltsNonHexInOneField", "*M4140ZZ00C14000003F800000\r", false,
                    "*M4140ZZ00C14000003F800000\r", kOld, kOld},
        ResponseRow{"VoltsAllLetters", "*MGHIJKLMNOPQRSTUVWXYZGHIJ\r", false,
                    "*MGHIJKLMNOPQRSTUVWXYZGHIJ\r", kOld, kOld},
        ResponseRow{"VoltsBlankInField", "*M4140000 C14000003F800000\r", false,
                    "*M4140000 C14000003F800000\r", kOld, kOld},
        // A field of the wrong length changes nothing either: no value outlives its answer, and
        // none comes from a broken one.
        ResponseRow{"Volts23", "*M41400000C14000003F80000\r", false, "*M41400000C14000003F80000\r",
                    kOld, kOld},
        ResponseRow{"Volts25", "*M41400000C14000003F8000000\r", false,
                    "*M41400000C14000003F8000000\r", kOld, kOld},
        ResponseRow{"VoltsEmpty", "*M\r", false, "*M\r", kOld, kOld},
        ResponseRow{"VoltsLowerCaseLetter", "*m41400000C14000003F800000\r", false,
                    "*m41400000C14000003F800000\r", kOld, kOld},
        // Counts
        ResponseRow{"Counts", "*C0001FFFF7FFF\r", true, "*C0001FFFF7FFF\r", kOld,
                    kOld.Counts(1, -1, 32767)},
        ResponseRow{"CountsExtremes", "*C8000000a0A0b\r\n", true, "*C8000000a0A0b\r", kOld,
                    kOld.Counts(-32768, 10, 2571)},
        ResponseRow{"CountsNonHex", "*C1x23-00110G0\r", false, "*C1x23-00110G0\r", kOld, kOld},
        ResponseRow{"Counts11", "*C0001FFFF7FF\r", false, "*C0001FFFF7FF\r", kOld, kOld},
        ResponseRow{"Counts13", "*C0001FFFF7FFF0\r", false, "*C0001FFFF7FFF0\r", kOld, kOld},
        ResponseRow{"CountsLowerCaseLetter", "*c0001FFFF7FFF\r", false, "*c0001FFFF7FFF\r", kOld,
                    kOld},
        // Version
        ResponseRow{"Version", "*V1.23\r", true, "*V1.23\r", kOld, kOld.Version("1.23")},
        ResponseRow{"VersionCrLf", "*V1.23\r\n", true, "*V1.23\r", kOld, kOld.Version("1.23")},
        ResponseRow{"VersionLfCr", "*V1.23\n\r", false, "*V1.23\n\r", kOld, kOld},
        ResponseRow{"VersionTwoChars", "*V1.\r", false, "*V1.\r", kOld, kOld},
        ResponseRow{"VersionLowerCaseLetter", "*v1.23\r", false, "*v1.23\r", kOld, kOld},
        // Relay
        ResponseRow{"Isolated", "*R\r", true, "*R\r", kOld, kOld.Relay(true)},
        ResponseRow{"IsolatedCrLf", "*R\r\n", true, "*R\r", kOld, kOld.Relay(true)},
        ResponseRow{"IsolatedWithData", "*R1\r", false, "*R1\r", kOld, kOld},
        ResponseRow{"Connected", "*X\r", true, "*X\r", kOld.Relay(true), kOld},
        ResponseRow{"ConnectedWithData", "*X0\r", false, "*X0\r", kOld.Relay(true),
                    kOld.Relay(true)},
        ResponseRow{"IsolatedLowerCase", "*r\r", false, "*r\r", kOld, kOld},
        // Frame
        ResponseRow{"UnlockAnswer", "*U\r", false, "*U\r", kOld, kOld},
        ResponseRow{"NoAsterisk", "#V1.23\r", false, "#V1.23\r", kOld, kOld},
        ResponseRow{"NoCr", "*V1.23", false, "*V1.23", kOld, kOld},
        ResponseRow{"LfWithoutCrStillStripped", "*V1.23\n", false, "*V1.23", kOld, kOld},
        ResponseRow{"OnlyOneLfStripped", "*R\r\n\n", false, "*R\r\n", kOld, kOld},
        ResponseRow{"Empty", "", false, "", kOld, kOld},
        ResponseRow{"OneChar", "*", false, "*", kOld, kOld},
        ResponseRow{"TwoChars", "*\r", false, "*\r", kOld, kOld},
        ResponseRow{"ThreeCharsLfStripped", "*\r\n", false, "*\r", kOld, kOld},
        ResponseRow{"NoResponse", "<No Response>", false, "<No Response>", kOld, kOld},
        ResponseRow{"Done", "<Done>", false, "<Done>", kOld, kOld}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObdDataTest, ClearedRecordIsAsNewAndStillConverts) {
    clsOBDData data;
    kOld.Store(data);
    data.Clear();
    // Clear returns every member to the state of a new record.
    EXPECT_EQ(Snapshot::Of(data), (Snapshot{0, 0, 0, 0, 0, 0, "", false}));
    QString text = "*M41400000C14000003F800000\r";
    // The conversion path still works after Clear.
    EXPECT_TRUE(data.ExtractResponseData(text));
    EXPECT_EQ(data.VoltageN2Positive(), 12.0f);
}

// What a listening window received, cut into answers: the frames in order, and the bytes that
// belong to none.
TEST(ObdDataTest, AnswersAreCutFromWhatAWindowReceived) {
    const struct {
        const char* name;
        const char* received;
        QStringList frames;  // each as letter + text
        const char* stray;
    } rows[] = {
        {"One", "*V1.00\r\n", {"V*V1.00\r"}, ""},
        {"LateThenOwn", "*V1.00\r\n*R\r\n", {"V*V1.00\r", "R*R\r"}, ""},
        {"Doubled", "*R\r\n*R\r\n", {"R*R\r", "R*R\r"}, ""},
        {"NoiseAround", "\x01\xff*X\rzz", {"X*X\r"}, "\x01\xffzz"},
        {"CutOffByTheWindow", "*R\r\n*M4140", {"R*R\r"}, "*M4140"},
        {"StarCrAnswersNothing", "*\r*X\r", {"X*X\r"}, "*\r"},
        {"StarInsideData", "*M12*R\r", {"M*M12*R\r"}, ""},
        {"OnlyLineFeeds", "\n\n", {}, "\n\n"},
        {"Empty", "", {}, ""},
    };
    for (const auto& row : rows) {
        // Frames come out in arrival order, and bytes outside any frame are gathered in order into
        // stray.
        const clsOBDData::Answers a = clsOBDData::SplitAnswers(QString::fromLatin1(row.received));
        QStringList frames;
        for (const auto& f : a.frames) frames << f.letter + f.text;
        EXPECT_EQ(frames, row.frames) << row.name;
        EXPECT_EQ(a.stray, QString::fromLatin1(row.stray)) << row.name;
    }
    // AnswerLetter gives the letter a command's reply should carry, for matching frames to
    // commands.
    EXPECT_EQ(clsOBDData::AnswerLetter(clsOBDData::CommandGetVoltages()), QLatin1Char('M'));
    EXPECT_EQ(clsOBDData::AnswerLetter(clsOBDData::CommandRelay(false)), QLatin1Char('X'));
    // The unlock command expects no lettered answer, which fits "*U\r" being rejected above.
    EXPECT_TRUE(clsOBDData::AnswerLetter(clsOBDData::CommandUnlockOBD()).isNull());
}

TEST(ObdDataTest, ANewRecordIsEmpty) {
    clsOBDData data;
    EXPECT_EQ(Snapshot::Of(data), (Snapshot{0, 0, 0, 0, 0, 0, "", false}));
    // The derived values are also zero while nothing has been read.
    EXPECT_EQ(data.VoltageScalingFactor(), 0.0f);
    EXPECT_EQ(data.VoltageN2PositiveToNegative(), 0.0f);
    EXPECT_FALSE(data.OBDFound());
}

TEST(ObdDataTest, CommandTextsAreTheAdaptersBytes) {
    const struct {
        const char* name;
        QByteArray command;
        QByteArray bytes;
    } rows[] = {
        {"Unlock", clsOBDData::CommandUnlockOBD(), QByteArray("\r#KBDHOB\r")},
        {"Voltages", clsOBDData::CommandGetVoltages(), QByteArray("#TRNLKM\r")},
        {"Counts", clsOBDData::CommandGetCounts(), QByteArray("#TRNLKC\r")},
        {"Version", clsOBDData::CommandGetFirmwareVersion(), QByteArray("#TRNLKV\r")},
        {"Isolate", clsOBDData::CommandRelay(true), QByteArray("#TRNLKR\r")},
        {"Reconnect", clsOBDData::CommandRelay(false), QByteArray("#TRNLKX\r")},
        {"Calibrate", clsOBDData::CommandCalibrate(), QByteArray("#TRNLK$\r")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.command, row.bytes) << row.name;
        // The unlock command has a leading '\r' and is 9 bytes; every other command is 8.
        EXPECT_EQ(row.command.size(), row.bytes == "\r#KBDHOB\r" ? 9 : 8) << row.name;
    }
}

// A record built without a loader uses the shared one. After a voltage answer, that loader must
// have loaded the file from the build folder without error.
TEST(ObdDataTest, VoltagesAreConvertedThroughTheLibraryBesideTheProgram) {
    clsOBDData data;
    QString text = "*M41400000C14000003F800000\r";
    ASSERT_TRUE(data.ExtractResponseData(text));
    EXPECT_EQ(NumbridgeLoader::Shared().LoadedFile(),
              QStringLiteral(TL_BIN_DIR "/libnumbridge.so"));
    EXPECT_TRUE(NumbridgeLoader::Shared().LoadError().isEmpty());
}

// Counts the warnings of the OBD category while it lives.
class WarningCounter {
  public:
    // The counters are static because a Qt message handler is a plain function with no context.
    // Each instance resets them, so only one counter should exist at a time.
    WarningCounter() {
        count_ = 0;
        last_.clear();
        // The previous handler is kept and put back by the destructor.
        previous_ = qInstallMessageHandler(&Handle);
    }
    ~WarningCounter() { qInstallMessageHandler(previous_); }
    int Count() const { return count_; }
    QString Last() const { return last_; }

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
        // Only warnings of the "ternlink.obd" category are counted, and the text of the latest is
        // kept.
        if (type == QtWarningMsg && QByteArray(context.category) == "ternlink.obd") {
            ++count_;
            last_ = msg;
        }
    }
    static inline int count_ = 0;
    static inline QString last_;
    QtMessageHandler previous_;
};

// A loader whose only candidate is missing: every voltage answer fails and leaves the record as it
// was, but the failure is logged only once.
TEST(NumbridgeLoaderTest, AMissingLibraryFailsTheVoltageAnswerAndIsReportedOnce) {
    WarningCounter warnings;
    // The candidate list is tried in order.
    NumbridgeLoader loader({QStringLiteral("/nonexistent/folder/libnumbridge.so")});
    clsOBDData data(&loader);
    kOld.Store(data);

    for (int i = 0; i < 3; ++i) {
        QString text = "*M41400000C14000003F800000\r\n";
        EXPECT_FALSE(data.ExtractResponseData(text));
        EXPECT_FALSE(data.OBDFound());
        EXPECT_EQ(Snapshot::Of(data), kOld);
    }
    EXPECT_EQ(warnings.Count(), 1);
    // The warning and LoadError both name the file that could not be loaded.
    EXPECT_TRUE(warnings.Last().contains("/nonexistent/folder/libnumbridge.so"));
    EXPECT_TRUE(loader.LoadError().contains("/nonexistent/folder/libnumbridge.so"));
    EXPECT_FALSE(loader.Available());
    // With no library, ConvertToIEEE yields no value instead of a number.
    EXPECT_FALSE(loader.ConvertToIEEE(0x41400000));

    // Other answers do not need the library.
    QString counts = "*C0001FFFF7FFF\r";
    // Count answers parse without the library, so one missing file does not block the other
    // answers.
    EXPECT_TRUE(data.ExtractResponseData(counts));
}

// The first candidate loads but lacks ConvertToIEEE, and the second does not exist. The third is
// used, and no warning is logged because a usable file was found.
TEST(NumbridgeLoaderTest, ALibraryWithoutTheFunctionIsNotUsedAndTheNextCandidateIs) {
    WarningCounter warnings;
    NumbridgeLoader loader({QStringLiteral("libm.so.6"), QStringLiteral("/nonexistent/x.so"),
                            QStringLiteral(TL_BIN_DIR "/libnumbridge.so")});
    EXPECT_EQ(loader.ConvertToIEEE(0x41400000), 12.0f);
    EXPECT_EQ(loader.LoadedFile(), QStringLiteral(TL_BIN_DIR "/libnumbridge.so"));
    EXPECT_EQ(warnings.Count(), 0);

    // When the only candidate lacks the function, the loader is unavailable and its error names
    // the missing function.
    NumbridgeLoader wrong({QStringLiteral("libm.so.6")});
    EXPECT_FALSE(wrong.Available());
    EXPECT_TRUE(wrong.LoadError().contains("ConvertToIEEE")) << wrong.LoadError().toStdString();
    // The earlier loader logged nothing, so this one warning comes from the failed one.
    EXPECT_EQ(warnings.Count(), 1);
}

}  // namespace
}  // namespace tl
