// The N2 decoder's costs, against ternlink-sim in its own process: the time from the listening
// window's start to the first valid poll on a bus whose controller polls every 350 ms (median of
// 20 windows; budget 0.4 s, the floor being one frame plus the wait for the next poll); the
// supervisory window on a full 9600-baud N2 bus with and without decoding, side by side (budget:
// at most 10 % more CPU, no extra wake-up); the bus monitor on that bus against a blocking
// reader of the same bytes (budget: at most 2 x its CPU, at most 10 wake-ups a second). Beside
// the side-by-side windows, the decoder alone on the same frames, warm and with cold caches: its
// cost without the machine's noise.
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/cli/memory_view.h"
#include "app/cli/stderr_prompter.h"
#include "app/engine/bus_monitor.h"
#include "app/engine/diag_engine.h"
#include "bench/process_usage.h"
#include "bench/sim_process.h"
#include "devices/cls_ternlink.h"
#include "devices/d2xx.h"
#include "n2/n2_decoder.h"
#include "settings/app_paths.h"

namespace {

// The simulator on one processor and this process on another, where there are two: the windows'
// CPU then varies less with what the simulator happens to do at the same moment.
void KeepApart(pid_t simulator) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 2 || simulator <= 0) return;
    cpu_set_t mine, its;
    CPU_ZERO(&mine);
    CPU_ZERO(&its);
    CPU_SET(0, &mine);
    CPU_SET(static_cast<int>(cpus - 1), &its);
    ::sched_setaffinity(0, sizeof mine, &mine);
    ::sched_setaffinity(simulator, sizeof its, &its);
}

