// The diagnostic run: the adapter check and the sections the test selector asks for.
#include <QElapsedTimer>
#include <QtMath>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/engine/adapter_commands.h"
#include "app/engine/diag_engine.h"
#include "app/engine/n2_listener.h"
#include "core/text_format.h"
#include "devices/cls_ftdi.h"
#include "devices/cls_ternlink.h"
#include "devices/d2xx.h"
#include "devices/d2xx_driver.h"
#include "devices/isolation_journal.h"
#include "devices/setup_check.h"
#include "obd/cls_n2_voltages.h"
#include "obd/cls_obd_data.h"
#include "serial/c_serial_com_v2.h"
#include "tty/com_ports.h"

namespace tl {

namespace {

const QString kRoot = QStringLiteral("APPL");

QString Num(int i) {
    return QString::number(i);
}

// " ##0.0000": a leading blank, at least one digit, four decimals, the sign before the digits.
QString F4(float v) {
    return QLatin1Char(' ') + FormatFixed(double(v), 4);
}
// "#0.000"
QString F3(float v) {
    return FormatFixed(double(v), 3);
}

// How one node of a section shows: its picture, its colour (none keeps the tree's default),
// whether it opens, and the prefix its caption goes to the run log behind (none: not logged).
struct NodeStyle {
    QString image;
    std::optional<quint32> colour;
    bool expand = false;
    std::optional<QString> logPrefix;
};

void AddNode(ResultsView& view, const QString& parent, const QString& key, const QString& text,
             const NodeStyle& style) {
    view.AddResultNode(parent, key, text, style.image);
    if (style.colour) view.SetNodeColour(key, *style.colour);
    if (style.expand) view.ExpandNode(key);
    if (style.logPrefix) view.AppendToRunLog(*style.logPrefix + text, true, false);
}

// The kinds of node the OBD section shows.
const QString kLogged = QStringLiteral("...  ");
NodeStyle PassStep() {
    return {QStringLiteral("img_checkmark"), kColourGreen, true, std::nullopt};
}
NodeStyle FailStep(bool logged = false) {
    return {QStringLiteral("img_alert"), kColourRed, true,
            logged ? std::optional<QString>(kLogged) : std::nullopt};
}
// An adapter's heading in the OBD section; a warning heading is a finding, so it is logged.
NodeStyle AdapterHeading(const QString& image, std::optional<quint32> colour, bool expand,
                         bool logged = false) {
    return {image, colour, expand, logged ? std::optional<QString>(kLogged) : std::nullopt};
}
NodeStyle Information() {
    return {QStringLiteral("img_info"), std::nullopt, true, kLogged};
}
NodeStyle Reading(quint32 colour) {
    return {QStringLiteral("img_info"), colour, false, QStringLiteral("...  ->")};
}
NodeStyle Verdict(const QString& image, quint32 colour) {
    return {image, colour, false, kLogged};
}
NodeStyle PossibleFault() {
    return {QString(), kColourBlue, false, QStringLiteral("...  ->")};
}

// The relay at the end, as the results record it, after the bus was to be put back on line.
QString RelayAfter(bool restored) {
    return restored ? QStringLiteral("connected") : QStringLiteral("unknown");
}

}  // namespace

DiagEngine::RunOutcome DiagEngine::TernlinkTestAll(qint16 testSelector) {
    // No box and no dialog in the middle of a run: a port that fails is a finding of the run.
    struct QuietSerial {
        cSerialComV2& serial;
        bool was;
        explicit QuietSerial(cSerialComV2& s) : serial(s), was(s.Quiet()) { serial.SetQuiet(true); }
        ~QuietSerial() { serial.SetQuiet(was); }
    } quiet(*serial_);
    StartOfRun();
    auto section = [this](const char* name) { results_.sections.append(QLatin1String(name)); };
    section("adapter_check");
    if (!AdapterPresenceCheck()) {
        results_.outcome = QStringLiteral("no_adapters");
        return RunOutcome::NoAdapters;
    }
    // Before anything listens to a bus: one an earlier run left isolated is put back on line.
    HealLeftIsolation();
    if (testSelector == 1 || testSelector == 100) {
        section("hvacpro");
        HVACProPortCheck();
    }
    if (!AbortRequested() && (testSelector == 2 || testSelector == 100)) {
        section("supervisory");
        SupervisoryControllerCheck();
    }
    if (!AbortRequested() && testSelector == 4) {
        section("driver");
        TickleStep();
    }
    if (!AbortRequested() && (testSelector == 3 || testSelector == 100)) {
        section("obd");
        OBDSection();
    }
    if (!AbortRequested() && earlierResults) ComparisonSection(*earlierResults);
    if (AbortRequested()) {
        results_.outcome = QStringLiteral("aborted");
        return RunOutcome::Aborted;
    }
    results_.outcome = QStringLiteral("completed");
    EndOfRun();
    return RunOutcome::Completed;
}

DiagEngine::RunOutcome DiagEngine::RunFromMenu(qint16 testSelector) {
    view_.SetTestMenuEnabled(false);
    const RunOutcome outcome = TernlinkTestAll(testSelector);
    view_.SetTestMenuEnabled(true);
    return outcome;
}

DiagEngine::RunOutcome DiagEngine::mnuTicklePort_Click() {
    prompter_.MessageBox(
        QStringLiteral("This Test will check the Ternlink Driver with your Computer\r\n\r\n"
                       "Ensure that you have disconnected the Ternlink device from the N2 and/or "
                       "RS-232 ports\r\n\r\n"
                       "The Transmit (Red) Light on Ternlink device located on the side of the "
                       "device between the N2 and RS-232 connectors\r\n"
                       "should light up during the test if the driver is installed correctly"),
        QStringLiteral("Ternlink Driver Test"), MsgIcon::Information, MsgButtons::Ok);
    return RunFromMenu(4);
}

// --- Adapter presence check ----------------------------------------------------------------

bool DiagEngine::AdapterPresenceCheck() {
    const QString heading = QStringLiteral("Checking for attached Ternlink Devices");
    view_.AddTextToStatusBar(heading, 1);
    view_.AppendToRunLog(heading, true, false);
    if (CheckNumberOfTernlinkDevices() < 1) {
        const QString text =
            QStringLiteral("This Program can only be used with Ternlink Interfaces");
        view_.AddResultNode(kRoot, QStringLiteral("OBD--"),
                            QStringLiteral("No Ternlink Devices Found"),
                            QStringLiteral("img_warning"));
        const QStringList findings =
            ShowSetupFindings(QStringLiteral("OBD--"), QStringLiteral("OBD--SETUP"));
        view_.ExpandNode(QStringLiteral("OBD--"));
        prompter_.MessageBox(text, QStringLiteral("No Ternlink Devices Found"),
                             MsgIcon::Information, MsgButtons::Ok);
        view_.AppendToRunLog(QStringLiteral("...") + text, true, false);
        // Why, as the tree shows it: the report handed over says it too.
        for (const QString& finding : findings)
            view_.AppendToRunLog(QStringLiteral("...  ->") + OneLine(finding), true, false);
        view_.SetDriverTestEnabled(false);
        view_.AddTextToStatusBar(QString(), 1);
        return false;
    }
    const int n = adapters_.Count();
    const QString found =
        QStringLiteral("Found ") + Padded(n) + QStringLiteral(" - Ternlink Devices");
    view_.AddResultNode(kRoot, QStringLiteral("OBD--"), found, QStringLiteral("img_n2analyze"));
    view_.AppendToRunLog(QStringLiteral("...") + found, true, false);
    for (int i = 1; i <= n; ++i) {
        const clsTernlink* a = adapters_.Item(i);
        const QString caption =
            QStringLiteral("COM") + Padded(a->ComPort()) + QStringLiteral(" - ") + a->Description();
        view_.AddResultNode(QStringLiteral("OBD--"), QStringLiteral("OBD--") + Num(i), caption,
                            QStringLiteral("img_info"));
        AdapterResult r;
        r.index = i;
        r.comPort = a->ComPort();
        const auto hex4 = [](quint32 v) {
            return QStringLiteral("%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
        };
        r.vendorId = hex4(quint32(a->DeviceID()) >> 16);
        r.productId = hex4(quint32(a->DeviceID()));
        r.serial = a->SerialNumber();
        // The device's text without the blanks its fixed-width field is padded with.
        r.description = a->Description().trimmed();
        r.obdCapable = a->OBDDevice();
        results_.adapters.append(r);
        view_.AppendToRunLog(QStringLiteral("...  ") + caption, true, false);
        AddOpenProblem(QStringLiteral("OBD--") + Num(i), i);
    }
    view_.ExpandNode(QStringLiteral("OBD--"));
    view_.SetDriverTestEnabled(true);
    view_.AppendToRunLog(QString(), true, false);
    return true;
}

void DiagEngine::AddOpenProblem(const QString& parentKey, int i) {
    const clsTernlink* a = adapters_.Item(i);
    if (!a || a->ProblemText().isEmpty()) return;
    AddNode(view_, parentKey, parentKey + QStringLiteral("WHY"), a->ProblemText(),
            {QStringLiteral("img_warning"), kColourRed, false, QStringLiteral("...  ->")});
    view_.ExpandNode(parentKey);
}

// --- HVACPro port check --------------------------------------------------------------------

qint16 DiagEngine::CountHVACProPorts() const {
    qint16 count = 0;
    for (int i = 1; i <= adapters_.Count(); ++i) {
        const qint16 port = adapters_.Item(i)->ComPort();
        if (port == 1 || port == 2) ++count;
    }
    return count;
}

void DiagEngine::HVACProPortCheck() {
    view_.AddTextToStatusBar(QStringLiteral("Checking for Valid HVACPro COM ports"), 1);
    const QString section = QStringLiteral("Test - Checking for Valid COM Ports for HVACPro");
    view_.AddResultNode(kRoot, QStringLiteral("TEST1"), section, QStringLiteral("info"));
    view_.AppendToRunLog(section, true, false);
    if (CountHVACProPorts() < 1) {
        const QString fail = QStringLiteral("Fail - Could Not Find a Suitable Port for HVACPro");
        view_.AddResultNode(QStringLiteral("TEST1"), QStringLiteral("TEST10"), fail,
                            QStringLiteral("img_warning"));
        view_.SetNodeColour(QStringLiteral("TEST10"), kColourRed);
        view_.AppendToRunLog(QStringLiteral("...  ") + fail, true, false);
        view_.AddResultNode(QStringLiteral("TEST1"), QStringLiteral("TEST11"),
                            QStringLiteral("HVACPro Only Communicates on COM1 or COM2"), QString());
        view_.AddResultNode(QStringLiteral("TEST1"), QStringLiteral("TEST12"),
                            QStringLiteral("Adjust Ternlink to operate on one of these COM ports"),
                            QString());
    } else {
        view_.AddResultNode(QStringLiteral("TEST1"), QStringLiteral("TEST10"),
                            QStringLiteral("Pass - The following are valid HVACPro COM Ports"),
                            QStringLiteral("img_checkmark"));
        view_.AppendToRunLog(QStringLiteral("...Pass - The following are valid HVACPro COM Ports"),
                             true, false);
        view_.SetNodeColour(QStringLiteral("TEST10"), kColourGreen);
        for (int i = 1; i <= adapters_.Count(); ++i) {
            const clsTernlink* a = adapters_.Item(i);
            if (a->ComPort() != 1 && a->ComPort() != 2) continue;
            const QString caption = QStringLiteral("COM") + Padded(a->ComPort()) +
                                    QStringLiteral(" - ") + a->Description();
            view_.AddResultNode(QStringLiteral("TEST10"), QStringLiteral("TEST1") + Num(i), caption,
                                QStringLiteral("img_info"));
            view_.AppendToRunLog(QStringLiteral("....  ") + caption, true, false);
        }
    }
    view_.ExpandNode(QStringLiteral("TEST1"));
    view_.ExpandNode(QStringLiteral("TEST10"));
    view_.AppendToRunLog(QString(), true, false);
}

// --- Supervisory controller check ----------------------------------------------------------

void DiagEngine::StartWaitCountdown(qint32 duration, bool enabled) {
    waitCountdown_.SetDuration(duration);
    waitCountdown_.SetInterval(10);
    waitCountdown_.SetEnabled(enabled);
}

bool DiagEngine::CheckForSupervisoryController(qint16 adapterIndex) {
    if (adapterIndex < 1 || adapterIndex > adapters_.Count()) return false;
    return ListenForSupervisoryControllers({adapterIndex}).value(0) == BusTraffic::Found;
}

QList<DiagEngine::BusTraffic> DiagEngine::ListenForSupervisoryControllers(
    const QList<qint16>& adapterIndexes, QList<n2::BusStats>* heard) {
    // Every adapter's own device is open at once, so one window tells about every bus. Each is
    // found by its identity as the device list stands now: a generic FTDI device that the
    // inventory skipped, or a device that left since, would otherwise shift every later adapter
    // onto its neighbour's device.
    struct Listener {
        std::unique_ptr<clsFTDI> ftdi;
        qint32 lastCount = 0;
        bool failed = false;  // the device failed during the window: no verdict
        std::unique_ptr<N2Listener> n2;
    };
    std::vector<Listener> listeners(static_cast<size_t>(adapterIndexes.size()));
    // The bytes that the count reads are decoded as well, on the same wakes: what the bus said.
    QElapsedTimer clock;
    clock.start();
    const qint64 startEpochUs = EpochMicroseconds();
    N2CaptureFile capture;
    if (!capturePath.isEmpty() && !capture.Open(capturePath, &captureError)) capturePath.clear();
    std::vector<size_t> watched;  // listeners whose device opened
    QList<int> fds;
    QStringList ports;
    const DeviceListSnapshot devices;  // the list as it stands when the window opens
    for (size_t k = 0; k < listeners.size(); ++k) {
        const qint16 index = adapterIndexes.at(static_cast<qsizetype>(k));
        if (index < 1 || index > adapters_.Count()) continue;
        const clsTernlink* adapter = adapters_.Item(index);
        const qint32 device = devices.IndexOf(*adapter);
        auto ftdi = std::make_unique<clsFTDI>();
        if (device < 0 || !ftdi->FTOpen(device)) continue;
        ftdi->FTPurgeRX();
        watched.push_back(k);
        fds.append(ftdi->RxEventFd());
        ports.append(QStringLiteral("COM") + Padded(adapter->ComPort()));
        listeners[k].n2 = std::make_unique<N2Listener>(clock, startEpochUs);
        listeners[k].n2->CaptureTo(
            &capture, QStringLiteral("COM%1").arg(adapter->ComPort()),
            adapter->Description() + QStringLiteral(" ") + adapter->SerialNumber());
        listeners[k].ftdi = std::move(ftdi);
    }
    QList<BusTraffic> traffic(adapterIndexes.size(), BusTraffic::NotListened);
    if (heard) *heard = QList<n2::BusStats>(adapterIndexes.size());
    auto closeCapture = [&] {
        QString error;
        if (capture.IsOpen() && !capture.Close(&error)) captureError = error;
    };
    if (watched.empty()) {
        closeCapture();
        return traffic;
    }

    // The count is read when bytes arrive (or, where the device offers nothing to wait on, every
    // 10 ms); the process sleeps otherwise. A busy bus wakes the window at most every 100 ms: its
    // bytes wait in the driver meanwhile (at 9600 baud far below the tty's 4 KB) and are counted
    // at the next wake. Bytes are never taken out of the count, so it grows with every byte the
    // bus delivers during the window.
    auto count = [&](int w) {
        Listener& l = listeners[watched[static_cast<size_t>(w)]];
        if (l.failed) return false;
        qint32 n = l.ftdi->RxBytesWaiting();
        if (n > 20000) n = 10;
        // A device that failed (its line hung up) keeps no count and is not watched further.
        l.failed = l.ftdi->Status() != FT_OK;
        if (!l.failed) l.lastCount = n;
        if (decodeBusTraffic) l.n2->Take(*l.ftdi);
        return !l.failed;
    };
    for (const size_t k : watched) listeners[k].n2->Take(*listeners[k].ftdi);
    const QString listening = QStringLiteral("Listening on ") + ports.join(QStringLiteral(", "));
    auto progress = [&] {
        const int seconds = (waitCountdown_.TimeRemaining() + 999) / 1000;
        view_.SetProgress(listening + QStringLiteral(": %1 s left").arg(seconds));
    };
    StartWaitCountdown(listeningWindowMs, true);
    progress();
    WaitForCountdownWoken(waitCountdown_, fds, count, 1000, progress, 100);
    // The counts at the very end of the window.
    if (!AbortRequested())
        for (int w = 0; w < static_cast<int>(watched.size()); ++w) count(w);
    view_.SetProgress(QString());
    // An adapter that left the device list during the window gets no verdict about its bus.
    std::optional<DeviceListSnapshot> after;
    if (!AbortRequested()) after.emplace();
    for (const size_t k : watched) {
        Listener& l = listeners[k];
        const qint16 index = adapterIndexes.at(static_cast<qsizetype>(k));
        if (after && after->IndexOf(*adapters_.Item(index)) < 0) l.failed = true;
        traffic[static_cast<qsizetype>(k)] = l.failed          ? BusTraffic::NotListened
                                             : l.lastCount > 5 ? BusTraffic::Found
                                                               : BusTraffic::Silent;
        l.n2->Finish();
        if (heard) (*heard)[static_cast<qsizetype>(k)] = l.n2->Stats();
        l.ftdi->FTClose();
    }
    closeCapture();
    return traffic;
}

void DiagEngine::SupervisoryControllerCheck() {
    view_.AddTextToStatusBar(QStringLiteral("Checking for Supervisory Controller on N2 bus"), 1);
    const QString section = QStringLiteral("Test - Checking for Supervisory Controller(s)");
    view_.AddResultNode(kRoot, QStringLiteral("TEST2"), section, QStringLiteral("info"));
    view_.AppendToRunLog(section, true, false);
    view_.ExpandNode(QStringLiteral("TEST2"));
    const QString scan = QStringLiteral("TEST2SCAN");
    view_.AddResultNode(QStringLiteral("TEST2"), scan, QStringLiteral(" Scanning ... Please Wait"),
                        QString());
    view_.ExpandNode(scan);
    BeginBlink(scan);
    // Every adapter with a port is listened to in the same window; the verdicts follow in adapter
    // order when it ends.
    QList<qint16> listened;
    for (int i = 1; i <= adapters_.Count(); ++i)
        if (adapters_.Item(i)->ComPort() >= 1) listened.append(static_cast<qint16>(i));
    QList<n2::BusStats> heard;
    const QList<BusTraffic> traffic = ListenForSupervisoryControllers(listened, &heard);
    for (int i = 1, k = 0; i <= adapters_.Count() && !AbortRequested(); ++i) {
        const qint16 comPort = adapters_.Item(i)->ComPort();
        const QString key = QStringLiteral("TEST2") + Num(i);
        const QString port = Padded(comPort);
        if (comPort < 1) {
            const bool denied =
                adapters_.Item(i)->Problem() == clsTernlink::OpenProblem::PermissionDenied;
            AddNode(view_, QStringLiteral("TEST2"), key,
                    denied ? QStringLiteral("Warning: Ternlink Device cannot be opened")
                           : QStringLiteral("Warning: Ternlink Device in use"),
                    {QStringLiteral("img_warning"), std::nullopt, false, kLogged});
            AddOpenProblem(key, i);
        } else {
            const n2::BusStats bus = heard.value(k);
            switch (traffic.value(k++)) {
                case BusTraffic::NotListened: {
                    // Gone from the device list since the inventory, or its device would not open
                    // or failed: nothing was listened to, so there is no verdict about its bus.
                    // A device another program took since is in use, not lost.
                    const PortTrouble trouble = PortTroubleNow(i, comPort);
                    AddNode(view_, QStringLiteral("TEST2"), key,
                            QStringLiteral("Fail: COM ") + port +
                                QStringLiteral(" - Ternlink Device ") + trouble.Words(),
                            {QStringLiteral("img_alert"), kColourRed, false, kLogged});
                    if (!trouble.why.isEmpty())
                        AddNode(view_, key, key + QStringLiteral("WHY"), trouble.why,
                                {QStringLiteral("img_warning"), kColourRed, false,
                                 QStringLiteral("...  ->")});
                    break;
                }
                case BusTraffic::Found:
                    AddNode(view_, QStringLiteral("TEST2"), key,
                            QStringLiteral("Warning: COM ") + port +
                                QStringLiteral(" - Supervisory Controller Found"),
                            Verdict(QStringLiteral("img_warning"), kColourRed));
                    ReportBusHeard(key, i, port, bus);
                    break;
                case BusTraffic::Silent:
                    AddNode(view_, QStringLiteral("TEST2"), key,
                            QStringLiteral("Pass: COM ") + port +
                                QStringLiteral(" - Supervisory Controller Not Found"),
                            Verdict(QStringLiteral("img_checkmark"), kColourGreen));
                    break;
            }
        }
        view_.ExpandNode(key);
    }
    StopBlinkTimer();
    view_.RemoveResultNode(scan);
    view_.AppendToRunLog(QString(), true, false);
}

void DiagEngine::ReportBusHeard(const QString& key, int i, const QString& port,
                                const n2::BusStats& bus) {
    // What the bus said, one line each, beneath the verdict.
    const QStringList lines = n2::SummaryLines(bus, port.trimmed());
    for (int k = 0; k < lines.size(); ++k)
        AddNode(view_, key, key + QStringLiteral("N2L") + Num(k + 1), lines.at(k),
                {QStringLiteral("img_info"), std::nullopt, false, QStringLiteral("...     ")});
    if (AdapterResult* a = results_.Adapter(i)) a->n2 = n2::StatsToJson(bus);
}

// --- Tickle step ---------------------------------------------------------------------------

void DiagEngine::TickleStep() {
    if (adapters_.Count() == 0) return;
    view_.AddResultNode(kRoot, QStringLiteral("TESTOBD"),
                        QStringLiteral("Test - Tickling COM Port"), QStringLiteral("info"));
    view_.ExpandNode(QStringLiteral("TESTOBD"));
    view_.AddTextToStatusBar(QStringLiteral("Tickling Ternlink Devices"), 1);
    for (int i = 1; i <= adapters_.Count() && !AbortRequested(); ++i) {
        const qint16 comPort = adapters_.Item(i)->ComPort();
        if (comPort < 1) continue;
        const QString key = QStringLiteral("TESTOBD") + Num(i);
        view_.AddResultNode(QStringLiteral("TESTOBD"), key,
                            QStringLiteral("Tickling Ternlink on COM ") + Padded(comPort),
                            QStringLiteral("img_info"));
        view_.ExpandNode(key);
        view_.AddTextToStatusBar(QStringLiteral("Tickling: COM") + Padded(comPort), 1);
        commands_->TickleCOMPort(comPort, true, true, 100);
        // A port that would not open or was lost is said once, beneath its adapter.
        if (serial_->PortLost()) {
            const PortTrouble trouble = PortTroubleNow(i, comPort);
            AddNode(view_, key, key + QStringLiteral("FAIL"),
                    QStringLiteral("Fail - Ternlink Device ") + trouble.Words() +
                        QStringLiteral(" on COM") + Padded(comPort),
                    {QStringLiteral("img_alert"), kColourRed, false, kLogged});
            if (!trouble.why.isEmpty())
                AddNode(
                    view_, key + QStringLiteral("FAIL"), key + QStringLiteral("WHY"), trouble.why,
                    {QStringLiteral("img_warning"), kColourRed, false, QStringLiteral("...  ->")});
        }
    }
}

// --- On-board diagnostics ------------------------------------------------------------------

QString DiagEngine::ParseOBDVersion(const QString& response) {
    // A whole version answer only: "*V", four characters, CR. Longer text is no version.
    if (response.size() == 7 && response[0] == QLatin1Char('*') &&
        response[1] == QLatin1Char('V') && response[6] == QLatin1Char('\r'))
        return response.mid(2, 4);
    return QStringLiteral("Version Corrupted");
}

void DiagEngine::OBDSection() {
    if (adapters_.Count() < 1) return;
    const QString section = QStringLiteral("TESTOBD");
    view_.AddResultNode(kRoot, section, QStringLiteral("Test - OBD Testing of N2 Bus"),
                        QStringLiteral("info"));
    view_.ExpandNode(section);
    view_.AddTextToStatusBar(QStringLiteral("Checking for OBD Devices"), 1);
    view_.AppendToRunLog(QStringLiteral("Checking for OBD Devices"), true, false);
    commands_->TakeLateAnswers();

    for (int i = 1; i <= adapters_.Count() && !AbortRequested(); ++i) {
        const clsTernlink* a = adapters_.Item(i);
        const qint16 port = a->ComPort();
        // Each adapter starts from an empty record: none shows another's values.
        obd_->Clear();
        // However the adapter's part ends, the answers thrown away as late are counted.
        struct LateAnswersSaid {
            DiagEngine& engine;
            qint16 port;
            ~LateAnswersSaid() { engine.ReportLateAnswers(port); }
        } lateAnswersSaid{*this, port};
        const QString adapterKey = section + Num(i);
        const QString portText = Padded(port);
        if (port <= 0) {
            const bool denied = a->Problem() == clsTernlink::OpenProblem::PermissionDenied;
            AddNode(view_, section, adapterKey,
                    denied ? QStringLiteral("Ternlink Device cannot be Opened")
                           : QStringLiteral("Ternlink Device is in Use"),
                    AdapterHeading(QStringLiteral("img_warning"), kColourRed, true, true));
            AddOpenProblem(adapterKey, i);
            continue;
        }
        if (!a->OBDDevice()) {
            AddNode(view_, section, adapterKey,
                    QStringLiteral("COM ") + portText + QStringLiteral(" is NOT OBD Capable ..."),
                    AdapterHeading(QStringLiteral("img_warning"), std::nullopt, false, true));
            continue;
        }
        view_.AddTextToStatusBar(QStringLiteral("Found OBD Device on COM") + portText, 1);
        view_.AppendToRunLog(QStringLiteral("...Found OBD Device on COM") + portText, true, false);
        AddNode(view_, section, adapterKey,
                QStringLiteral("COM ") + portText + QStringLiteral(" is OBD Capable ..."),
                AdapterHeading(QStringLiteral("img_info"), std::nullopt, true));
        // An adapter that left the device list is not reached through whatever now answers on
        // its COM port.
        if (CurrentDeviceIndex(*a) < 0) {
            ReportLostAdapter(i, port);
            continue;
        }

        // Version. The port is opened and closed again; a port that is gone already leaves
        // nothing to isolate, so nothing to put back either.
        AdapterResult* result = results_.Adapter(i);
        const QString response = commands_->OBD_RetrieveVersionCOMPort(port, true, true);
        if (!response.isEmpty()) {
            AddNode(view_, adapterKey, QStringLiteral("OBDVER") + Num(i),
                    QStringLiteral("OBD Version: ") + ParseOBDVersion(response), Information());
            if (result) result->firmware = ParseOBDVersion(response);
        }
        if (AbortRequested()) break;
        if (serial_->PortLost()) {
            ReportLostAdapter(i, port);
            continue;
        }

        // Isolation. From here on the relay may be switched (even when its acknowledgement is
        // lost): a loss or an end request puts the bus back on line before anything else.
        view_.AddTextToStatusBar(
            QStringLiteral("COM") + portText + QStringLiteral(" Isolating N2 bus"), 1);
        isolatedPort_ = port;
        isolatedAdapter_ = i;
        // Word of the isolation goes to disk before the command does: a run killed from here on
        // leaves it for the next run, which puts the bus back on line.
        if (QString why; !IsolationJournal::Record(*a, port, &why))
            std::fprintf(stderr, "TernlinkDiagN2: %s\n", qPrintable(why));
        const quint64 sentBefore = serial_->SendCount();
        const QString isoKey = QStringLiteral("OBDISO") + Num(i);
        if (!commands_->OBD_N2BusIsolateCOMPort(port, true, true, false)) {
            // No isolate command left: the relay is where it was.
            const bool switched = serial_->SendCount() != sentBefore;
            if (!switched) {
                isolatedPort_ = 0;
                IsolationJournal::Forget(*a);
            }
            if (AbortRequested()) {
                const bool restored = RestoreBus();
                if (result && switched) result->relay = RelayAfter(restored);
                return;
            }
            if (serial_->PortLost()) {
                LostDuringIsolation(i, port);
                continue;
            }
            const bool restored = RestoreBus();
            if (result && switched) result->relay = RelayAfter(restored);
            AddNode(view_, adapterKey, isoKey, QStringLiteral("Fail - Isolating N2 Bus"),
                    FailStep(true));
            if (result) result->noVoltagesReason = QStringLiteral("Fail - Isolating N2 Bus");
            if (!restored) ReportUnconfirmedReconnect(i);
            ReportNotReached(i + 1);
            return;
        }
        AddNode(view_, adapterKey, isoKey, QStringLiteral("Pass - Isolating N2 Bus"), PassStep());

        // Voltages, on the port the isolation left open: closing and opening it again would
        // leave a gap in which another program could take it. A port that closed since was
        // lost right after the acknowledgement.
        const QString voltKey = QStringLiteral("OBDVOLT") + Num(i);
        if (!AbortRequested() && !serial_->ComPortOpen()) {
            LostDuringIsolation(i, port);
            continue;
        }
        bool ok = !AbortRequested() && commands_->OBD_RetrieveVoltagesCOMPort(port, false, false);
        if (AbortRequested()) {
            // The program is ending: the bus goes back on line, nothing more is reported.
            const bool restored = RestoreBus();
            if (result) result->relay = RelayAfter(restored);
            return;
        }
        if (!ok && serial_->PortLost()) {
            LostDuringIsolation(i, port);
            continue;
        }
        // A decoded value that is no number, or whose difference is none, cannot be judged: it
        // counts as a failed read.
        const float pos = obd_->VoltageN2Positive();
        const float neg = obd_->VoltageN2Negative();
        ok = ok && qIsFinite(pos) && qIsFinite(neg) && qIsFinite(obd_->VoltageN2Reference()) &&
             qIsFinite(pos - neg);
        if (ok) {
            ReportVoltages(i, portText);
        } else {
            AddNode(view_, adapterKey, voltKey, QStringLiteral("Fail - Retrieving N2 Bus Voltages"),
                    FailStep(true));
            if (result)
                result->noVoltagesReason = QStringLiteral("Fail - Retrieving N2 Bus Voltages");
            // The program's own fault, not the bus's: said where the technician looks.
            // A short line, and beneath it each place the library was sought and why it failed.
            if (const QString why = obd_->NumbersLibraryProblem(); !why.isEmpty()) {
                const QString libKey = QStringLiteral("OBDVOLTLIB") + Num(i);
                const qsizetype tried = why.indexOf(QStringLiteral(" (tried "));
                const qsizetype reasons = why.indexOf(QStringLiteral("): "), tried);
                AddNode(view_, voltKey, libKey, OneLine(tried > 0 ? why.left(tried) : why),
                        Information());
                if (tried > 0 && reasons > tried) {
                    const QStringList details =
                        why.mid(reasons + 3).split(QStringLiteral("; "), Qt::SkipEmptyParts);
                    for (int d = 0; d < details.size(); ++d)
                        AddNode(view_, libKey, libKey + QStringLiteral("D") + Num(d + 1),
                                OneLine(details[d]),
                                {QStringLiteral("img_info"), std::nullopt, false,
                                 QStringLiteral("...  ->")});
                }
            }
        }

        // Wrap-up: the bus is connected again and the port closed.
        if (commands_->OBD_N2BusIsolateCOMPort(port, false, false, false)) {
            isolatedPort_ = 0;
            IsolationJournal::Forget(*a);
            if (result) result->relay = QStringLiteral("connected");
        } else if (AbortRequested()) {
            const bool restored = RestoreBus();
            if (result) result->relay = RelayAfter(restored);
            return;
        } else if (serial_->PortLost()) {
            LostDuringIsolation(i, port);
            continue;
        } else {
            // The adapter is there and did not confirm: the relay may be stuck.
            isolatedPort_ = 0;
            if (result) result->relay = QStringLiteral("isolated");
            ReportUnconfirmedReconnect(i);
            SayBusMayBeIsolated(port);
        }
        serial_->SetComPortOpen(false);
    }
}

DiagEngine::PortTrouble DiagEngine::PortTroubleNow(int i, qint16 port) {
    // An adapter that left the device list was unplugged, whatever its old port shows now.
    const clsTernlink* a = adapters_.Item(i);
    if (!a || port < 1 || CurrentDeviceIndex(*a) < 0) return {PortTrouble::Gone, QString()};
    const SetupFinding f = PortFinding(ComPortDevicePath(port));
    switch (f.kind) {
        case SetupFinding::Kind::Held:
            return {PortTrouble::Held, f.text};
        case SetupFinding::Kind::PermissionDenied:
            return {PortTrouble::Denied, f.text};
        default:
            return {PortTrouble::Gone, QString()};
    }
}

void DiagEngine::ReportLostAdapter(int i, qint16 port) {
    // In use or not to be opened is no lost adapter: said as what it is, with who holds it.
    const PortTrouble trouble = PortTroubleNow(i, port);
    const QString text = QStringLiteral("Fail - Ternlink Device ") + trouble.Words() +
                         QStringLiteral(" on COM") + Padded(port);
    const QString key = QStringLiteral("OBDLOST") + Num(i);
    AddNode(view_, QStringLiteral("TESTOBD") + Num(i), key, text, FailStep(true));
    if (!trouble.why.isEmpty())
        AddNode(view_, key, key + QStringLiteral("WHY"), trouble.why,
                {QStringLiteral("img_warning"), kColourRed, false, QStringLiteral("...  ->")});
    if (AdapterResult* result = results_.Adapter(i)) result->noVoltagesReason = text;
}

void DiagEngine::ReportNotReached(int from) {
    for (int j = from; j <= adapters_.Count(); ++j) {
        const qint16 port = adapters_.Item(j)->ComPort();
        const QString who = port >= 1 ? QStringLiteral("COM ") + Padded(port)
                                      : QStringLiteral("Ternlink Device ") + Num(j);
        const QString text =
            who + QStringLiteral(" - Not Tested: the OBD test ended at the failed isolation");
        AddNode(view_, QStringLiteral("TESTOBD"), QStringLiteral("TESTOBD") + Num(j), text,
                {QStringLiteral("img_warning"), std::nullopt, false, kLogged});
        if (AdapterResult* result = results_.Adapter(j); result && result->obdCapable)
            result->noVoltagesReason = text;
    }
}

void DiagEngine::ReportUnconfirmedReconnect(int i) {
    AddNode(view_, QStringLiteral("TESTOBD") + Num(i), QStringLiteral("OBDREC") + Num(i),
            QStringLiteral("Fail - Reconnecting N2 Bus"), FailStep(true));
}

void DiagEngine::LostDuringIsolation(int i, qint16 port) {
    ReportLostAdapter(i, port);
    const bool restored = RestoreBus();
    if (AdapterResult* result = results_.Adapter(i)) result->relay = RelayAfter(restored);
    if (!restored) ReportUnconfirmedReconnect(i);
}

qint16 DiagEngine::ComPortByIdentity(int position, qint16 lastKnown) {
    const clsTernlink* a = adapters_.Item(position);
    if (!a || !D2XXDriverPresent()) return lastKnown;
    const qint32 device = CurrentDeviceIndex(*a);
    if (device < 0) return 0;
    // While the device is open its COM port reads as held; the number comes from the driver.
    D2xx& d2xx = D2xxProvider();
    quintptr handle = 0;
    if (d2xx.FT_Open(device, handle) != FT_OK) return 0;
    qint32 com = -1;
    const bool known = d2xx.FT_GetComPortNumber(handle, com) == FT_OK;
    d2xx.FT_Close(handle);
    return known && com >= 1 ? static_cast<qint16>(com) : lastKnown;
}

bool DiagEngine::RestoreBus() {
    if (isolatedPort_ < 1) return true;
    const qint16 port = isolatedPort_;
    // Runs on after a first end request; a second one ends it.
    FinishingWork finishing;
    Stopwatch sinceLoss;
    bool confirmed = false;
    while (!EndForced()) {
        if (!serial_->ComPortOpen()) {
            // The adapter itself, wherever it is back: not whatever now sits on its old port.
            const qint16 now = ComPortByIdentity(isolatedAdapter_, port);
            if (now >= 1) serial_->ComReopenQuietly(now, 9600, QStringLiteral("N"), 8, 1);
        }
        if (serial_->ComPortOpen()) {
            // The same copies, resends and acknowledgement wait as any reconnect.
            confirmed = commands_->OBD_N2BusIsolateCOMPort(port, false, false, false);
            // An adapter that is there and does not confirm is not asked again and again.
            if (confirmed || !serial_->PortLost()) break;
        }
        if (sinceLoss.Elapsed() >= restoreBoundMs) break;
        WaitMs(kRestorePollMs);
    }
    serial_->SetComPortOpen(false);
    if (confirmed)
        if (const clsTernlink* a = adapters_.Item(isolatedAdapter_)) IsolationJournal::Forget(*a);
    isolatedPort_ = 0;
    isolatedAdapter_ = 0;
    if (!confirmed) SayBusMayBeIsolated(port);
    return confirmed;
}

void DiagEngine::ReportLateAnswers(qint16 port) {
    const int late = commands_->TakeLateAnswers();
    if (late < 1) return;
    view_.AppendToRunLog(
        QStringLiteral("...  COM") + Padded(port) + QStringLiteral(": ") + QString::number(late) +
            (late == 1 ? QStringLiteral(" late answer") : QStringLiteral(" late answers")) +
            QStringLiteral(" to an earlier command discarded"),
        true, false);
}

void DiagEngine::HealLeftIsolation() {
    const QList<IsolationEntry> left = IsolationJournal::LeftByEndedRuns();
    commands_->TakeLateAnswers();
    for (int k = 0; k < left.size() && !AbortRequested(); ++k) {
        const IsolationEntry& entry = left[k];
        // The adapter itself, found by its identity: never whatever now sits on its old port.
        int position = 0;
        for (int i = 1; i <= adapters_.Count() && position == 0; ++i)
            if (entry.Names(*adapters_.Item(i))) position = i;
        const qint16 port = position ? adapters_.Item(position)->ComPort() : 0;
        bool confirmed = false;
        if (port >= 1) {
            view_.AddTextToStatusBar(
                QStringLiteral("COM") + Padded(port) + QStringLiteral(" Reconnecting N2 bus"), 1);
            // A normal reconnect, with its acknowledgement; an end request meanwhile still lets
            // it finish, as any reconnect of a bus the program isolated.
            isolatedPort_ = port;
            isolatedAdapter_ = position;
            confirmed = RestoreBus();
        }
        const qint16 shown = port >= 1 ? port : entry.comPort;
        const QString key = QStringLiteral("HEAL") + Num(k + 1);
        const QString head = QStringLiteral("The N2 bus on COM") + Padded(shown) +
                             QStringLiteral(
                                 " was left isolated by an earlier run that did not "
                                 "finish; ");
        if (confirmed) {
            IsolationJournal::Forget(entry);
            AddNode(view_, kRoot, key, head + QStringLiteral("it was put back on line"),
                    {QStringLiteral("img_warning"), kColourOlive, true, kLogged});
        } else {
            AddNode(view_, kRoot, key, head + QStringLiteral("it may still be isolated"),
                    {QStringLiteral("img_alert"), kColourRed, true, kLogged});
            const QString why =
                position == 0 ? QStringLiteral(
                                    "Its adapter (serial %1) is not attached: attach it and run "
                                    "a test again")
                                    .arg(entry.serial)
                : port < 1 ? QStringLiteral("Its port cannot be opened now: see the adapter list")
                           : QStringLiteral(
                                 "The adapter did not confirm the reconnect: check "
                                 "the bus and the adapter's relay");
            AddNode(view_, key, key + QStringLiteral("WHY"), why,
                    {QString(), kColourRed, false, QStringLiteral("...  ->")});
            if (port < 1) SayBusMayBeIsolated(shown);
        }
        ReportLateAnswers(shown);
    }
    if (!left.isEmpty()) view_.AppendToRunLog(QString(), true, false);
}

void DiagEngine::SayBusMayBeIsolated(qint16 port) {
    // Said where it is seen even when the window is gone: the technician must check the bus.
    const QByteArray text = QStringLiteral(
                                "TernlinkDiagN2: COM%1: Fail - Reconnecting N2 Bus; "
                                "the N2 bus may still be isolated\n")
                                .arg(Padded(port))
                                .toUtf8();
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
}

void DiagEngine::ReportVoltages(int i, const QString& portText) {
    const float pos = obd_->VoltageN2Positive();
    const float neg = obd_->VoltageN2Negative();
    const float ref = obd_->VoltageN2Reference();
    const float diff = pos - neg;
    const QString voltKey = QStringLiteral("OBDVOLT") + Num(i);
    const QString adapterKey = QStringLiteral("TESTOBD") + Num(i);
    if (AdapterResult* result = results_.Adapter(i)) {
        const clsN2Voltages& l = *limits_;
        result->voltages = AdapterVoltages{{pos, l.BandOf(N2Quantity::Plus, pos)},
                                           {neg, l.BandOf(N2Quantity::Neg, neg)},
                                           {diff, l.BandOf(N2Quantity::Bias, diff)},
                                           {ref, l.BandOf(N2Quantity::Ref, ref)}};
    }

    view_.AddTextToStatusBar(
        QStringLiteral("COM") + portText + QStringLiteral(" Analyzing N2 Voltages"), 1);
    view_.AppendToRunLog(
        QStringLiteral("...  COM") + portText + QStringLiteral(" Analyzing N2 Voltages:"), true,
        false);
    AddNode(view_, adapterKey, voltKey, QStringLiteral("Pass - Retrieving N2 Bus Voltages"),
            PassStep());

    // The readings, each coloured by its limits.
    AddNode(view_, voltKey, QStringLiteral("N2POS") + Num(i),
            QStringLiteral("N2 Pos = ") + F4(pos) + QStringLiteral(" Volts"),
            Reading(limits_->ColorN2Plus(pos)));
    AddNode(view_, voltKey, QStringLiteral("N2NEG") + Num(i),
            QStringLiteral("N2 Neg  = ") + F4(neg) + QStringLiteral(" Volts"),
            Reading(limits_->ColorN2Neg(neg)));
    AddNode(view_, voltKey, QStringLiteral("N2DIF") + Num(i),
            QStringLiteral("Difference = ") + F3(diff) + QStringLiteral(" Volts"),
            Reading(limits_->ColorN2Bias(diff)));
    AddNode(view_, voltKey, QStringLiteral("N2REF") + Num(i),
            QStringLiteral("N2 Ref  = ") + F4(ref) + QStringLiteral(" Volts"),
            Reading(limits_->ColorN2Ref(ref)));
    view_.AppendToRunLog(QString(), true, false);
    view_.AppendToRunLog(QStringLiteral("... N2 Voltage Analysis Results:"), true, false);

    // The bias verdict: the same lines the voltage pane and the PDF show.
    const QString txtKey = QStringLiteral("N2TXT") + Num(i);
    const clsN2Voltages::BiasVerdict verdict = limits_->VerdictOnBias(diff);
    for (int l = 0; l < verdict.lines.size(); ++l)
        AddNode(view_, voltKey, l == 0 ? txtKey : txtKey + QStringLiteral("A"),
                verdict.lines[l].text,
                Verdict(l == 0 && verdict.alert ? QStringLiteral("img_alert") : QString(),
                        verdict.lines[l].colour));

    // Wiring faults.
    auto fault = [&](const QString& key, const QString& text) {
        AddNode(view_, voltKey, key + Num(i), QStringLiteral("Possible Fault: ") + text,
                PossibleFault());
    };
    if (pos == 0.0f && neg == 0.0f && ref == 0.0f) {
        fault(QStringLiteral("CHKNOCON"),
              QStringLiteral("N2 Bus Not Connected or all are shorted"));
    } else {
        if (pos == neg)
            fault(QStringLiteral("CHKSHORTPM"), QStringLiteral("N2 Pos and N2 Neg may be shorted"));
        if (pos == ref)
            fault(QStringLiteral("CHKSHORTNR"),
                  QStringLiteral("N2 Pos and N2 Ref may be shorted or swapped"));
        if (neg == ref)
            fault(QStringLiteral("CHKSHORTPR"),
                  QStringLiteral("N2 Neg and N2 Ref may be shorted or swapped"));
    }
}

}  // namespace tl
