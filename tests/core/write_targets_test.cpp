// Every file the program writes, over every kind of target: only a regular file is ever replaced,
// and a write that cannot complete leaves the target as it was, with a message naming it.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <functional>

#include "app/engine/report_file.h"
#include "core/safe_file.h"
#include "settings/cini.h"
#include "support/loopback_http_server.h"
#include "update/cls_auto_update.h"

namespace tl {
namespace {

QByteArray Name(const QString& path) {
    return QFile::encodeName(path);
}

// What a target is, to see that it was left alone.
QString Describe(const QString& path) {
    struct stat st {};
    if (::lstat(Name(path).constData(), &st) != 0) return QStringLiteral("missing");
    QString kind;
    if (S_ISLNK(st.st_mode)) {
        const QString to = QFile::symLinkTarget(path);
        return QStringLiteral("link to ") + to + QStringLiteral(" (") + Describe(to) + ")";
    }
    if (S_ISCHR(st.st_mode))
        return QStringLiteral("char device %1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("fifo");
    if (S_ISDIR(st.st_mode)) return QStringLiteral("folder of %1").arg(QDir(path).count());
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unreadable file");
    return QStringLiteral("file: ") + QString::fromUtf8(f.readAll());
}

// A file-size limit for this process while a write runs: a full disk for that write only.
class FullDisk {
  public:
    FullDisk() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved_;
        tight.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_);
    }

  private:
    rlimit saved_{};
    void (*old_)(int) = nullptr;
};

struct Target {
    const char* name;
    // Makes the target at path; false when this machine cannot (the row is skipped).
    std::function<bool(const QString& path)> make;
    const char* said;  // what the message says about it
    bool full = false;
};

const QByteArray kOld = "old content\r\n";

const Target kTargets[] = {
    {"regular file",
     [](const QString& p) {
         QFile f(p);
         return f.open(QIODevice::WriteOnly) && f.write(kOld) == kOld.size();
     },
     nullptr},
    {"device node",
     [](const QString& p) {
         // A second /dev/null, private to the test; only root may make one.
         return ::mknod(Name(p).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     },
     "a device"},
    {"link to a device node",
     [](const QString& p) { return QFile::link(QStringLiteral("/dev/null"), p); },
     "a link to a device"},
    {"FIFO", [](const QString& p) { return ::mkfifo(Name(p).constData(), 0644) == 0; },
     "a pipe (FIFO)"},
    {"folder", [](const QString& p) { return QDir().mkdir(p); }, "a folder"},
    {"link to a folder",
     [](const QString& p) { return QDir().mkdir(p + ".d") && QFile::link(p + ".d", p); },
     "a link to a folder"},
    {"full file system",
     [](const QString& p) {
         QFile f(p);
         return f.open(QIODevice::WriteOnly) && f.write(kOld) == kOld.size();
     },
     "File too large", true},
};

// Each writer of the program: writes fresh content to path, returns the message (empty = none).
struct Writer {
    const char* name;
    std::function<QString(const QString& path)> write;
    const char* newContent;  // what a regular file holds afterwards
};

TEST(WriteTargets, OnlyRegularFilesAreEverReplacedAndFailuresLeaveTheTargetAlone) {
    test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Listening());
    server.SetFile("/v", "ternlinkdiagn2,1.4.8\r\n");
    const Writer writers[] = {
        {"report",
         [](const QString& path) {
             QString error;
             return WriteReportFile(path, "Report line\r\n", &error) ? QString() : error;
         },
         "Report line\r\n"},
        {"settings",
         [](const QString& path) {
             return cINI::INIWrite(path, "Serial Port", "Port", "2") ? QString()
                                                                     : cINI::LastError();
         },
         "old content\r\n[Serial Port]\r\nPort=2\r\n"},
        {"version file",
         [&server](const QString& path) {
             clsAutoUpdate au;
             return au.DownloadUrlToFile(server.BaseUrl() + "/v", path) ? QString()
                                                                        : au.LastFailure();
         },
         "ternlinkdiagn2,1.4.8\r\n"},
    };
    for (const Writer& w : writers) {
        for (const Target& t : kTargets) {
            SCOPED_TRACE(std::string(w.name) + ", " + t.name);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString path = dir.filePath("target");
            if (!t.make(path)) {
                std::printf("  %-12s %-22s skipped: this machine cannot make it\n", w.name, t.name);
                continue;
            }
            const QString before = Describe(path);
            QString message;
            {
                std::optional<FullDisk> full;
                if (t.full) full.emplace();
                message = w.write(path);
            }
            std::printf("  %-12s %-22s %s\n", w.name, t.name,
                        message.isEmpty() ? "written" : message.toUtf8().constData());
            if (!t.said) {
                EXPECT_EQ(message, QString());
                EXPECT_EQ(Describe(path), QStringLiteral("file: ") + w.newContent);
                continue;
            }
            EXPECT_TRUE(message.contains(path + ": ")) << message.toStdString();
            EXPECT_TRUE(message.contains(QLatin1String(t.said))) << message.toStdString();
            EXPECT_EQ(Describe(path), before);
            // Nothing was left beside it either.
            EXPECT_EQ(QDir(dir.path())
                          .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                     QDir::Hidden)
                          .filter("target.tl-"),
                      QStringList());
        }
    }
}

