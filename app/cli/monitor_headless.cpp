/*
 * Runs the bus monitor without a window. It sets up the engine as a headless run does, then lets
 * MonitorBus listen on the ports of --monitor while a one-minute tick prints running totals. When
 * listening ends it hands over the log, tree and files through HandOver, and prints a per-port
 * traffic table last. The BusMonitor lives on this function's stack, and the tick lambda holds it
 * by reference.
 */
#include "app/cli/monitor_headless.h"

#include <QDateTime>
#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/headless_runner.h"
#include "app/cli/memory_view.h"
#include "app/cli/stderr_prompter.h"
#include "app/engine/bus_monitor.h"
#include "app/engine/diag_engine.h"
#include "app/engine/report_file.h"
#include "app/engine/results_json.h"
#include "app/report/report_pdf.h"
#include "core/text_format.h"

namespace tl {

namespace {

// Flushes after every write so each line appears at once, even when standard output is a pipe.
void Out(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Whole milliseconds, rounded: 12.6 gives "13".
QString Ms(double v) {
    return QString::number(v, 'f', 0);
}

// Per port: a row per address, as the window's live table has it.
QString Table(const BusMonitor& monitor) {
    QString out;
    // Eight columns filled by arg in order; each positive field width pads on the left, so every
    // column is right-aligned to its header's width.
    const QString row = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n");
    for (const auto& p : monitor.Ports()) {
        const n2::BusStats& s = p->listener->Stats();
        out += QStringLiteral(
                   "COM%1: %2 frames, %3 checksum errors, %4 unrecognised bytes, "
                   "%5 line errors")
                   .arg(p->comPort)
                   .arg(s.frames)
                   .arg(s.checksumErrors)
                   .arg(s.unrecognisedBytes)
                   .arg(s.uartErrors);
        // The poll cycle is shown only when the stats have one above zero.
        if (s.PollCycleMs() > 0)
            out += QStringLiteral(", poll cycle %1 ms").arg(Ms(s.PollCycleMs()));
        if (s.secondController) out += QStringLiteral(", a second controller may be polling");
        out += QLatin1Char('\n');
        // A port that heard no addresses gets only its summary line, with no column header.
        if (s.addresses.empty()) continue;
        out += row.arg(QStringLiteral("address"), 7)
                   .arg(QStringLiteral("polls"), 7)
                   .arg(QStringLiteral("answers"), 7)
                   .arg(QStringLiteral("errors"), 12)
                   .arg(QStringLiteral("retries"), 7)
                   .arg(QStringLiteral("time-outs"), 9)
                   .arg(QStringLiteral("latency ms min/median/max"), 25)
                   .arg(QStringLiteral("last heard s"), 12);
        for (const auto& [address, a] : s.addresses) {
            QString errors = QString::number(a.naks);
            QStringList codes;
            // Each NAK code is listed once, whatever its count: three NAKs with two distinct codes
            // print as "3 (x,y)".
            for (const auto& [code, n] : a.nakCodes) codes << QString::fromLatin1(code);
            if (!codes.isEmpty()) errors += QStringLiteral(" (") + codes.join(',') + ')';
            // Minimum, median and maximum only when there are samples; otherwise a single "-".
            const QString latency = a.latency.Count()
                                        ? Ms(a.latency.MinMs()) + '/' + Ms(a.latency.MedianMs()) +
                                              '/' + Ms(a.latency.MaxMs())
                                        : QStringLiteral("-");
            out += row.arg(address, 7)
                       .arg(a.polls, 7)
                       .arg(a.acks, 7)
                       .arg(errors, 12)
                       .arg(a.retries, 7)
                       .arg(a.timeouts, 9)
                       .arg(latency, 25)
                       .arg(QString::number(double(a.lastHeardUs) / 1e6, 'f', 1), 12);
        }
    }
    return out;
}

}  // namespace

int RunMonitorHeadless(const CommandLine& cmd) {
    MemoryResultsView view;
    StderrPrompter prompter;
    DiagEngine engine(view, prompter);
    // Project fields and demo adapters are applied before StartUp, in the same order RunHeadless
    // uses.
    ApplyCommandLine(cmd, engine);
    engine.StartUp();

    BusMonitor monitor;
    // A line a minute, so a long monitor shows it is alive and what it hears.
    monitor.SetTick(
        [&monitor] {
            QStringList parts;
            for (const auto& p : monitor.Ports()) {
                const n2::BusStats& s = p->listener->Stats();
                parts << QStringLiteral("COM%1 %2 frames, %3 devices, %4 checksum errors")
                             .arg(p->comPort)
                             .arg(s.frames)
                             .arg(s.addresses.size())
                             .arg(s.checksumErrors);
            }
            // The 500 ms keeps a tick that fires slightly early from reading a minute short:
            // 59,600 ms elapsed gives 60,100 / 60,000 = 1 min.
            Out(QStringLiteral("Monitor %1 min: %2\n")
                    .arg((monitor.ElapsedMs() + 500) / 60000)
                    .arg(parts.join(QStringLiteral("; "))));
        },
        60000);
    // A durationMs of -1 leaves the listening running until a signal ends it.
    const DiagEngine::RunOutcome outcome =
        engine.MonitorBus(monitor, cmd.monitorPort, cmd.durationMs, cmd.captureFile);

    // The capture error comes from the monitor here, not from engine.captureError as in a --run.
    const int status = HandOver(cmd, view, engine, monitor.CaptureError());
    // The table after the log and tree, as the window shows it beside them.
    Out(Table(monitor));
    // NoAdapters is checked first, so 2 wins over 1; a failed write alone gives 1 through status.
    if (outcome == DiagEngine::RunOutcome::NoAdapters) return 2;
    if (view.Tree().NeedsAttention()) return 1;
    return status;
}

}  // namespace tl
