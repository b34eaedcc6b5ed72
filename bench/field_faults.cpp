// Faults injected at random moments of the OBD section: the program (TernlinkDiagN2 --run obd,
// a process of its own) against virtual adapters served here, which lose the adapter on a random
// command (before or right after answering; coming back after a while or never), or send the
// program SIGTERM when the adapter hears a random command. Adapters answer the first, second or
// third copy of a command. Prints, over all runs: crashes, hangs, runs that gave a pass the
// adapter never answered for, and buses left isolated while the adapter was reachable; all must
// be 0. Also prints how often an unreachable isolated bus went unreported (must be 0 as well).
//
//   bench_field_faults [RUNS [SEED]]      default 220 runs, seed 19
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "core/timers.h"
#include "sim/demo_session.h"

namespace {

const char* const kLetters = "VRMX";

struct Tally {
    int runs = 0, losses = 0, ends = 0, cameBack = 0;
    int crashes = 0, hangs = 0, passAfterLoss = 0, isolatedWhileReachable = 0;
    int isolatedUnreported = 0, isolatedReported = 0;
    int notStarted = 0;
};

struct Injection {
    bool end = false;  // SIGTERM instead of a loss
    char letter = 'V';
    bool afterAnswer = false;
    int backAfterMs = -1;
    int answerCopy = 1;
    QString Describe() const {
        return QStringLiteral("%1 on %2%3, copy %4%5")
            .arg(end ? "SIGTERM" : "loss")
            .arg(QLatin1Char(letter))
            .arg(afterAnswer ? " after answering" : "")
            .arg(answerCopy)
            .arg(end || backAfterMs < 0 ? QString()
                                        : QStringLiteral(", back after %1 ms").arg(backAfterMs));
    }
};

// One run; updates the tally and says what went wrong, if anything.
void OneRun(const Injection& in, const QString& program, Tally& t) {
    tl::AdapterScenario a;
    a.com = 3;
    a.answerCopy = in.answerCopy;
    if (!in.end) {
        a.loseOn = in.letter;
        a.loseAfterAnswer = in.afterAnswer;
        a.backAfterMs = in.backAfterMs;
    }
    tl::Scenario scenario;
    scenario.adapters = {a};
    QString error;
    auto demo = tl::DemoSession::Start(scenario, &error);
    if (!demo) {
        std::fprintf(stderr, "demo: %s\n", qPrintable(error));
        return;
    }
    tl::VirtualAdapter* adapter = demo->Adapters().AdapterOnCom(3);
    QTemporaryDir data;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TERNLINK_RESPONSE_MS", "40");
    env.insert("TERNLINK_RESTORE_MS", "1500");
    p.setProcessEnvironment(env);
    bool signalled = false;
    if (in.end) {
        const QByteArray trigger = QByteArray("#TRNLK") + in.letter + '\r';
        QObject::connect(adapter, &tl::VirtualAdapter::CommandHeard, &p,
                         [&p, &signalled, trigger](const QByteArray& command) {
                             // Once: a second signal would mean "end at once".
                             if (signalled || command != trigger || p.processId() <= 0) return;
                             signalled = true;
                             ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
                         });
    }
    p.start(program,
            {"--run", "obd", "--tree", "--device-root", demo->Root(), "--data-dir", data.path()});
    ++t.runs;
    if (!p.waitForStarted(5000)) {
        std::fprintf(stderr, "cannot start %s: %s\n", qPrintable(program),
                     qPrintable(p.errorString()));
        ++t.notStarted;
        return;
    }
    const bool finished =
        tl::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 10, 30000);
    if (!finished) {
        ++t.hangs;
        std::printf("  hang: %s\n", qPrintable(in.Describe()));
        p.kill();
        p.waitForFinished(2000);
        return;
    }
    if (p.exitStatus() != QProcess::NormalExit) {
        ++t.crashes;
        std::printf("  crash: %s\n", qPrintable(in.Describe()));
        return;
    }
    // Let the adapter come back if it is due, so "reachable" is judged as the technician would.
    tl::WaitMs(50);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const tl::AdapterProtocol& proto = adapter->Protocol();
    t.losses += proto.Losses();
    t.ends += signalled ? 1 : 0;
    if (proto.Losses() > 0 && in.backAfterMs >= 0) ++t.cameBack;

    // A pass stands only on an answer the adapter gave.
    const bool lie =
        (out.contains("Pass - Isolating N2 Bus") && proto.Obeyed('R') == 0) ||
        (out.contains("Pass - Retrieving N2 Bus Voltages") && proto.Obeyed('M') == 0) ||
        out.contains(" 0.0000 Volts");
    if (lie) {
        ++t.passAfterLoss;
        std::printf("  pass without an answer: %s\n", qPrintable(in.Describe()));
    }
    if (proto.RelayIsolated()) {
        if (adapter->Present()) {
            ++t.isolatedWhileReachable;
            std::printf("  bus left isolated while reachable: %s\n", qPrintable(in.Describe()));
        } else if (err.contains("the N2 bus may still be isolated")) {
            ++t.isolatedReported;
        } else {
            ++t.isolatedUnreported;
            std::printf("  isolated bus not reported: %s\n", qPrintable(in.Describe()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? args[1].toInt() : 220;
    const quint32 seed = args.size() > 2 ? args[2].toUInt() : 19;
    const QString program = QCoreApplication::applicationDirPath() + "/TernlinkDiagN2";
    QRandomGenerator random(seed);
    Tally t;
    QElapsedTimer clock;
    clock.start();
    std::printf("field faults: %d runs, seed %u\n", runs, seed);
    for (int i = 0; i < runs; ++i) {
        Injection in;
        // Slightly more losses than ends; both well over 100 in the default run.
        in.end = random.bounded(100) < 45;
        in.letter = kLetters[random.bounded(4)];
        in.answerCopy = 1 + static_cast<int>(random.bounded(3));
        if (!in.end) {
            in.afterAnswer = random.bounded(2) == 1;
            in.backAfterMs =
                random.bounded(3) == 0 ? -1 : 50 + static_cast<int>(random.bounded(700));
        }
        OneRun(in, program, t);
        std::fflush(stdout);
    }
    std::printf("runs %d (losses %d, of which coming back %d; SIGTERMs %d) in %.1f s\n", t.runs,
                t.losses, t.cameBack, t.ends, clock.elapsed() / 1000.0);
    std::printf("crashes                             %d\n", t.crashes);
    std::printf("hangs                               %d\n", t.hangs);
    std::printf("runs with a pass after a loss       %d\n", t.passAfterLoss);
    std::printf("buses left isolated while reachable %d\n", t.isolatedWhileReachable);
    std::printf("isolated and unreachable: reported %d, unreported %d\n", t.isolatedReported,
                t.isolatedUnreported);
    if (t.notStarted) std::printf("runs that could not start the program %d\n", t.notStarted);
    const bool clean = t.notStarted + t.crashes + t.hangs + t.passAfterLoss +
                           t.isolatedWhileReachable + t.isolatedUnreported ==
                       0;
    return clean ? 0 : 1;
}
