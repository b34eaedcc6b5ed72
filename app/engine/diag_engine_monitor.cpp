// The bus monitor as a run: the adapter check, then listening only, then what each bus said, in
// the tree, the log and the results like any section.
#include <QFileInfo>

#include "app/engine/bus_monitor.h"
#include "app/engine/diag_engine.h"
#include "core/text_format.h"
#include "devices/cls_ternlink.h"
#include "devices/d2xx.h"

namespace tl {

namespace {

// Key of the monitor's tree node; every child key of the section is built from it.
const QString kSection = QStringLiteral("TESTMON");

// Rounds to the nearest second and switches to minutes at 120 s. For example, 119499 ms gives 119
// s, and 150400 ms gives 150 s, shown as "2 min 30 s".
QString Duration(qint64 ms) {
    const qint64 s = (ms + 500) / 1000;
    if (s < 120) return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
}

}  // namespace

// Runs StartOfRun and the presence check, then picks the adapters to listen to. which is "all" or
// a port number as text. It opens the monitor, runs it for durationMs, then reports each port and
// the capture, and ends with EndOfRun.
DiagEngine::RunOutcome DiagEngine::MonitorBus(BusMonitor& monitor, const QString& which,
                                              qint64 durationMs, const QString& capturePath) {
    StartOfRun();
    results_.sections.append(QStringLiteral("adapter_check"));
    // With no adapters the run returns here, before EndOfRun, with the outcome no_adapters.
    if (!AdapterPresenceCheck()) {
        results_.outcome = QStringLiteral("no_adapters");
        return RunOutcome::NoAdapters;
    }
    results_.sections.append(QStringLiteral("monitor"));
    const QString heading = QStringLiteral("Bus Monitor");
    view_.AddResultNode(QStringLiteral("APPL"), kSection, heading, QStringLiteral("info"));
    view_.AppendToRunLog(heading, true, false);
    view_.ExpandNode(kSection);
    view_.AddTextToStatusBar(QStringLiteral("Monitoring the N2 bus"), 1);

    QList<BusMonitor::Adapter> chosen;
    // A single device-list snapshot serves every adapter. IndexOf finds the adapter's device by
    // identity; a negative index leaves the tty name empty.
    const DeviceListSnapshot devices;
    for (int i = 1; i <= adapters_.Count(); ++i) {
        const clsTernlink* a = adapters_.Item(i);
        // An adapter with no valid COM port, below 1, has nothing to listen on and is left out.
        if (a->ComPort() < 1) continue;
        // which is compared with the port's decimal text, so "5" picks only the adapter on COM5.
        if (which != QLatin1String("all") && which != QString::number(a->ComPort())) continue;
        BusMonitor::Adapter m;
        m.index = i;
        m.comPort = a->ComPort();
        m.description = a->Description().trimmed();
        m.device = devices.IndexOf(*a);
        if (m.device >= 0)
            m.ttyName =
                QFileInfo(D2xxProvider().DeviceNode(static_cast<quint32>(m.device))).fileName();
        chosen << m;
    }
    // A warning is a red tree node plus a log line.
    auto warn = [&](const QString& key, const QString& text) {
        view_.AddResultNode(kSection, key, text, QStringLiteral("img_warning"));
        view_.SetNodeColour(key, kColourRed);
        view_.AppendToRunLog(QStringLiteral("...  ") + text, true, false);
    };
    QString error;
    // Both failures use the same NONE key; only one of them can happen in a run.
    if (chosen.isEmpty()) {
        warn(kSection + QStringLiteral("NONE"),
             which == QLatin1String("all")
                 ? QStringLiteral("Warning: No Ternlink Device with a COM port to listen to")
                 : QStringLiteral("Warning: COM ") + Padded(which.toShort()) +
                       QStringLiteral(" - No Ternlink Device"));
    } else if (!monitor.Open(chosen, capturePath, &error)) {
        warn(kSection + QStringLiteral("NONE"), QStringLiteral("Warning: ") + error);
    } else {
        // Before listening, one log line per opened port gives the timestamp accuracy, plus the
        // driver latency timer when it is known (not negative).
        for (const auto& p : monitor.Ports()) {
            QString head = QStringLiteral("...  Listening only on COM") + Padded(p->comPort) +
                           QStringLiteral(": timestamps ") + monitor.AccuracyText();
            if (p->latencyNow >= 0)
                head += QStringLiteral(", driver latency timer %1 ms").arg(p->latencyNow);
            view_.AppendToRunLog(head, true, false);
        }
        // Run blocks until the duration ends or the monitor is asked to stop; the reports below
        // follow it.
        monitor.Run(durationMs);
        for (const auto& p : monitor.Ports()) {
            // The per-port key uses the adapter's index from the collection, set when the adapter
            // was chosen.
            const QString key = kSection + QString::number(p->index);
            const QString port = Padded(p->comPort);
            const n2::BusStats& s = p->listener->Stats();
            const QString caption = QStringLiteral("COM") + port +
                                    QStringLiteral(" - Listened for ") +
                                    Duration(monitor.ElapsedMs()) + QStringLiteral(": ") +
                                    QString::number(s.frames) + QStringLiteral(" N2 frames");
            view_.AddResultNode(
                kSection, key, caption,
                p->failed ? QStringLiteral("img_alert") : QStringLiteral("img_info"));
            if (p->failed) view_.SetNodeColour(key, kColourRed);
            view_.AppendToRunLog(QStringLiteral("...  ") + caption, true, false);
            QStringList lines = n2::SummaryLines(s, QString::number(p->comPort));
            // An empty summary still gives one line under the port.
            if (lines.isEmpty()) lines << QStringLiteral("Nothing heard");
            if (p->failed) lines << QStringLiteral("The adapter was lost while listening");
            for (int k = 0; k < lines.size(); ++k) {
                view_.AddResultNode(key, key + QStringLiteral("N2L") + QString::number(k + 1),
                                    lines.at(k), QStringLiteral("img_info"));
                view_.AppendToRunLog(QStringLiteral("...     ") + lines.at(k), true, false);
            }
            view_.ExpandNode(key);
            // The bus statistics go on the results adapter with that index, when one exists.
            if (AdapterResult* r = results_.Adapter(p->index)) r->n2Monitor = n2::StatsToJson(s);
        }
        // The capture is reported only when a path was given; an error text replaces the packet
        // count.
        if (!capturePath.isEmpty()) {
            const QString text = monitor.CaptureError().isEmpty()
                                     ? QStringLiteral("Capture: %1 (%2 packets)")
                                           .arg(capturePath)
                                           .arg(monitor.CapturePackets())
                                     : QStringLiteral("Capture failed: ") + monitor.CaptureError();
            view_.AddResultNode(kSection, kSection + QStringLiteral("CAPTURE"), text,
                                QStringLiteral("img_info"));
            view_.AppendToRunLog(QStringLiteral("...  ") + text, true, false);
        }
    }
    view_.AppendToRunLog(QString(), true, false);
    // The monitor ends at its duration or when asked to: either way it ran to its end.
    results_.outcome = QStringLiteral("completed");
    // The outcome is recorded as completed whether or not any port was opened, since the warnings
    // above are findings of the run.
    EndOfRun();
    return RunOutcome::Completed;
}

}  // namespace tl