TEST(WriteTargets, SettingsThatCannotBeWrittenAreNeverLeftEmpty) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    cINI ini;
    ini.SetCommand(3);
    ini.SetFileName("Serial.ini");
    ini.SetFilePath(dir.path());
    ini.SetSection("Serial Port");
    // Settling the location made the file; the write that should fill it fails.
    ASSERT_TRUE(QFile::exists(dir.filePath("Serial.ini")));
    bool saved = true;
    {
        FullDisk full;
        saved = ini.DataSave("Port", "1");
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(cINI::LastError().contains("Serial.ini: File too large"))
        << cINI::LastError().toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("Serial.ini"))) << "an empty settings file stayed";
    // With room again, the settings are written as usual.
    ini.SetFilePath(dir.path());
    EXPECT_TRUE(ini.DataSave("Port", "1"));
    EXPECT_EQ(ini.DataRetrieve("Port"), QStringLiteral("1"));
}

// --- Links and owners, as root ------------------------------------------------------------------

constexpr uid_t kOther = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

struct LinkRow {
    const char* name;
    uid_t folderOwner;
    mode_t folderMode;
    // The link "target" in the folder, by its owner; -1 for a plain file with a special mode.
    int linkOwner;
    // A second link in the chain, made by another user in a sticky folder of its own.
    bool chainThroughOthersLink;
    bool written;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const LinkRow& row, std::ostream* os) {
    *os << row.name;
}

class WriteTargetLinks : public ::testing::TestWithParam<LinkRow> {};

