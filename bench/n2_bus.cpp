// The N2 decoder's costs, against ternlink-sim in its own process: the time from the listening
// window's start to the first valid poll on a bus whose controller polls every 350 ms (median of
// 20 windows; budget 0.4 s, the floor being one frame plus the wait for the next poll); the
// supervisory window on a full 9600-baud N2 bus with and without decoding, side by side (budget:
// at most 10 % more CPU, no extra wake-up); the bus monitor on that bus against a blocking
// reader of the same bytes (budget: at most 2 x its CPU, at most 10 wake-ups a second).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "app/cli/memory_view.h"
#include "app/engine/bus_monitor.h"
#include "app/engine/diag_engine.h"
#include "bench/process_usage.h"
#include "devices/cls_ternlink.h"
#include "devices/d2xx.h"
#include "settings/app_paths.h"

namespace {

class QuietPrompter : public tl::Prompter {
  public:
    tl::MsgAnswer MessageBox(const QString&, const QString&, tl::MsgIcon, tl::MsgButtons) override {
        return tl::MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
};

class Sim {
  public:
    explicit Sim(const QString& scenarioJson) {
        QFile scenario(dir_.filePath("scenario.json"));
        if (!scenario.open(QIODevice::WriteOnly)) return;
        scenario.write(scenarioJson.toUtf8());
        scenario.close();
        process_.start(QCoreApplication::applicationDirPath() + "/ternlink-sim",
                       {"--root", Root(), "--scenario", scenario.fileName()});
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000)) break;
        ready_ = process_.readLine().startsWith("ready");
    }
    ~Sim() {
        process_.terminate();
        process_.waitForFinished(10000);
    }
    bool Ready() const { return ready_; }
    QString Root() const { return dir_.filePath("root"); }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    bool ready_ = false;
};

// A controller polling one device every 350 ms: the request (8 characters), a 20 ms answer,
// then a pause.
const char* kEvery350 = R"({"adapters":[{"com":1,"n2_bus":{"poll":[1],"poll_delay_ms":320,
    "devices":{"1":{"answer":"ack","delay_ms":20}}}}]})";
// The line full: devices answering at once with long data, no pause between polls.
const char* kFullBus = R"({"adapters":[{"com":1,"n2_bus":{"poll":[1,2,3],"poll_delay_ms":0,
    "devices":{"1":{"answer":"ack_data","delay_ms":0,"data":"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"},
               "2":{"answer":"ack_data","delay_ms":0,"data":"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"},
               "3":{"answer":"ack_data","delay_ms":0,"data":"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"}}}}]})";

struct Window {
    Usage usage;
    tl::n2::BusStats heard;
};

Window ListeningWindow(tl::DiagEngine& engine, bool decode) {
    engine.decodeBusTraffic = decode;
    QList<tl::n2::BusStats> heard;
    const Usage start = Now();
    QElapsedTimer wall;
    wall.start();
    engine.ListenForSupervisoryControllers({1}, &heard);
    Window w;
    w.usage = Since(start, wall);
    w.heard = heard.value(0);
    return w;
}

Usage BlockingReader(const QString& device, qint64 ms, qint64* bytes) {
    *bytes = 0;
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    const Usage start = Now();
    QElapsedTimer wall;
    wall.start();
    char buffer[4096];
    for (qint64 left = ms; left > 0; left = ms - wall.elapsed()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        *bytes += n;
    }
    const Usage r = Since(start, wall);
    ::close(fd);
    return r;
}

