// `--check-update` as the program, against servers that misbehave the ways real ones do: every
// check ends within 10.5 s with a plain answer, a check that could not be made says why (exit 3),
// and no answer makes the program grow.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/child_run.h"
#include "support/loopback_http_server.h"
#include "update/net_interfaces.h"

namespace tl {
namespace {

const QString kVerPath = QStringLiteral("/secure/securefiles/ternlinkdiagn2.ver");
// This is the path of the built program; TL_BIN_DIR is supplied at build time.
const QString kProgram = QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2");
// The 100 MiB streams are far past the 65536-byte cap, so reading must stop long before they end.
constexpr qint64 kHundredMb = 100LL * 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// kSanitized is true under AddressSanitizer as signalled by GCC's macro or Clang's __has_feature;
// it switches the memory check below to a relative one.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// This is the common start of every "could not be made" message on standard error; rows add the
// reason after it.
const QString kFailed = QStringLiteral(
    "TernlinkDiagN2 Update Check Failed: The check for an update could not be made: ");

// A row pairs one server behaviour with the exit code and the start of standard error it must
// produce.
struct Row {
    const char* name;
    std::function<void(test::LoopbackHttpServer&)> serve;
    int exitCode;
    QString message;  // the start of what standard error says
    // The cache (data) folder: 0 as it is, 1 read-only, 2 full (a file-size limit).
    int folder = 0;
};

TEST(CheckUpdateProgram, EveryKindOfServerEndsInTimeWithAPlainAnswer) {
    // The program's own check needs a non-loopback interface before it fetches anything, so
    // without one no row could reach its server.
    if (!HasLanConnection(SystemInterfaces()))
        GTEST_SKIP() << "this machine has no network interface besides the loopback";
    const QString version = QStringLiteral("%1.%2.%3")
                                .arg(TL_VERSION_MAJOR)
                                .arg(TL_VERSION_MINOR)
                                .arg(TL_VERSION_REVISION);
    const QString current =
        QStringLiteral("TernlinkDiagN2 Version is Current: You have the latest version\n");
    const QString newer = QStringLiteral(
        "An Updated version of TernlinkDiagN2 is Available: Would you like to download an "
        "updated version of TernlinkDiagN2\n");
    // This version file names exactly the build's version, so the program must report the version
    // as current.
    const QByteArray sameFile = ("ternlinkdiagn2," + version + "\r\n").toUtf8();
    // The plain answers first: their peak memory is the level the others are held to.
    const Row rows[] = {
        {"same", [&](auto& s) { s.SetFile(kVerPath, sameFile); }, 0, current},
        {"newer", [](auto& s) { s.SetFile(kVerPath, "ternlinkdiagn2,99.0.0\r\n"); }, 1, newer},
        {"never answers", [](auto& s) { s.SetNeverAnswer(true); }, 3,
         kFailed + "time-out: no complete answer within"},
        {"one byte a second", [&](auto& s) { s.SetTrickle(kVerPath, sameFile, 1000); }, 3,
         kFailed + "time-out: no complete answer within"},
        {"100 MB with a length", [](auto& s) { s.SetStream(kVerPath, kHundredMb, true); }, 3,
         kFailed + "the answer is too large (more than 65536 bytes)\n"},
        {"100 MB without a length", [](auto& s) { s.SetStream(kVerPath, kHundredMb, false); }, 3,
         kFailed + "the answer is too large (more than 65536 bytes)\n"},
        {"redirect loop", [](auto& s) { s.SetRedirect(kVerPath, kVerPath); }, 3,
         kFailed + "too many redirects or an unsafe redirect\n"},
        {"binary garbage",
         [](auto& s) { s.SetRaw(kVerPath, QByteArray("\x00\xff\x13\x37garbage\r\n\r\n\x01", 17)); },
         3, kFailed + "malformed answer from the server"},
        {"cut header", [](auto& s) { s.SetRaw(kVerPath, "HTTP/1.1 200 OK\r\nContent-Le"); }, 3,
         kFailed + "malformed answer from the server"},
        {"200 with no version line", [](auto& s) { s.SetFile(kVerPath, "<html>hi</html>"); }, 3,
         kFailed + "the version file from the server is malformed\n"},
        {"read-only cache folder", [&](auto& s) { s.SetFile(kVerPath, sameFile); }, 3,
         kFailed + "the version file cannot be written: ", 1},
        {"full cache folder", [&](auto& s) { s.SetFile(kVerPath, sameFile); }, 3,
         kFailed + "the version file cannot be written: ", 2},
    };
    // This is filled from the "same" row, which runs first, and later rows under sanitizers are
    // measured against it.
    qint64 smallAnswerPeakKb = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        test::LoopbackHttpServer server;
        ASSERT_TRUE(server.Listening());
        r.serve(server);
        QFile ini(dir.filePath("TernlinkDiagN2.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Each child gets its own ini that points at this row's server and pings 127.0.0.1.
        ini.write(("[Update]\nServer=" + server.BaseUrl() + "\nPingAddress=127.0.0.1\n").toUtf8());
        ini.close();
        test::ChildOptions options;
        options.timeoutMs = 20000;
        // An unprivileged child either way, so a read-only folder is read-only to it.
        options.unprivileged = true;
        ::chmod(QFile::encodeName(dir.path()).constData(), r.folder == 1 ? 0555 : 0777);
        // For the "full" row, a file-size limit of 8 makes writing the version file fail as it
        // would on a full disk.
        if (r.folder == 2) options.fileSizeLimit = 8;
        const test::ChildOutcome got =
            test::RunChild(kProgram, {"--check-update", "--data-dir", dir.path()}, options);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        const QString err = QString::fromUtf8(got.err);
        ASSERT_TRUE(got.finished) << "still running after 20 s";
        EXPECT_EQ(got.exitCode, r.exitCode) << err.toStdString();
        EXPECT_TRUE(err.startsWith(r.message)) << err.toStdString();
        EXPECT_FALSE(err.contains("Version is Current") && r.exitCode != 0) << err.toStdString();
        // Each check must end within 10.5 s, well inside the 20 s child time-out.
        EXPECT_LE(got.ms, 10500);
        // A failed check leaves no version file, except in the malformed-file row, where the
        // download itself succeeded.
        if (r.exitCode == 3 && !err.contains("is malformed")) {
            EXPECT_FALSE(QFile::exists(dir.filePath("ternlinkdiagn2.ver")));
        }
        std::printf("  %-26s exit %d  %5lld ms  peak %6lld kB  %s", r.name, got.exitCode,
                    static_cast<long long>(got.ms), static_cast<long long>(got.peakKb),
                    got.err.constData());
        if (QLatin1String(r.name) == QLatin1String("same")) smallAnswerPeakKb = got.peakKb;
        if (!kSanitized) {
            // Without sanitizers, every run must peak below 64 MiB (65536 kB), far under the 100
            // MB streams.
            EXPECT_LT(got.peakKb, 64 * 1024);
        } else if (smallAnswerPeakKb > 0) {
            // The sanitizers' own memory sets the level; an answer must not add to it.
            EXPECT_LT(got.peakKb, smallAnswerPeakKb + 16 * 1024);
        }
    }
}

TEST(CheckUpdateProgram, UnconfiguredServerMeansNoCheckAndNothingSent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The reserved placeholder stands in for a server nobody set; a ping address alone sends no
    // probe either.
    QFile ini(dir.filePath("TernlinkDiagN2.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // There is no Server key, so the built-in placeholder applies.
    ini.write("[Update]\nPingAddress=127.0.0.1\n");
    ini.close();
    const test::ChildOutcome got =
        test::RunChild("/usr/bin/strace", {"-f", "-qq", "-e", "trace=connect,sendto,sendmsg",
                                           kProgram, "--check-update", "--data-dir", dir.path()});
    // An exit code of 127 means strace was not found; output starting with "strace:" means it ran
    // but could not trace.
    if (got.exitCode == 127 || !got.finished || got.err.startsWith("strace:"))
        GTEST_SKIP() << "strace is not available here: " << got.err.left(200).toStdString();
    const QString err = QString::fromUtf8(got.err);
    EXPECT_EQ(got.exitCode, 3) << err.toStdString();
    EXPECT_TRUE(err.contains(kFailed + "no update server is configured\n")) << err.toStdString();
    // No IPv4 socket address in the trace means that no connection or probe was attempted.
    EXPECT_FALSE(err.contains("AF_INET")) << err.toStdString();
}

}  // namespace
}  // namespace tl