// A link is followed only when its owner is the user running the program or the owner of the
// folder holding it (the kernel's rule for sticky world-writable folders, which does not apply
// when the program resolves the link itself). A replaced file keeps its owner, group and mode.
TEST_P(WriteTargetLinks, FollowedOnlyWhenTheUserOrTheFoldersOwnerMadeIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
    const LinkRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::chmod(Name(dir.path()).constData(), 0755);
    const QString folder = dir.filePath("shared");
    const QString file = dir.filePath("system-file");  // root's, as a system file would be
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(Name(folder).constData(), row.folderOwner, 0), 0);
    ASSERT_EQ(::chmod(Name(folder).constData(), row.folderMode), 0);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kOld);
    }
    ASSERT_EQ(::chmod(Name(file).constData(), 0644), 0);
    const QString path = folder + "/target";
    const QString lead = dir.filePath("others/link");
    if (row.linkOwner < 0) {
        ASSERT_TRUE(QFile::copy(file, path));
        ASSERT_EQ(::chown(Name(path).constData(), kOther, kOtherGroup), 0);
        ASSERT_EQ(::chmod(Name(path).constData(), 02640), 0);
    } else {
        QString to = file;
        if (row.chainThroughOthersLink) {
            QDir().mkdir(dir.filePath("others"));
            ::chmod(Name(dir.filePath("others")).constData(), 01777);
            ASSERT_TRUE(QFile::link(file, lead));
            ASSERT_EQ(::lchown(Name(lead).constData(), kOther, kOtherGroup), 0);
            to = lead;
        }
        ASSERT_TRUE(QFile::link(to, path));
        ASSERT_EQ(::lchown(Name(path).constData(), static_cast<uid_t>(row.linkOwner), 0), 0);
    }
    const QString before = Describe(path);
    QString reason;
    const bool written = WriteFileWhole(path, "new content\n", &reason);
    EXPECT_EQ(written, row.written) << reason.toStdString();
    struct stat st {};
    if (row.linkOwner < 0) {
        ASSERT_EQ(::stat(Name(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOther);
        EXPECT_EQ(st.st_gid, kOtherGroup);
        EXPECT_EQ(st.st_mode & 07777, 02640u);
        EXPECT_EQ(Describe(path), "file: new content\n");
        return;
    }
    // The link itself always stays.
    ASSERT_EQ(::lstat(Name(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (row.written) {
        EXPECT_EQ(Describe(file), "file: new content\n");
        ASSERT_EQ(::stat(Name(file).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        return;
    }
    EXPECT_EQ(Describe(path), before);
    EXPECT_EQ(Describe(file), QStringLiteral("file: ") + QString::fromLatin1(kOld));
    EXPECT_TRUE(reason.startsWith(path + ": ")) << reason.toStdString();
    EXPECT_TRUE(reason.contains(row.chainThroughOthersLink ? lead : QStringLiteral("a link")))
        << reason.toStdString();
    EXPECT_TRUE(reason.contains("owned by nobody (uid 65534)")) << reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteTargetLinks,
    ::testing::Values(
        LinkRow{"OtherUsersLinkInStickyFolderIsRefused", 0, 01777, int(kOther), false, false},
        LinkRow{"RootsLinkInStickyFolderIsFollowed", 0, 01777, 0, false, true},
        LinkRow{"OwnLinkInAnotherUsersFolderIsFollowed", kOther, 01777, 0, false, true},
        LinkRow{"FolderOwnersLinkIsFollowed", kOther, 0755, int(kOther), false, true},
        LinkRow{"OwnLinkLeadingToAnotherUsersLinkIsRefused", 0, 0755, 0, true, false},
        LinkRow{"PlainFileKeepsOwnerGroupAndSpecialMode", 0, 0755, -1, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A file system that is really full: a small tmpfs in a mount namespace of its own ----------

// Runs inside the namespace only (started by the test below).
TEST(WriteTargetsOnTmpfs, DISABLED_InsideMountNamespace) {
    if (!qEnvironmentVariableIsSet("TL_IN_MOUNTNS")) GTEST_SKIP() << "runs inside unshare -m only";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const QByteArray where = Name(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    test::LoopbackHttpServer server;
    ASSERT_TRUE(server.Listening());
    server.SetFile("/v", "ternlinkdiagn2,1.4.8\r\n");
    const QString target = mountPoint.filePath("target");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(kOld);
    old.close();
    // Fill every byte that is left.
    QFile filler(mountPoint.filePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(512, 'f');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    QString error;
    const QString messages[] = {
        WriteReportFile(target, "Report line\r\n", &error) ? QString() : error,
        cINI::INIWrite(target, "Serial Port", "Port", "2") ? QString() : cINI::LastError(),
        [&] {
            clsAutoUpdate au;
            return au.DownloadUrlToFile(server.BaseUrl() + "/v", target) ? QString()
                                                                         : au.LastFailure();
        }(),
    };
    for (const QString& message : messages) {
        std::printf("  full tmpfs: %s\n", message.simplified().toUtf8().constData());
        EXPECT_TRUE(message.contains(target + ": No space left on device"))
            << message.toStdString();
        EXPECT_EQ(Describe(target), QStringLiteral("file: ") + QString::fromLatin1(kOld));
    }
    EXPECT_EQ(QDir(mountPoint.path()).entryList(QDir::Files), (QStringList{"filler", "target"}));
    ::umount(where.constData());
}

TEST(WriteTargetsOnTmpfs, AFullFileSystemLeavesEveryTargetAsItWas) {
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(5000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        GTEST_SKIP() << "unshare -m is not available here: "
                     << probe.readAllStandardError().toStdString();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TL_IN_MOUNTNS", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare",
                {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                 "--gtest_filter=WriteTargetsOnTmpfs.DISABLED_InsideMountNamespace",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    std::printf("%s", out.toUtf8().constData());
    if (out.contains("no tmpfs mount here")) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
}  // namespace tl
