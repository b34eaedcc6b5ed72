// Faults injected at random moments of the OBD section: the program (TernlinkDiagN2 --run obd,
// a process of its own) against virtual adapters served here, which lose the adapter on a random
// command (before or right after answering; coming back after a while or never), send the
// program SIGTERM when the adapter hears a random command, or kill it outright (SIGKILL) then and
// start a normal run after it. Adapters answer the first, second or third copy of a command, and
// answer late by a random delay around the end of the listening window. Prints, over all runs:
// crashes, hangs, runs that gave a pass the adapter never answered for, verdicts from a wrong
// answer (a version, voltage or relay state that is not the command's own), buses left isolated
// while the adapter was reachable, and buses a killed run left isolated that the following run did
// not put back; all must be 0. Also prints how often an unreachable isolated bus went unreported
// (must be 0 as well).
//
//   bench_field_faults [RUNS [SEED]]      default 330 runs, seed 19
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <array>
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
    int kills = 0, killedWhileIsolated = 0, isolatedAfterFollowing = 0, wrongVerdicts = 0;
    int lateAnswerRuns = 0;
};

// The adapter's own values: any other figure in the results came from a wrong answer.
constexpr std::array<float, 3> kVolts{3.25f, 2.5f, 0.25f};
const QByteArray kFirmware = "4.56";
constexpr int kWindowMs = 40;

struct Injection {
    bool end = false;   // SIGTERM instead of a loss
    bool kill = false;  // with end: SIGKILL, then a normal run
    char letter = 'V';
    int answerDelayMs = 0;
    bool afterAnswer = false;
    int backAfterMs = -1;
    int answerCopy = 1;
    QString Describe() const {
        return QStringLiteral("%1 on %2%3, copy %4%5, answers %6 ms late")
            .arg(end ? (kill ? "SIGKILL" : "SIGTERM") : "loss")
            .arg(QLatin1Char(letter))
            .arg(afterAnswer ? " after answering" : "")
            .arg(answerCopy)
            .arg(end || backAfterMs < 0 ? QString()
                                        : QStringLiteral(", back after %1 ms").arg(backAfterMs))
            .arg(answerDelayMs);
    }
};

// Whether the run's results hold a value that is not the adapter's own.
bool WrongVerdict(const QString& out) {
    static const QRegularExpression version(QStringLiteral("\tOBD Version: ([^\t]*)\t"));
    const QRegularExpressionMatch m = version.match(out);
    if (m.hasMatch() && m.captured(1) != QLatin1String(kFirmware) &&
        m.captured(1) != QLatin1String("Version Corrupted"))
        return true;
    return out.contains(QLatin1String("Pass - Retrieving N2 Bus Voltages")) &&
           !(out.contains(QLatin1String("N2 Pos =  3.2500 Volts")) &&
             out.contains(QLatin1String("N2 Neg  =  2.5000 Volts")) &&
             out.contains(QLatin1String("N2 Ref  =  0.2500 Volts")));
}

