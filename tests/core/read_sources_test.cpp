// Every file the program reads as a whole, from sources that are not files of its kind: a pipe
// nobody writes, a folder, an endless device, a file of 100 MB. Each is refused at once with a
// message naming it; nothing blocks and nothing grows. And SIGTERM ends the program even while it
// is stuck in a system call.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>

#include "core/end_signals.h"
#include "support/child_run.h"
#include "update/cls_auto_update.h"

namespace tl {
namespace {

const QString kProgram = QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2");

// Each odd source has a name for the trace, a maker that creates it at the given path and reports
// success, and the text expected after "<path>: " in the program's error output.
struct Source {
    const char* name;
    std::function<bool(const QString& path)> make;
    const char* said;
};

// Each source is made at the exact path where the program looks for its file. The pipe has no
// writer, the link to /dev/zero never reaches an end, and the large file is only sized, not
// written.
const Source kSources[] = {
    {"FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; },
     "a pipe (FIFO), not read"},
    {"folder", [](const QString& p) { return QDir().mkdir(p); }, "a folder, not read"},
    {"/dev/zero", [](const QString& p) { return QFile::link("/dev/zero", p); },
     "a link to a device, not read"},
    {"100 MB file",
     [](const QString& p) {
         QFile f(p);
         // resize grows the file to 100 * 1024 * 1024 = 104857600 bytes, well above the 1048576
         // named in the expected message.
         return f.open(QIODevice::WriteOnly) && f.resize(100LL * 1024 * 1024);
     },
     "larger than 1048576 bytes, not read"},
};

// A kind of file the program reads, and how the program is made to read it.
struct Kind {
    const char* name;
    const char* fileName;  // in the data folder
    QByteArray good;       // a legitimate file of the kind, for the baseline
    // Builds the command line from the data folder and the file's path. Only RunWithScenario
    // passes the path itself; the other two kinds are found by name in the data folder.
    QStringList (*args)(const QString& dataDir, const QString& file);
    // The exit code expected when the file is refused; the baseline run is not held to it.
    int exitCode;
};

QStringList CheckUpdate(const QString& dataDir, const QString&) {
    return {"--check-update", "--data-dir", dataDir};
}
QStringList RunAll(const QString& dataDir, const QString&) {
    return {"--run", "hvacpro", "--demo", "--data-dir", dataDir};
}
QStringList RunWithScenario(const QString& dataDir, const QString& file) {
    return {"--run", "hvacpro", "--demo", "--scenario", file, "--data-dir", dataDir};
}

TEST(ReadSources, EveryOddSourceIsRefusedAtOnceWithAMessage) {
    qputenv("TERNLINK_LISTEN_MS", "100");
    const Kind kinds[] = {
        {"TernlinkDiagN2.ini", "TernlinkDiagN2.ini", "[Update]\nServer=http://127.0.0.1:9\n",
         CheckUpdate, 3},
        {"Serial.ini", "Serial.ini",
         "[Serial Port]\r\nPort=1\r\nBaud=9600\r\nParity=N\r\nBits=8\r\nStop=1\r\n", RunAll, 0},
        {"scenario", "scenario.json", "{}", RunWithScenario, 64},
    };
    for (const Kind& k : kinds) {
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString goodFile = base.filePath(k.fileName);
        QFile good(goodFile);
        ASSERT_TRUE(good.open(QIODevice::WriteOnly));
        good.write(k.good);
        good.close();
        // The baseline run with a good file gives the peak memory that each odd source is measured
        // against. Only its finishing is asserted.
        const test::ChildOutcome baseline = test::RunChild(kProgram, k.args(base.path(), goodFile));
        ASSERT_TRUE(baseline.finished) << k.name;
        for (const Source& src : kSources) {
            SCOPED_TRACE(std::string(k.name) + " as " + src.name);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString file = dir.filePath(k.fileName);
            // Each source gets its own temporary folder, passed as the data folder, so the program
            // meets the odd source under the name it reads.
            ASSERT_TRUE(src.make(file));
            test::ChildOptions options;
            options.timeoutMs = 5000;
            const test::ChildOutcome got =
                test::RunChild(kProgram, k.args(dir.path(), file), options);
            const QString err = QString::fromUtf8(got.err);
            // The row is printed before the assertions, so the timings and the message are in the
            // output even for a case that fails.
            std::printf(
                "  %-18s %-12s exit %3d  %4lld ms  peak %6lld kB (a good file: %lld kB)  %s\n",
                k.name, src.name, got.exitCode, static_cast<long long>(got.ms),
                static_cast<long long>(got.peakKb), static_cast<long long>(baseline.peakKb),
                err.simplified().toUtf8().constData());
            ASSERT_TRUE(got.finished) << "still running after 5 s";
            EXPECT_LT(got.ms, 2000);
            EXPECT_EQ(got.exitCode, k.exitCode) << err.toStdString();
            EXPECT_TRUE(err.contains(file + ": " + src.said)) << err.toStdString();
            // 64 * 1024 kB is 64 MB of growth over the baseline, less than the 100 MB file, so
            // reading that file whole would fail here.
            EXPECT_LT(got.peakKb - baseline.peakKb, 64 * 1024);
        }
    }
    qunsetenv("TERNLINK_LISTEN_MS");
}

TEST(ReadSources, VersionFileFromAnOddSourceIsAFailedCheck) {
    for (const Source& src : kSources) {
        SCOPED_TRACE(src.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath("ternlinkdiagn2.ver");
        ASSERT_TRUE(src.make(file));
        clsAutoUpdate au;
        au.SetLocalFileName(file);
        EXPECT_EQ(au.ExtractFileNameAndVersion(), QString());
        // The version file has its own limit, so the generic figure in the expected text is
        // swapped for kVersionFileMaxBytes.
        const QString said =
            QString::fromLatin1(src.said).replace("1048576", QString::number(kVersionFileMaxBytes));
        EXPECT_TRUE(
            au.LastFailure().startsWith("the version file cannot be read: " + file + ": " + said))
            << au.LastFailure().toStdString();
    }
}

TEST(EndSignals, SigtermEndsTheProgramStuckInASystemCallAndLeavesNoTemporaryRoot) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // A fresh TMPDIR makes anything the demo leaves behind show up in the final check of that
    // folder.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("TERNLINK_LISTEN_MS", "100");
    // The run log is far larger than the pipe nobody reads: the program blocks in write().
    test::ChildOptions options;
    options.stdoutStalls = true;
    options.signalAfterMs = 2500;
    options.signalToSend = SIGTERM;
    options.timeoutMs = 10000;
    // Three project values of 20000 characters each swell the run log so that output through the
    // stalled pipe cannot finish.
    const QString many(20000, 'x');
    const test::ChildOutcome got = test::RunChild(
        kProgram,
        {"--run", "hvacpro", "--demo", "--data-dir", data.path(), "--project", "JobName=" + many,
         "--project", "Operator=" + many, "--project", "Location=" + many},
        options);
    qunsetenv("TMPDIR");
    qunsetenv("TERNLINK_LISTEN_MS");
    ASSERT_TRUE(got.finished) << "SIGTERM did not end it";
    // A negative signalMs means the program ended before the signal was sent.
    ASSERT_GE(got.signalMs, 0) << "it ended by itself: " << got.err.toStdString();
    ASSERT_GE(got.signalMs, 0);
    std::printf("  ended %lld ms after SIGTERM\n", static_cast<long long>(got.ms - got.signalMs));
    EXPECT_LE(got.ms - got.signalMs, 1000);
    // Ending no sooner than kForcedEndMs minus 50 ms after SIGTERM shows that it went through the
    // forced end rather than returning from the blocked call by itself. The upper bound of 1000 ms
    // keeps that end prompt.
    EXPECT_GE(got.ms - got.signalMs, kForcedEndMs - 50) << "it was not stuck after all";
    EXPECT_EQ(got.signal, SIGTERM);
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
        << "the demo's temporary root was left behind";
}

}  // namespace
}  // namespace tl