// An engine over a simulator's adapters, found and counted, the simulator kept apart.
struct SimEngine {
    explicit SimEngine(const Sim& sim) : engine(view, prompter) {
        KeepApart(static_cast<pid_t>(sim.Pid()));
        tl::AppPaths::SetDeviceRoot(sim.Root());
        engine.StartUp();
        engine.CheckNumberOfTernlinkDevices();
    }
    tl::MemoryResultsView view;
    tl::StderrPrompter prompter;
    tl::DiagEngine engine;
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

Usage Total(const std::vector<Window>& windows) {
    Usage sum;
    for (const Window& w : windows) {
        sum.cpu += w.usage.cpu;
        sum.wakeups += w.usage.wakeups;
        sum.wallMs += w.usage.wallMs;
    }
    return sum;
}

void PrintEach(const std::vector<Window>& windows) {
    std::printf("    each window: CPU ms");
    for (const Window& w : windows) std::printf(" %.2f", w.usage.cpu * 1e3);
    std::printf(", wake-ups");
    for (const Window& w : windows) std::printf(" %ld", w.usage.wakeups);
    std::printf("\n");
}

// A window now and then wakes a few times more for the machine's own reasons; the median
// is what a window of that kind takes.
long MedianWakeups(const std::vector<Window>& windows) {
    std::vector<long> w;
    for (const Window& one : windows) w.push_back(one.usage.wakeups);
    std::sort(w.begin(), w.end());
    return w.empty() ? 0 : w[w.size() / 2];
}

double ThreadCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct Alone {
    double us = 0;     // CPU a window
    long wakeups = 0;  // over all windows
};

// The CPU the decoder takes for one 5000 ms window of kFullBus (its three devices polled in turn,
// each answering with its 64 digits at once, 960 bytes a second), fed in 96-byte chunks as a
// window takes them, one a wake. Cold: the caches are emptied before every chunk, as a wake
// 100 ms after the last finds them, and only the chunks are timed (the clock's own cost, under a
// microsecond a chunk, included).
Alone DecoderAlone(bool cold) {
    const QByteArray data = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    QByteArray line;
    while (line.size() < 6000)
        for (int address = 1; address <= 3; ++address)
            line += tl::n2::MakeRequest(address, "0A") + tl::n2::MakeAckData(data);
    std::vector<char> elsewhere(cold ? 64u << 20 : 0u);
    const int windows = cold ? 10 : 200;
    constexpr int kChunks = 50, kChunk = 96;
    quint64 frames = 0;
    double us = 0;
    const Usage start = Now();
    for (int w = 0; w < windows; ++w) {
        double began = ThreadCpuUs();
        tl::n2::Decoder decoder;
        const char* from = line.constData() + (w * 37) % 700;  // windows open mid-frame too
        for (int c = 0; c < kChunks; ++c) {
            if (cold) {
                for (size_t i = 0; i < elsewhere.size(); i += 64) ++elsewhere[i];
                began = ThreadCpuUs();
            }
            decoder.Feed(from + c * kChunk, kChunk, qint64(c) * 100000);
            if (cold) us += ThreadCpuUs() - began;
        }
        if (cold) began = ThreadCpuUs();
        decoder.Finish(qint64(kChunks) * 100000);
        const tl::n2::BusStats heard = decoder.Stats();  // the window hands out a copy
        frames += heard.frames;
        us += ThreadCpuUs() - began;
    }
    Alone r;
    r.us = frames > 0 ? us / windows : 0.0;
    r.wakeups = Now().wakeups - start.wakeups;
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

    {
        Sim sim(kEvery350);
        if (!sim.Ready()) return 1;
        SimEngine over(sim);
        tl::DiagEngine& engine = over.engine;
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
    SimEngine over(sim);
    tl::DiagEngine& engine = over.engine;
    // The two kinds of window take turns in the order plain, decoding, decoding, plain, so
    // neither always comes first. A single window's CPU is a few milliseconds, and two plain
    // windows differ by several per cent and a wake-up or two with the bus's phase: the
    // difference is the mean over the pairs, with its standard error. A first window, not
    // counted, lets the simulator's bus and this process settle.
    constexpr int kPairs = 10;
    std::printf(
        "A full 9600-baud N2 bus, side by side (%d windows of 5000 ms of each kind, in "
        "turns)\n",
        kPairs);
    ListeningWindow(engine, true);
    std::vector<Window> plain, decoded;
    for (int pair = 0; pair < kPairs; ++pair) {
        const bool decodeFirst = pair % 2 == 1;
        for (const bool decode : {decodeFirst, !decodeFirst})
            (decode ? decoded : plain).push_back(ListeningWindow(engine, decode));
    }
    const Usage plainSum = Total(plain), decodedSum = Total(decoded);
    Print("windows, counting only", plainSum);
    PrintEach(plain);
    Print("windows, counting and decoding", decodedSum);
    PrintEach(decoded);
    const double plainMean = plainSum.cpu / kPairs;
    double mean = 0, squares = 0;
    for (int i = 0; i < kPairs; ++i) mean += (decoded[i].usage.cpu - plain[i].usage.cpu) / kPairs;
    for (int i = 0; i < kPairs; ++i) {
        const double d = decoded[i].usage.cpu - plain[i].usage.cpu - mean;
        squares += d * d;
    }
    const double standardError = std::sqrt(squares / (kPairs - 1) / kPairs);
    std::printf(
        "    ... decoded %llu frames, %llu unrecognised bytes (last window); CPU %+.1f %% +- %.1f "
        "%% (two standard errors; budget +10 %%); wake-ups a window, median: %ld counting, %ld "
        "decoding (budget: no more)\n",
        static_cast<unsigned long long>(decoded.back().heard.frames),
        static_cast<unsigned long long>(decoded.back().heard.unrecognisedBytes),
        plainMean > 0 ? 100.0 * mean / plainMean : 0.0,
        plainMean > 0 ? 200.0 * standardError / plainMean : 0.0, MedianWakeups(plain),
        MedianWakeups(decoded));
    // What decoding itself costs, free of that noise: the same bus's frames through the decoder
    // alone, with warm caches and with caches emptied before every chunk. It makes no system
    // call, so it cannot add a wake-up.
    const Alone hot = DecoderAlone(false), cold = DecoderAlone(true);
    std::printf(
        "  decoder alone, 5000 ms of this bus in 100 ms chunks: %.0f us a window warm, %.0f us "
        "with cold caches = %.1f %% of a counting-only window's CPU; wake-ups %ld\n",
        hot.us, cold.us, plainMean > 0 ? 100.0 * cold.us / (plainMean * 1e6) : 0.0,
        hot.wakeups + cold.wakeups);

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