// One run; updates the tally and says what went wrong, if anything.
void OneRun(const Injection& in, const QString& program, Tally& t) {
    tl::AdapterScenario a;
    a.com = 3;
    a.answerCopy = in.answerCopy;
    a.voltages = kVolts;
    a.firmware = kFirmware;
    a.answerDelayMs = in.answerDelayMs;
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
    env.insert("TERNLINK_RESPONSE_MS", QString::number(kWindowMs));
    env.insert("TERNLINK_RESTORE_MS", "1500");
    p.setProcessEnvironment(env);
    bool signalled = false;
    if (in.end) {
        const QByteArray trigger = QByteArray("#TRNLK") + in.letter + '\r';
        QObject::connect(adapter, &tl::VirtualAdapter::CommandHeard, &p,
                         [&p, &signalled, trigger, kill = in.kill](const QByteArray& command) {
                             // Once: a second signal would mean "end at once".
                             if (signalled || command != trigger || p.processId() <= 0) return;
                             signalled = true;
                             ::kill(static_cast<pid_t>(p.processId()), kill ? SIGKILL : SIGTERM);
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
    const bool killed = in.kill && signalled;
    if (p.exitStatus() != QProcess::NormalExit && !killed) {
        ++t.crashes;
        std::printf("  crash: %s\n", qPrintable(in.Describe()));
        return;
    }
    if (in.answerDelayMs > 0) ++t.lateAnswerRuns;
    if (killed) {
        // Killed outright: nothing of it is judged. The next run, on the same adapter and with
        // the same state folder, must find the bus it left isolated and put it back on line.
        ++t.kills;
        tl::WaitMs(20);
        if (adapter->Protocol().RelayIsolated()) ++t.killedWhileIsolated;
        QProcess next;
        next.setProcessEnvironment(env);
        next.start(program, {"--run", "obd", "--tree", "--device-root", demo->Root(), "--data-dir",
                             data.path()});
        const bool done =
            next.waitForStarted(5000) &&
            tl::WaitUntil([&] { return next.state() == QProcess::NotRunning; }, 10, 30000);
        if (!done) {
            ++t.hangs;
            std::printf("  hang of the run after a kill: %s\n", qPrintable(in.Describe()));
            next.kill();
            next.waitForFinished(2000);
            return;
        }
        tl::WaitMs(20);
        if (next.exitStatus() != QProcess::NormalExit) ++t.crashes;
        const QString out = QString::fromUtf8(next.readAllStandardOutput());
        if (WrongVerdict(out)) {
            ++t.wrongVerdicts;
            std::printf("  wrong verdict after a kill: %s\n", qPrintable(in.Describe()));
        }
        if (adapter->Protocol().RelayIsolated()) {
            ++t.isolatedAfterFollowing;
            std::printf("  bus still isolated after the following run: %s\n",
                        qPrintable(in.Describe()));
        }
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
    if (WrongVerdict(out)) {
        ++t.wrongVerdicts;
        std::printf("  verdict from a wrong answer: %s\n", qPrintable(in.Describe()));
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
    const int runs = args.size() > 1 ? args[1].toInt() : 330;
    const quint32 seed = args.size() > 2 ? args[2].toUInt() : 19;
    const QString program = QCoreApplication::applicationDirPath() + "/TernlinkDiagN2";
    QRandomGenerator random(seed);
    Tally t;
    QElapsedTimer clock;
    clock.start();
    std::printf("field faults: %d runs, seed %u\n", runs, seed);
    for (int i = 0; i < runs; ++i) {
        Injection in;
        // Losses, ends and kills, each near a third of the runs.
        const int kind = static_cast<int>(random.bounded(100));
        in.end = kind < 66;
        in.kill = kind < 33;
        in.letter = kLetters[random.bounded(4)];
        in.answerCopy = 1 + static_cast<int>(random.bounded(3));
        // Half the runs answer late: anywhere from inside the window to well past its end.
        if (random.bounded(2) == 1)
            in.answerDelayMs = static_cast<int>(random.bounded(kWindowMs * 2 + 1));
        if (!in.end) {
            in.afterAnswer = random.bounded(2) == 1;
            in.backAfterMs =
                random.bounded(3) == 0 ? -1 : 50 + static_cast<int>(random.bounded(700));
        }
        OneRun(in, program, t);
        std::fflush(stdout);
    }
    std::printf(
        "runs %d (losses %d, of which coming back %d; SIGTERMs %d; SIGKILLs %d, %d of them with "
        "the bus isolated, each followed by a normal run; answering late %d) in %.1f s\n",
        t.runs, t.losses, t.cameBack, t.ends, t.kills, t.killedWhileIsolated, t.lateAnswerRuns,
        clock.elapsed() / 1000.0);
    std::printf("%-40s%d\n", "crashes", t.crashes);
    std::printf("%-40s%d\n", "hangs", t.hangs);
    std::printf("%-40s%d\n", "runs with a pass after a loss", t.passAfterLoss);
    std::printf("%-40s%d\n", "verdicts from a wrong answer", t.wrongVerdicts);
    std::printf("%-40s%d\n", "buses left isolated while reachable", t.isolatedWhileReachable);
    std::printf("%-40s%d\n", "buses isolated after the following run", t.isolatedAfterFollowing);
    std::printf("isolated and unreachable: reported %d, unreported %d\n", t.isolatedReported,
                t.isolatedUnreported);
    if (t.notStarted) std::printf("runs that could not start the program %d\n", t.notStarted);
    const bool clean = t.notStarted + t.crashes + t.hangs + t.passAfterLoss +
                           t.isolatedWhileReachable + t.isolatedUnreported + t.wrongVerdicts +
                           t.isolatedAfterFollowing ==
                       0;
    return clean ? 0 : 1;
}
