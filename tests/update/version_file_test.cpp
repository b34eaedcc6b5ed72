// Reading the version file and the [Update] settings: pure text in, fields out.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "settings/private_profile.h"
#include "update/update_settings.h"
#include "update/version_file.h"

namespace tl {
namespace {

// Space, CR, LF and tab fall below 33 and are dropped, while '!' (33) and '~' (126) are the bounds
// and survive. DEL (127) and the two-byte é lie outside the range and go, so "a", DEL, "b", é, "c"
// gives "abc". A null string stays null.
TEST(KeepPrintable, KeepsOnlyCharactersFrom33To126) {
    EXPECT_EQ(KeepPrintable(QStringLiteral(" 1.4.8 \r\n\t")), QStringLiteral("1.4.8"));
    EXPECT_EQ(KeepPrintable(QStringLiteral("!~")), QStringLiteral("!~"));
    // The literal is split into pieces because the hex escape would otherwise absorb the hex digit
    // that follows: "\x7fb" would be read as a single escape, not as DEL then 'b'.
    EXPECT_EQ(KeepPrintable(QString::fromUtf8("a\x7f"
                                              "b\xc3\xa9"
                                              "c")),
              QStringLiteral("abc"));
    EXPECT_EQ(KeepPrintable(QString()), QString());
}

// One row of the parameterised test: the raw bytes given to ParseVersionLine and the name and
// version it must yield. name also becomes the test's name.
struct LineCase {
    const char* name;
    QByteArray bytes;
    QString expectName;
    QString expectVersion;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const LineCase& row, std::ostream* os) {
    *os << row.name;
}

class VersionLineTest : public ::testing::TestWithParam<LineCase> {};

// Each row below runs this once.
TEST_P(VersionLineTest, ReadsNameAndVersionOfTheFirstLine) {
    const VersionLine line = ParseVersionLine(GetParam().bytes);
    EXPECT_EQ(line.name, GetParam().expectName);
    EXPECT_EQ(line.version, GetParam().expectVersion);
}

// The rows fix the rules. Only the text before the first LF counts, so an empty first line yields
// empty fields even when a valid line follows. CRs and blanks inside the line are dropped. The
// line splits at the first comma only, and a line with no comma is all name. The last lambda names
// each instance after row.name, so those names must be valid test names (letters, digits,
// underscore).
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionLineTest,
    ::testing::Values(
        LineCase{"Plain", "ternlinkdiagn2,1.4.7\r\n", "ternlinkdiagn2", "1.4.7"},
        LineCase{"BlanksAroundVersion", "ternlinkdiagn2, 1.4.8 \r\n", "ternlinkdiagn2", "1.4.8"},
        LineCase{"CrInsideTheLine", "ternlinkdiagn2,\r1.4.8\r\r\n", "ternlinkdiagn2", "1.4.8"},
        LineCase{"LfOnly", "ternlinkdiagn2,1.4.8\nother,9.9.9\n", "ternlinkdiagn2", "1.4.8"},
        LineCase{"NoLineEnd", "ternlinkdiagn2,1.4.8", "ternlinkdiagn2", "1.4.8"},
        LineCase{"OnlyFirstLineCounts", "\r\nternlinkdiagn2,1.4.8\r\n", "", ""},
        LineCase{"NoComma", "ternlinkdiagn2 1.4.8\r\n", "ternlinkdiagn2 1.4.8", ""},
        LineCase{"EmptyNamePart", ",1.4.8\r\n", "", "1.4.8"},
        LineCase{"NothingAfterComma", "ternlinkdiagn2,\r\n", "ternlinkdiagn2", ""},
        LineCase{"SecondCommaStaysInVersion", "a,1.4,8\r\n", "a", "1.4,8"},
        LineCase{"Empty", "", "", ""},
        LineCase{"HighBytesDropped",
                 "ternlinkdiagn2,1.4.\xff"
                 "9\r\n",
                 "ternlinkdiagn2", "1.4.9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Section and key names match regardless of case, and blanks around a section name ("[ update ]")
// are ignored. Values are trimmed, and the server loses its trailing slash. Keys with the same
// names in other sections are not read.
TEST(UpdateSettings, ReadsTheUpdateSectionOnly) {
    const UpdateSettings s = ParseUpdateSettings(
        "[Serial]\r\nServer=http://wrong\r\n"
        "; comment\r\n[ update ]\r\n  server = http://127.0.0.1:8080/ \r\nPINGADDRESS=127.0.0.1\r\n"
        "[Other]\r\nPingAddress=10.0.0.1\r\n");
    EXPECT_EQ(s.server, QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(s.pingAddress, QStringLiteral("127.0.0.1"));
}

// With a key repeated under another case and a repeated section, the first Server wins (":1"). For
// PingAddress the test pins no answer; it only requires that the parser agree with
// profile::ReadKey, and that reading from a file agree with reading the text.
TEST(UpdateSettings, TwoUpdateSectionsReadOneWayEverywhere) {
    const QByteArray text =
        "[Update]\r\nServer=http://127.0.0.1:1\r\nserver=http://127.0.0.1:2\r\n"
        "[Update]\r\nServer=http://127.0.0.1:3\r\nPingAddress=127.0.0.3\r\n";
    const UpdateSettings s = ParseUpdateSettings(text);
    EXPECT_EQ(s.server, QStringLiteral("http://127.0.0.1:1"));
    const auto ping = profile::ReadKey(text, "Update", "PingAddress");
    EXPECT_EQ(s.pingAddress, ping ? QString::fromUtf8(*ping) : QString());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Written under the file name ReadUpdateSettings looks for in the folder it is given.
    QFile file(dir.filePath(QStringLiteral("TernlinkDiagN2.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    const UpdateSettings fromFile = ReadUpdateSettings(dir.path());
    EXPECT_EQ(fromFile.server, s.server);
    EXPECT_EQ(fromFile.pingAddress, s.pingAddress);
}

// Empty text, an empty Server value and text that breaks off mid-header all fall back to the
// default server and leave the ping address empty.
TEST(UpdateSettings, DefaultsSendNothingAnywhere) {
    for (const QByteArray& text :
         {QByteArray(), QByteArray("[Update]\nServer=\n"), QByteArray("garbage\0[Update", 15)}) {
        const UpdateSettings s = ParseUpdateSettings(text);
        EXPECT_EQ(s.server, QStringLiteral("http://www.ternlink.example"));
        EXPECT_TRUE(s.pingAddress.isEmpty());
    }
}

}  // namespace
}  // namespace tl
