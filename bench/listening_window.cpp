// The supervisory listening window against virtual adapters served by ternlink-sim in its own
// process (so the figures are the listening program's alone): CPU time and voluntary context
// switches (wake-ups) during one 5000 ms window, silent and at 960 bytes a second, side by side
// with a plain blocking reader of the same port; the check's length with 1, 2 and 4 adapters; then
// a whole "All" run on the in-process demo adapters against its fixed waits. Prints figures; the
// budgets are at most 2 x the blocking reader's CPU at 960 bytes a second, at most 30 wake-ups in a
// silent window, one window (5000-5100 ms) whatever the number of adapters, and at most 1.03 times
// the fixed waits.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/cli/memory_view.h"
#include "app/cli/stderr_prompter.h"
#include "app/engine/diag_engine.h"
#include "bench/process_usage.h"
#include "bench/sim_process.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"

namespace {

QString Adapters(int count, int busBytesPerSecond) {
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral(R"({"com":%1,"bus_bytes_per_second":%2})")
                    .arg(i)
                    .arg(busBytesPerSecond);
    return QStringLiteral(R"({"adapters":[%1]})").arg(list.join(','));
}

// The program's listening: the supervisory window over the first `count` adapters.
struct Listened {
    Usage usage;
    QList<tl::DiagEngine::BusTraffic> found;
};
Listened ProgramWindow(const QString& root, int count) {
    tl::AppPaths::SetDeviceRoot(root);
    tl::MemoryResultsView view;
    tl::StderrPrompter prompter;
    tl::DiagEngine engine(view, prompter);
    engine.StartUp();
    if (engine.CheckNumberOfTernlinkDevices() < count) {
        std::fprintf(stderr, "fewer adapters than %d found\n", count);
        return {};
    }
    QList<qint16> adapters;
    for (int i = 1; i <= count; ++i) adapters << static_cast<qint16>(i);
    const Usage start = Now();
    QElapsedTimer wall;
    wall.start();
    Listened r;
    r.found = engine.ListenForSupervisoryControllers(adapters);
    r.usage = Since(start, wall);
    return r;
}

void Print(const char* what, const Usage& u) {
    std::printf("  %-34s %5lld ms  CPU %.4f s (%.3f %% of one core)  wake-ups %4ld\n", what,
                static_cast<long long>(u.wallMs), u.cpu,
                u.wallMs > 0 ? 100.0 * u.cpu / (u.wallMs / 1000.0) : 0.0, u.wakeups);
}

// One "All" run on the built-in demo adapters with the given windows: its length in ms and the
// commands the adapters received.
struct AllRunResult {
    qint64 ms = -1;
    int commands = 0;
};
AllRunResult AllRun(int listenMs, int responseMs) {
    QString error;
    const auto demo = tl::DemoSession::Start(tl::Scenario::Demo(), &error);
    if (!demo) {
        std::fprintf(stderr, "demo: %s\n", qPrintable(error));
        return {};
    }
    tl::MemoryResultsView view;
    tl::StderrPrompter prompter;
    tl::DiagEngine engine(view, prompter);
    engine.StartUp();
    engine.listeningWindowMs = listenMs;
    engine.Serial().SetResponseWaitTime(responseMs);
    QElapsedTimer wall;
    wall.start();
    engine.TernlinkTestAll(100);
    AllRunResult r{wall.elapsed(), 0};
    for (const QJsonValue& a : demo->Adapters().Transcript()["adapters"].toArray())
        r.commands += static_cast<int>(a["commands"].toArray().size());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    tl::AppPaths::SetDataDir(data.path());
    const QString root = tl::AppPaths::DeviceRoot();

    std::printf("One 5000 ms listening window, side by side with a blocking reader of the port\n");
    for (const int rate : {0, 960}) {
        Sim sim(Adapters(1, rate));
        if (!sim.Ready()) return 1;
        const Listened program = ProgramWindow(sim.Root(), 1);
        qint64 bytes = 0;
        const Usage reader = BlockingReader(sim.Root() + "/dev/ttyUSB0", 5000, &bytes);
        std::printf(" bus at %d bytes/s:\n", rate);
        Print("program", program.usage);
        std::printf(
            "    ... controller %s\n",
            program.found.value(0) == tl::DiagEngine::BusTraffic::Found ? "found" : "not found");
        Print("plain blocking reader", reader);
        std::printf(
            "    ... reader received %lld bytes; program/reader CPU %.2f (budget at 960 "
            "bytes/s: 2.00); silent-window wake-ups budget 30\n",
            static_cast<long long>(bytes), reader.cpu > 0 ? program.usage.cpu / reader.cpu : 0.0);
    }

    std::printf("The supervisory check with several adapters (one window, budget 5000-5100 ms)\n");
    for (const int count : {1, 2, 4}) {
        Sim sim(Adapters(count, 0));
        if (!sim.Ready()) return 1;
        const Listened program = ProgramWindow(sim.Root(), count);
        std::printf("  %d adapter(s): %lld ms, CPU %.4f s, wake-ups %ld\n", count,
                    static_cast<long long>(program.usage.wallMs), program.usage.cpu,
                    program.usage.wakeups);
    }
    tl::AppPaths::SetDeviceRoot(root);

    // The listening and response windows are the run's scalable fixed waits W: halving them
    // gives T1 - T2 = W / 2. Every command sent also waits 7 ms with RTS raised, 5 ms after the
    // transmission and 7 ms with RTS dropped: R = 19 ms per command the adapters received.
    const AllRunResult t1 = AllRun(5000, 400);
    const AllRunResult t2 = AllRun(2500, 200);
    const qint64 w = 2 * (t1.ms - t2.ms);
    const qint64 r = 19LL * t1.commands;
    std::printf(
        "\"All\" run on the demo adapters: %lld ms; its listening and response windows %lld ms, "
        "line waits %lld ms (%d commands); ratio %.3f (budget 1.03)\n",
        static_cast<long long>(t1.ms), static_cast<long long>(w), static_cast<long long>(r),
        t1.commands, double(t1.ms) / double(w + r));
    return 0;
}
