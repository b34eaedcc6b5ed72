// The supervisory listening window against virtual adapters served by ternlink-sim in its own
// process (so the figures are the listening program's alone): CPU time and voluntary context
// switches (wake-ups) during one 5000 ms window, silent and at 960 bytes a second, side by side
// with a plain blocking reader of the same port; the check's length with 1, 2 and 4 adapters; then
// a whole "All" run on the in-process demo adapters against its fixed waits. Prints figures; the
// budgets are at most 2 x the blocking reader's CPU at 960 bytes a second, at most 30 wake-ups in a
// silent window, one window (5000-5100 ms) whatever the number of adapters, and at most 1.03 times
// the fixed waits.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "bench/process_usage.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"

namespace {

class QuietPrompter : public tl::Prompter {
  public:
    tl::MsgAnswer MessageBox(const QString& text, const QString& title, tl::MsgIcon,
                             tl::MsgButtons) override {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
        return tl::MsgAnswer::Ok;
    }
    void ShowSerialConfigDialog() override {}
};

// ternlink-sim serving a scenario under a temporary root for as long as the object lives.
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
        if (!ready_)
            std::fprintf(stderr, "ternlink-sim did not start: %s\n",
                         process_.readAllStandardError().constData());
    }
    ~Sim() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) std::fprintf(stderr, "ternlink-sim did not end\n");
    }
    bool Ready() const { return ready_; }
    QString Root() const { return dir_.filePath("root"); }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    bool ready_ = false;
};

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
    QuietPrompter prompter;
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

// A plain blocking reader of the same port for the same 5000 ms: poll until bytes come or the
// time is up, read them, count them.
Usage BlockingReader(const QString& device, qint64* bytes) {
    *bytes = 0;
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("blocking reader: open");
        return {};
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    const Usage start = Now();
    QElapsedTimer wall;
    wall.start();
    char buffer[4096];
    for (qint64 left = 5000; left > 0; left = 5000 - wall.elapsed()) {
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
    QuietPrompter prompter;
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
        const Usage reader = BlockingReader(sim.Root() + "/dev/ttyUSB0", &bytes);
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
