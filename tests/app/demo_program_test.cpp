// The real program with --demo: its window comes up on the virtual adapters, and ending it with
// SIGTERM leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/timers.h"
#include "support/signal_process.h"
#include "support/whole_run.h"

namespace tl {
namespace {

// Processes whose parent is pid, from /proc.
QList<qint64> Children(qint64 pid) {
    QList<qint64> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so count from its ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid) out << child;
    }
    return out;
}

// The program's own temporary folders (Qt may keep a runtime folder there as well).
QStringList DemoRoots(const QString& tmp) {
    return QDir(tmp).entryList({"TernlinkDiagN2-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

TEST(DemoProgram, WindowStartsOnTheVirtualAdaptersAndSigtermRemovesTheirRoot) {
    QTemporaryDir tmp;  // the program's temporary folder, so its demo root is easy to find
    QTemporaryDir data;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", tmp.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"),
            {"--demo", "--no-update-check", "--data-dir", data.path()});
    ASSERT_TRUE(p.waitForStarted());
    struct Reaper {
        QProcess& p;
        ~Reaper() {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished();
            }
        }
    } reaper{p};

    // The demo root holds the device nodes of the built-in adapters on COM1 and COM3.
    QString root;
    const bool present = WaitUntil(
        [&] {
            const QStringList dirs = DemoRoots(tmp.path());
            if (dirs.size() != 1) return false;
            root = tmp.path() + "/" + dirs.first();
            return QFile::exists(root + "/dev/ttyUSB0") && QFile::exists(root + "/dev/ttyUSB2");
        },
        20, 10000);
    ASSERT_TRUE(present) << QDir(tmp.path()).entryList().join(' ').toStdString();
    // Serial.ini in the data folder shows the window's start-up ran.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(data.path() + "/Serial.ini"); }, 20, 10000));
    WaitMs(500);  // the window is up and idle in its main loop
    const QList<qint64> children = Children(p.processId());

    test::SignalProcess(p, SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "SIGTERM must end the program, not kill it";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(root));
    EXPECT_TRUE(DemoRoots(tmp.path()).isEmpty());
    for (qint64 child : children)
        EXPECT_FALSE(QFile::exists("/proc/" + QString::number(child))) << "child " << child;
}

TEST(DemoProgram, SigtermStopsAHeadlessRunAtItsWaitAndTheRunDoesNotCountAsClean) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.Start(R"({"adapters":[{"com":1}]})"));
    QTemporaryDir data;
    QProcess p;
    p.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"),
            {"--run", "supervisory", "--device-root", sim.Root(), "--data-dir", data.path()});
    ASSERT_TRUE(p.waitForStarted());
    WaitMs(1000);  // start-up and the adapter check are done: the 5000 ms window runs
    QElapsedTimer clock;
    clock.start();
    test::SignalProcess(p, SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    sim.Stop();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("Test - Checking for Supervisory Controller(s)\n"))
        << out.toStdString();
    EXPECT_FALSE(out.contains("Supervisory Controller Not Found"));
    EXPECT_TRUE(p.readAllStandardError().contains("the run was stopped before its end"));
}

// A run on virtual adapters can never be handed over as a measurement: the tree and the report
// say so before the first section.
TEST(DemoProgram, DemoRunSaysItIsNoMeasurementInTreeLogAndReport) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString report = dir.filePath("report.txt");
    const test::ProgramResult r = test::RunProgram(
        {"--run", "all", "--demo", "--tree", "--report", report}, QString(), 200, 100);
    ASSERT_TRUE(r.finished);
    // The built-in demo holds an adapter without OBD, which is something to look at.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QString diff = test::CompareGolden("demo_all.txt", test::MaskDate(r.out));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    QFile saved(report);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    const qsizetype notice =
        text.indexOf("\r\nDemonstration on virtual adapters - not a measurement\r\n");
    ASSERT_GE(notice, 0) << text.toStdString();
    EXPECT_LT(notice, text.indexOf("Checking for attached Ternlink Devices"));
}

}  // namespace
}  // namespace tl
