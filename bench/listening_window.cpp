// The supervisory listening window against a virtual adapter: how long one window really lasts
// and how much CPU the listening process uses meanwhile; then a whole "All" run on the in-process
// demo adapters against its fixed waits. Prints figures; the budgets
// are 5000-5030 ms, at most 2 % of one core, and at most 1.03 times the fixed waits.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class QuietPrompter : public tl::Prompter {
  public:
    tl::MsgAnswer MessageBox(const QString& text, const QString& title, tl::MsgIcon,
                             tl::MsgButtons) override {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
        return tl::MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
};

std::unique_ptr<tl::DemoSession> Demo(const tl::Scenario& scenario) {
    QString error;
    auto demo = tl::DemoSession::Start(scenario, &error);
    if (!demo) std::fprintf(stderr, "demo: %s\n", qPrintable(error));
    return demo;
}

// The adapter is served by ternlink-sim in its own process, so the CPU figure is the listening
// program's alone and not the traffic generator's.
void OneWindow(const char* what, int busBytesPerSecond) {
    QTemporaryDir dir;
    QFile scenario(dir.filePath("scenario.json"));
    if (!scenario.open(QIODevice::WriteOnly)) return;
    scenario.write(QStringLiteral(R"({"adapters":[{"com":1,"bus_bytes_per_second":%1}]})")
                       .arg(busBytesPerSecond)
                       .toUtf8());
    scenario.close();
    QProcess sim;
    struct Ender {
        QProcess& p;
        ~Ender() {
            p.terminate();
            if (!p.waitForFinished(10000)) std::fprintf(stderr, "ternlink-sim did not end\n");
        }
    } ender{sim};
    sim.start(QCoreApplication::applicationDirPath() + "/ternlink-sim",
              {"--root", dir.filePath("root"), "--scenario", scenario.fileName()});
    while (!sim.canReadLine())
        if (!sim.waitForReadyRead(10000)) break;
    if (!sim.readLine().startsWith("ready")) {
        std::fprintf(stderr, "ternlink-sim did not start: %s\n",
                     sim.readAllStandardError().constData());
        return;
    }
    tl::AppPaths::SetDeviceRoot(dir.filePath("root"));
    tl::MemoryResultsView view;
    QuietPrompter prompter;
    tl::DiagEngine engine(view, prompter);
    engine.StartUp();
    if (engine.CheckNumberOfTernlinkDevices() < 1) {
        std::fprintf(stderr, "no adapter found\n");
        return;
    }
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const bool found = engine.CheckForSupervisoryController(1);
    const qint64 took = wall.elapsed();
    const double cpu = CpuSeconds() - cpu0;
    std::printf(
        "listening window, %-22s lasted %5lld ms (budget 5000-5030), CPU %.3f s = %.2f %% "
        "of one core (budget 2 %%), controller %s\n",
        what, static_cast<long long>(took), cpu, 100.0 * cpu / (took / 1000.0),
        found ? "found" : "not found");
}

// One "All" run on the built-in demo adapters with the given windows; its length in ms.
qint64 AllRun(int listenMs, int responseMs) {
    const auto demo = Demo(tl::Scenario::Demo());
    if (!demo) return -1;
    tl::MemoryResultsView view;
    QuietPrompter prompter;
    tl::DiagEngine engine(view, prompter);
    engine.StartUp();
    engine.listeningWindowMs = listenMs;
    engine.Serial().SetResponseWaitTime(responseMs);
    QElapsedTimer wall;
    wall.start();
    engine.TernlinkTestAll(100);
    return wall.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    tl::AppPaths::SetDataDir(data.path());

    const QString root = tl::AppPaths::DeviceRoot();
    OneWindow("silent bus:", 0);
    OneWindow("bus at 960 bytes/s:", 960);
    tl::AppPaths::SetDeviceRoot(root);

    // The listening and response windows are the run's scalable fixed waits W; the 7 ms and 5 ms
    // line waits R and the program's own work O are not. Halving the windows gives
    // T1 - T2 = W / 2, so T1 / W is an upper bound of T1 / (W + R), the ratio the budget limits.
    const qint64 t1 = AllRun(5000, 400);
    const qint64 t2 = AllRun(2500, 200);
    const qint64 w = 2 * (t1 - t2);
    std::printf(
        "\"All\" run on the demo adapters: %lld ms; its listening and response windows "
        "%lld ms; ratio at most %.3f (budget 1.03)\n",
        static_cast<long long>(t1), static_cast<long long>(w), double(t1) / double(w));
    return 0;
}