void Print(const char* what, const Usage& u) {
    std::printf("  %-30s %5lld ms  CPU %.4f s  wake-ups %4ld (%.1f a second)\n", what,
                static_cast<long long>(u.wallMs), u.cpu, u.wakeups,
                u.wallMs > 0 ? u.wakeups * 1000.0 / u.wallMs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    tl::AppPaths::SetDataDir(data.path());
    QuietPrompter prompter;

    {
        Sim sim(kEvery350);
        if (!sim.Ready()) return 1;
        tl::AppPaths::SetDeviceRoot(sim.Root());
        tl::MemoryResultsView view;
        tl::DiagEngine engine(view, prompter);
        engine.StartUp();
        engine.CheckNumberOfTernlinkDevices();
        // The first poll is what matters here; a shorter window than the check's 5000 ms keeps
        // twenty of them short. Each starts at another phase of the controller's cycle.
        engine.listeningWindowMs = 900;
        std::vector<double> firsts;
        for (int i = 0; i < 20; ++i) {
            const Window w = ListeningWindow(engine, true);
            firsts.push_back(w.heard.firstPollUs >= 0 ? w.heard.firstPollUs / 1e6 : 99.0);
            tl::WaitMs(37 * (i % 7));
        }
        std::sort(firsts.begin(), firsts.end());
        std::printf(
            "First valid poll after the window's start, controller polling every 350 ms: "
            "median %.3f s, min %.3f s, max %.3f s (budget: median 0.4 s; floor one frame "
            "plus the wait for the next poll)\n",
            (firsts[9] + firsts[10]) / 2, firsts.front(), firsts.back());
    }

    Sim sim(kFullBus);
    if (!sim.Ready()) return 1;
    tl::AppPaths::SetDeviceRoot(sim.Root());
    tl::MemoryResultsView view;
    tl::DiagEngine engine(view, prompter);
    engine.StartUp();
    engine.CheckNumberOfTernlinkDevices();
    // The two kinds of window take turns, three of each, and are added up: a single window's CPU
    // is a few milliseconds, too little to tell a difference from the machine's own noise.
    constexpr int kRounds = 3;
    std::printf("A full 9600-baud N2 bus, side by side (%d windows of 5000 ms each, in turns)\n",
                kRounds);
    Window plain, decoded;
    for (int round = 0; round < kRounds; ++round) {
        const Window p = ListeningWindow(engine, false);
        const Window d = ListeningWindow(engine, true);
        plain.usage.cpu += p.usage.cpu;
        plain.usage.wakeups += p.usage.wakeups;
        plain.usage.wallMs += p.usage.wallMs;
        decoded.usage.cpu += d.usage.cpu;
        decoded.usage.wakeups += d.usage.wakeups;
        decoded.usage.wallMs += d.usage.wallMs;
        decoded.heard = d.heard;
    }
    Print("windows, counting only", plain.usage);
    Print("windows, counting and decoding", decoded.usage);
    std::printf(
        "    ... decoded %llu frames, %llu unrecognised bytes (last window); CPU %+.1f %% (budget "
        "+10 %%), wake-ups %+ld (budget 0)\n",
        static_cast<unsigned long long>(decoded.heard.frames),
        static_cast<unsigned long long>(decoded.heard.unrecognisedBytes),
        plain.usage.cpu > 0 ? 100.0 * (decoded.usage.cpu / plain.usage.cpu - 1.0) : 0.0,
        decoded.usage.wakeups - plain.usage.wakeups);

    tl::BusMonitor monitor;
    const tl::DeviceListSnapshot devices;
    tl::BusMonitor::Adapter a;
    a.index = 1;
    a.comPort = 1;
    a.device = devices.IndexOf(*engine.Adapters().Item(1));
    QString error;
    if (!monitor.Open({a}, QString(), &error)) {
        std::fprintf(stderr, "monitor: %s\n", qPrintable(error));
        return 1;
    }
    Usage start = Now();
    QElapsedTimer wall;
    wall.start();
    monitor.Run(5000);
    const Usage monitored = Since(start, wall);
    qint64 bytes = 0;
    const Usage reader = BlockingReader(sim.Root() + "/dev/ttyUSB0", 5000, &bytes);
    Print("bus monitor", monitored);
    Print("plain blocking reader", reader);
    std::printf(
        "    ... monitor heard %llu bytes, reader %lld; monitor/reader CPU %.2f (budget "
        "2.00); monitor wake-ups %.1f a second (budget 10)\n",
        static_cast<unsigned long long>(monitor.Ports()[0]->bytes), static_cast<long long>(bytes),
        reader.cpu > 0 ? monitored.cpu / reader.cpu : 0.0,
        monitored.wakeups * 1000.0 / std::max<qint64>(monitored.wallMs, 1));
    return 0;
}
