/*
 * Tests cINI, an INI accessor driven by a series of setter calls, and the profile text functions
 * beneath it. SetCommand picks how the location is settled: 1 uses the AppPaths data folder, 2
 * uses the XDG configuration folder, and 3 uses the FilePath given. SetFileName or SetFullPath
 * then settles the path and creates an empty file if none exists. SetSection and SetItem choose
 * the key that SetData writes and Data reads. The fixture points AppPaths at a fresh temporary
 * folder for each test. A forked child checks that INIWrite leaves the old file whole when it dies
 * before the rename.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "settings/app_paths.h"
#include "settings/cini.h"
#include "settings/private_profile.h"

namespace tl {
namespace {

// The "<unreadable>" marker makes a missing file compare unequal to every expected text, including
// an empty one.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// ASSERT_TRUE in a void helper returns only from this helper, so the calling test carries on after
// a failed open.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A cINI on Serial.ini in a data folder of its own.
class CiniTest : public ::testing::Test {
  protected:
    // The data folder must be set before any cINI runs command 1, so that Serial.ini is created
    // inside the temporary folder.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        AppPaths::SetDataDir(dir_.path());
    }
    // Gives SetDataDir an empty string so the temporary folder, removed after the test, is not
    // left set as the data folder for later tests.
    void TearDown() override { AppPaths::SetDataDir(QString()); }
    QString PathOf(const QString& name) const { return dir_.path() + "/" + name; }
    // The command is set before the file name because the location is settled when the name is
    // given; OtherCommandsLeaveTheLocationUnsettled shows that command 0 settles nothing.
    void OpenSerialIni() {
        ini_.SetCommand(1);
        ini_.SetFileName("Serial.ini");
        ini_.SetSection("Settings");
    }

    // dir_ is declared before ini_, so it is built first and destroyed last, and the folder
    // outlives the object that uses it.
    QTemporaryDir dir_;
    cINI ini_;
};

TEST_F(CiniTest, Command1CreatesAnEmptyFileInTheDataFolderAndNeverTruncatesOne) {
    OpenSerialIni();
    EXPECT_TRUE(QFileInfo(PathOf("Serial.ini")).isFile());
    EXPECT_EQ(QFileInfo(PathOf("Serial.ini")).size(), 0);
    EXPECT_EQ(ini_.FilePath(), dir_.path());
    EXPECT_EQ(ini_.FullPath(), PathOf("Serial.ini"));
    EXPECT_TRUE(ini_.Exists());

    // Other.ini already has content, so opening it must leave those bytes exactly as they were.
    WriteAll(PathOf("Other.ini"), "[A]\nk=v\n");
    cINI other;
    other.SetCommand(1);
    other.SetFileName("Other.ini");
    EXPECT_EQ(ReadAll(PathOf("Other.ini")), "[A]\nk=v\n");
}

TEST_F(CiniTest, WriteThenReadGivesTheValueBack) {
    OpenSerialIni();
    const QString values[] = {"1", "9600,N,8,1", "a value with = and ; inside", "COM 12"};
    for (const QString& v : values) {
        ini_.SetItem("Port");
        ini_.SetData(v);
        EXPECT_EQ(ini_.Data(), v);
        EXPECT_EQ(ini_.DataRetrieve("Port", "dflt"), v);
    }
    // Another object on the same file sees it too; names match whatever their case.
    cINI again;
    again.SetCommand(1);
    again.SetFileName("Serial.ini");
    again.SetSection("SETTINGS");
    again.SetItem("port");
    EXPECT_EQ(again.Data(), "COM 12");
    EXPECT_EQ(again.DataRetrieve("Missing", "dflt"), "dflt");
}

TEST_F(CiniTest, LongValuesComeBackCutTo49Characters) {
    OpenSerialIni();
    // Writing 60 characters gives back the first 49 through Data, while the file keeps all 60.
    // Writing exactly 49 comes back whole.
    const QString stored = QString("0123456789").repeated(6);  // 60 characters
    ini_.SetItem("Long");
    ini_.SetData(stored);
    EXPECT_EQ(ini_.Data(), stored.left(49));
    // The file itself holds the whole value.
    EXPECT_TRUE(ReadAll(PathOf("Serial.ini")).contains(stored.toUtf8()));
    ini_.SetData(stored.left(49));
    EXPECT_EQ(ini_.Data(), stored.left(49));
}

TEST_F(CiniTest, AnEmptyWriteKeepsTheOldValue) {
    OpenSerialIni();
    ini_.SetItem("Baud");
    ini_.SetData("9600");
    const QByteArray before = ReadAll(PathOf("Serial.ini"));
    // An empty SetData is dropped. INIWrite returns 0 for a refused empty value and -1 for one it
    // wrote, and DataSave reports the same two cases as false and true.
    ini_.SetData("");
    EXPECT_EQ(ini_.Data(), "9600");
    EXPECT_EQ(cINI::INIWrite(ini_.FullPath(), "Settings", "Baud", ""), 0);
    EXPECT_FALSE(ini_.DataSave("Baud", ""));
    EXPECT_EQ(ReadAll(PathOf("Serial.ini")), before);
    EXPECT_EQ(cINI::INIWrite(ini_.FullPath(), "Settings", "Baud", "19200"), -1);
    EXPECT_TRUE(ini_.DataSave("Baud", "4800"));
    EXPECT_EQ(ini_.Data(), "4800");
}

TEST_F(CiniTest, DataWithoutFileSectionOrItemReadsEmptyAndWritesNothing) {
    cINI bare;
    bare.SetSection("Settings");
    bare.SetItem("Port");
    // With no command and no file name there is no path, so nothing is read or written and the
    // data folder stays empty.
    bare.SetData("1");  // before FileName: no file is settled
    EXPECT_EQ(bare.Data(), "");
    EXPECT_FALSE(bare.Exists());
    EXPECT_TRUE(QDir(dir_.path()).isEmpty());

    OpenSerialIni();
    // An empty item, and then an empty section, each block the write, so Serial.ini stays at 0
    // bytes.
    ini_.SetItem("");
    ini_.SetData("1");
    EXPECT_EQ(ini_.Data(), "");
    ini_.SetSection("");
    ini_.SetItem("Port");
    ini_.SetData("1");
    EXPECT_EQ(ini_.Data(), "");
    EXPECT_EQ(QFileInfo(PathOf("Serial.ini")).size(), 0);
}

struct SplitRow {
    const char* name;
    const char* path;
    const char* folder;
    const char* file;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const SplitRow& row, std::ostream* os) {
    *os << row.name;
}

class SplitTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, FullPathSplitsIntoFolderAndName) {
    const SplitRow& row = GetParam();
    cINI ini;  // command 0: the split alone, no file is created
    ini.SetFullPath(row.path);
    EXPECT_EQ(ini.FilePath(), row.folder);
    EXPECT_EQ(ini.FileName(), row.file);
    EXPECT_EQ(ini.FullPath(), row.path);
    EXPECT_FALSE(QFileInfo::exists(row.path));
}

// Backslash and slash both count as separators, and the last one of either kind splits the path:
// "a\b/c\d.ini" splits at the final backslash. "D:x.ini" has no separator, so it splits after the
// drive colon.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitTest,
    ::testing::Values(SplitRow{"DriveBackslash", "C:\\Serial.ini", "C:", "Serial.ini"},
                      SplitRow{"DeepBackslash", "C:\\a\\b\\x.ini", "C:\\a\\b", "x.ini"},
                      SplitRow{"DriveOnly", "D:x.ini", "D:", "x.ini"},
                      SplitRow{"NameOnly", "Serial.ini", "", "Serial.ini"},
                      SplitRow{"Slashes", "/no/such/dir/x.ini", "/no/such/dir", "x.ini"},
                      SplitRow{"LastOfEither", "a\\b/c\\d.ini", "a\\b/c", "d.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

// With command 3, SetFullPath on a missing file creates it. An empty full path clears the folder,
// the name and the full path together.
TEST_F(CiniTest, FullPathOfAMissingFileSettlesByCommandAndEmptyPathClearsAll) {
    ini_.SetCommand(3);
    ini_.SetFullPath(PathOf("New.ini"));
    EXPECT_TRUE(QFileInfo(PathOf("New.ini")).isFile());
    EXPECT_EQ(ini_.FullPath(), PathOf("New.ini"));
    ini_.SetFullPath("");
    EXPECT_EQ(ini_.FullPath(), "");
    EXPECT_EQ(ini_.FilePath(), "");
    EXPECT_EQ(ini_.FileName(), "");
}

// Command 3 settles again on every SetFilePath, even though x.ini already exists in b. Data then
// reads b's copy, and a folder that does not exist leaves FullPath empty.
TEST_F(CiniTest, Command3FollowsFilePathEvenWhenTheFileIsAlreadyThere) {
    QDir(dir_.path()).mkdir("a");
    QDir(dir_.path()).mkdir("b");
    WriteAll(PathOf("b/x.ini"), "[S]\nk=from b\n");
    ini_.SetCommand(3);
    ini_.SetFilePath(PathOf("a"));
    ini_.SetFileName("x.ini");
    EXPECT_EQ(ini_.FullPath(), PathOf("a/x.ini"));
    ini_.SetFilePath(PathOf("b"));
    EXPECT_EQ(ini_.FullPath(), PathOf("b/x.ini"));
    ini_.SetSection("S");
    ini_.SetItem("k");
    EXPECT_EQ(ini_.Data(), "from b");
    // A folder that cannot hold the file leaves no file settled.
    ini_.SetFilePath(PathOf("missing"));
    EXPECT_EQ(ini_.FullPath(), "");
    EXPECT_EQ(ini_.Data(), "");
}

TEST_F(CiniTest, Command2UsesTheConfigurationFolder) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // The file is expected directly in XDG_CONFIG_HOME, with no subfolder. isNull tells an unset
    // variable apart from one set to empty, so the environment is put back exactly; EXPECT
    // failures do not return early, so the restore always runs.
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    ini_.SetCommand(2);
    ini_.SetFileName("Shared.ini");
    EXPECT_EQ(ini_.FullPath(), PathOf("Shared.ini"));
    EXPECT_TRUE(ini_.Exists());
    if (saved.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", saved);
    }
}

TEST_F(CiniTest, OtherCommandsLeaveTheLocationUnsettled) {
    // -1 and 4 lie outside 1 to 3. 65537 would become 1 if it were cut to 16 bits, so an empty
    // path here shows the full value is checked.
    for (qint32 command : {0, 4, -1, 65537}) {
        cINI ini;
        ini.SetCommand(command);
        ini.SetFileName("Serial.ini");
        EXPECT_EQ(ini.FullPath(), "") << command;
    }
    EXPECT_TRUE(QDir(dir_.path()).isEmpty());
}

// The second Delete has no file left to remove, so it returns false.
TEST_F(CiniTest, DeleteRemovesTheFileOnce) {
    OpenSerialIni();
    EXPECT_TRUE(ini_.Delete());
    EXPECT_FALSE(QFileInfo::exists(PathOf("Serial.ini")));
    EXPECT_FALSE(ini_.Delete());
}

// _exit skips atexit handlers and gtest's shutdown in the forked child. Exit status 0 comes only
// from this hook, while the fall-through exit uses 3.
void ExitBeforeCommit() {
    _exit(0);
}

TEST_F(CiniTest, ACrashBetweenWriteAndRenameLeavesTheOldFileIntact) {
    OpenSerialIni();
    ini_.SetItem("Port");
    ini_.SetData("1");
    const QByteArray before = ReadAll(PathOf("Serial.ini"));

    // The child writes a new value and dies after the new text is on disk, before the rename.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cINI::SetBeforeCommitHook(&ExitBeforeCommit);
        cINI::INIWrite(PathOf("Serial.ini"), "Settings", "Port", QString(200, 'x'));
        _exit(3);  // never reached when the hook ran
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the write never reached the point before the rename";

    // The bytes match the file as it was before the fork, so the new text the child wrote never
    // replaced Serial.ini.
    EXPECT_EQ(ReadAll(PathOf("Serial.ini")), before);
    EXPECT_EQ(ini_.Data(), "1");
    // The program goes on writing normally afterwards.
    ini_.SetData("2");
    EXPECT_EQ(ini_.Data(), "2");
}

// The text format itself.

TEST(PrivateProfileTest, WritesKeepOtherLinesCommentsAndOrder) {
    // The sample mixes CRLF line ends, comment lines, blank lines, a key written with spaces
    // around "=", and a last line with no line end.
    const QByteArray text =
        "; written by another program\r\n"
        "[Other]\r\n"
        "Port=7\r\n"
        "\r\n"
        "[Settings]\r\n"
        "Zeta = 1\r\n"
        "; keep me\r\n"
        "Alpha=2\r\n"
        "\r\n"
        "[Last]\r\n"
        "x=y";
    struct Row {
        const char* section;
        const char* key;
        const char* value;
        QByteArray expected;
    };
    // A matched key is rewritten under the caller's spelling, so "Alpha=2" becomes "ALPHA=3". A
    // new key goes right after the section's last key, before the blank line. A final section with
    // no trailing line end first gets "\r\n". A new section follows a blank line, and all added
    // lines use the file's CRLF.
    const Row rows[] = {
        {"settings", "ALPHA", "3", QByteArray(text).replace("Alpha=2", "ALPHA=3")},
        {"Settings", "New", "v", QByteArray(text).replace("Alpha=2\r\n", "Alpha=2\r\nNew=v\r\n")},
        {"Last", "z", "1", text + "\r\nz=1\r\n"},
        {"Fresh", "k", "v", text + "\r\n[Fresh]\r\nk=v\r\n"},
    };
    for (const Row& row : rows) {
        const auto out = profile::WriteKey(text, row.section, row.key, row.value);
        ASSERT_TRUE(out) << row.key;
        EXPECT_EQ(*out, row.expected) << row.key;
        EXPECT_EQ(profile::ReadKey(*out, row.section, row.key), QByteArray(row.value));
        EXPECT_EQ(profile::ReadKey(*out, "Other", "Port"), QByteArray("7"));
    }
    // Empty text has no line ends to copy, so the new lines use LF.
    EXPECT_EQ(profile::WriteKey("", "S", "k", "v"), QByteArray("[S]\nk=v\n"));
    // A last line that ends in a bare CR still gets a line of its own after it.
    const auto bareCr = profile::WriteKey("[S]\r\nk=1\r", "S", "j", "2");
    ASSERT_TRUE(bareCr);
    EXPECT_EQ(profile::ReadKey(*bareCr, "S", "j"), QByteArray("2"));
    EXPECT_EQ(profile::ReadKey(*bareCr, "S", "k"), QByteArray("1"));
    // The spaces in "Zeta = 1" are trimmed away. A comment line is never read as a key, and Port
    // is found only in its own section.
    EXPECT_EQ(profile::ReadKey(text, "Settings", "Zeta"), QByteArray("1"));
    EXPECT_EQ(profile::ReadKey(text, "Settings", "keep me"), std::nullopt);
    EXPECT_EQ(profile::ReadKey(text, "Settings", "Port"), std::nullopt);
}

TEST(PrivateProfileTest, RefusesNamesAndValuesThatWouldBreakTheFile) {
    const QByteArray text = "[S]\nk=v\n";
    // Each row would break the format if written: a value with a line break that starts a new
    // section, "=" in a key, "]" in a section, an empty section, a blank key, a key starting with
    // ";", or a CR inside a key.
    const char* bad[][3] = {{"S", "k", "a\n[S]\nk=evil"},
                            {"S", "k=x", "v"},
                            {"S]", "k", "v"},
                            {"", "k", "v"},
                            {"S", " ", "v"},
                            {"S", ";k", "v"},
                            {"S", "k\rx", "v"}};
    for (const auto& row : bad) {
        EXPECT_EQ(profile::WriteKey(text, row[0], row[1], row[2]), std::nullopt) << row[1];
    }
}

}  // namespace
}  // namespace tl
