// Where an installed program keeps its files: a copy of the program in a folder of its own, run
// with a fresh home, must put its settings in the user's settings folder and its version file in
// the user's cache folder, leave its own folder alone unless that is a portable copy, and obey
// --data-dir above all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "core/timers.h"
#include "support/loopback_http_server.h"
#include "update/net_interfaces.h"

namespace tl {
namespace {

// A program folder as an installation or a copied folder holds it.
class ProgramCopy {
  public:
    ProgramCopy() {
        QDir().mkpath(Program());
        for (const char* name : {"TernlinkDiagN2", "libnumbridge.so"})
            copied_ &= QFile::copy(QStringLiteral(TL_BIN_DIR "/") + name, Program() + "/" + name);
        QDir().mkpath(Home());
    }
    ~ProgramCopy() {
        QFile::setPermissions(Program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool Ready() const { return dir_.isValid() && copied_; }
    QString Program() const { return dir_.filePath("program"); }
    QString Home() const { return dir_.filePath("home"); }
    QString Path(const QString& relative) const { return dir_.filePath(relative); }
    QStringList ProgramFiles() const {
        QStringList files = QDir(Program()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    }

    // Runs the copy with HOME (and the XDG folders when asked) in the temporary folder; waits in
    // an event loop, so a server in this process answers meanwhile.
    int Run(const QStringList& args, bool xdgFolders, QString* err = nullptr) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_CONFIG_HOME");
        env.remove("XDG_CACHE_HOME");
        env.insert("HOME", Home());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TERNLINK_LISTEN_MS", "200");
        env.insert("TERNLINK_RESPONSE_MS", "100");
        if (xdgFolders) {
            env.insert("XDG_CONFIG_HOME", Path("config"));
            env.insert("XDG_CACHE_HOME", Path("cache"));
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(Program() + "/TernlinkDiagN2", args);
        if (!p.waitForStarted()) return -1;
        const bool ended = WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 10, 60000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
            return -2;
        }
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }

  private:
    QTemporaryDir dir_;
    bool copied_ = true;
};

struct FolderCase {
    const char* name;
    bool settingsBesideProgram;  // the program's folder already holds TernlinkDiagN2.ini
    bool readOnlyProgram;
    bool xdgFolders;        // XDG_CONFIG_HOME and XDG_CACHE_HOME set
    bool dataDir;           // --data-dir given
    const char* serialIni;  // where Serial.ini must appear, relative to the temporary folder
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class DataFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolders, SettingsLandInTheirFolderAndNowhereElse) {
    const FolderCase& c = GetParam();
    if (c.readOnlyProgram && ::geteuid() == 0) {
        GTEST_SKIP() << "root writes into a read-only folder; scripts/check_package.sh runs this "
                        "case as an unprivileged user";
    }
    ProgramCopy copy;
    ASSERT_TRUE(copy.Ready());
    if (c.settingsBesideProgram) {
        QFile ini(copy.Program() + "/TernlinkDiagN2.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Update]\r\n");
    }
    QStringList args = {"--run", "hvacpro", "--demo"};
    if (c.dataDir) {
        QDir().mkpath(copy.Path("data"));
        args << "--data-dir" << copy.Path("data");
    }
    const QStringList programBefore = copy.ProgramFiles();
    if (c.readOnlyProgram) {
        ASSERT_TRUE(QFile::setPermissions(copy.Program(), QFile::ReadOwner | QFile::ExeOwner |
                                                              QFile::ReadOther | QFile::ExeOther));
    }

    QString err;
    EXPECT_EQ(copy.Run(args, c.xdgFolders, &err), 0) << err.toStdString();

    EXPECT_TRUE(QFile::exists(copy.Path(c.serialIni))) << c.serialIni;
    const QStringList places = {"program/Serial.ini", "config/TernlinkDiagN2/Serial.ini",
                                "home/.config/TernlinkDiagN2/Serial.ini", "data/Serial.ini"};
    for (const QString& place : places) {
        if (place != QLatin1String(c.serialIni)) {
            EXPECT_FALSE(QFile::exists(copy.Path(place))) << place.toStdString();
        }
    }
    QStringList programAfter = copy.ProgramFiles();
    programAfter.removeAll("Serial.ini");
    EXPECT_EQ(programAfter, programBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolders,
    ::testing::Values(
        FolderCase{"InstalledUsesXdgConfigHome", false, false, true, false,
                   "config/TernlinkDiagN2/Serial.ini"},
        FolderCase{"WithoutXdgVariablesUsesHomeDotConfig", false, false, false, false,
                   "home/.config/TernlinkDiagN2/Serial.ini"},
        FolderCase{"PortableCopyKeepsItsOwnFolder", true, false, true, false, "program/Serial.ini"},
        FolderCase{"ReadOnlyFolderWithSettingsIsNoPortableCopy", true, true, true, false,
                   "config/TernlinkDiagN2/Serial.ini"},
        FolderCase{"DataDirOverridesAPortableCopy", true, false, true, true, "data/Serial.ini"},
        FolderCase{"DataDirOverridesTheUserFolders", false, false, true, true, "data/Serial.ini"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The version file goes to the user's cache folder, so an installation whose folder the user
// cannot write still sees a newer version.
TEST(DataFoldersUpdate, NewerVersionIsReportedFromAReadOnlyProgramFolder) {
    if (!HasLanConnection(SystemInterfaces()))
        GTEST_SKIP() << "this machine has no network interface besides the loopback";
    ProgramCopy copy;
    ASSERT_TRUE(copy.Ready());
    test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Listening());
    server.SetFile("/secure/securefiles/ternlinkdiagn2.ver", "ternlinkdiagn2,99.0.0\r\n");
    ASSERT_TRUE(QDir().mkpath(copy.Path("config/TernlinkDiagN2")));
    QFile ini(copy.Path("config/TernlinkDiagN2/TernlinkDiagN2.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        ("[Update]\r\nServer=" + server.BaseUrl() + "\r\nPingAddress=127.0.0.1\r\n").toUtf8());
    ini.close();
    const QStringList programBefore = copy.ProgramFiles();
    ASSERT_TRUE(QFile::setPermissions(
        copy.Program(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    QString err;
    EXPECT_EQ(copy.Run({"--check-update"}, true, &err), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("An Updated version of TernlinkDiagN2 is Available"))
        << err.toStdString();
    EXPECT_TRUE(QFile::exists(copy.Path("cache/TernlinkDiagN2/ternlinkdiagn2.ver")));
    EXPECT_EQ(copy.ProgramFiles(), programBefore);
}

// HOME unset or unusable: never a folder under "/" ("//.config/..."), but plain words on where
// the settings are kept. As nobody, whose home folder does not exist, nothing can be kept: the
// run keeps them in a private folder of its own and says so.
TEST(DataFoldersWithoutHome, TheProgramSaysWhereSettingsAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ::chmod(QFile::encodeName(tmp.path()).constData(), 01777);
    struct Row {
        const char* name;
        const char* home;  // nullptr: unset
        const char* said;
    };
    const Row rows[] = {
        {"unset", nullptr, "HOME is not set, and user nobody has no home folder"},
        {"a file", "/etc/passwd",
         "HOME names /etc/passwd, which is not a folder, and user "
         "nobody has no home folder"},
        {"relative", "home",
         "HOME names home, which is not a folder, and user nobody has no "
         "home folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) env.remove(name);
        if (row.home) env.insert("HOME", row.home);
        env.insert("TMPDIR", tmp.path());
        env.insert("TERNLINK_LISTEN_MS", "200");
        env.insert("TERNLINK_RESPONSE_MS", "100");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(tmp.path());
        p.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            TL_BIN_DIR "/TernlinkDiagN2", "--run", "hvacpro", "--demo"});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains("//")) << err.toStdString();
        const QString kept = tmp.path() + "/TernlinkDiagN2-";
        EXPECT_TRUE(err.startsWith(QStringLiteral("TernlinkDiagN2: %1: settings cannot be kept "
                                                  "between runs; this run keeps them in %2")
                                       .arg(row.said, kept)))
            << err.toStdString();
        const int at = err.indexOf(kept);
        ASSERT_GE(at, 0);
        const QString folder = err.mid(at).section(QLatin1Char('.'), 0, 0);
        EXPECT_TRUE(QFile::exists(folder + "/TernlinkDiagN2/Serial.ini")) << folder.toStdString();
    }
}

}  // namespace
}  // namespace tl
