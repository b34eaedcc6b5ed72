#pragma once

#include <QJsonObject>
#include <QObject>
#include <memory>
#include <optional>

#include "app/engine/results_view.h"
#include "app/engine/run_results.h"
#include "core/prompter.h"
#include "core/timers.h"
#include "devices/cls_ternlink.h"
#include "n2/n2_decoder.h"
#include "settings/cls_data_location.h"

namespace tl {

class AdapterCommands;
class BusMonitor;
class clsN2Voltages;
class clsOBDData;
class cSerialComV2;
class MSCommPort;
struct SetupReport;

// The main window's logic without the window: the objects it owns for the program's life and
// the routines every run shares. The window, the headless runner and the tests each give it a
// results view and a prompter.
class DiagEngine : public QObject {
    Q_OBJECT
  public:
    DiagEngine(ResultsView& view, Prompter& prompter, QObject* parent = nullptr);
    ~DiagEngine() override;

    // Start-up work that touches files and ports: the default Serial.ini, the COM port scan.
    void StartUp();

    ResultsView& View() { return view_; }

    // The last run's results, and its tree as the engine wrote it.
    const RunResults& Results() const { return results_; }
    const ResultTree& ResultsTree() const { return recorder_.Tree(); }
    // The adapters are virtual (--demo): every run says, in its tree and at the head of its
    // report, that it is a demonstration and no measurement.
    void SetVirtualAdapters(bool on) { virtualAdapters_ = on; }
    bool VirtualAdapters() const { return virtualAdapters_; }
    static QString DemonstrationNotice();

    // Idle tree at start-up: the root and the prompt to pick a test.
    void ShowIdleTree();
    // The first steps of every run: results tab, tree rebuilt with its root, log restarted with
    // the caption and date lines, project block.
    void StartOfRun();
    // The end of a run that found adapters: "Finshed", closing node, root expanded, report flag.
    void EndOfRun();
    // The project block at the head of the report.
    void WriteProjectInformation();

    // The blinking scan node of the supervisory controller check.
    void BeginBlink(const QString& key);
    void StartBlinkTimer(qint32 interval, bool enabled);
    void StopBlinkTimer();
    void Timer1_Timer(qint32 milliSeconds);
    PeriodicTimer& Timer1() { return timer1_; }

    // --- The diagnostic run ---
    enum class RunOutcome { Completed, NoAdapters, Aborted };
    // One run for a test selector: 100 all, 1 HVACPro ports, 2 supervisory controller, 3 OBD,
    // 4 driver test; any other value runs only the adapter check.
    RunOutcome TernlinkTestAll(qint16 testSelector);
    // A menu command's run: the test menu stays disabled while it lasts.
    RunOutcome RunFromMenu(qint16 testSelector);
    // The driver test command: its instructions, then the run with the tickle step.
    RunOutcome mnuTicklePort_Click();
    qint16 CountHVACProPorts() const;
    bool CheckForSupervisoryController(qint16 adapterIndex);
    // Listens to the given adapters (1-based positions) in one window, all at once, and tells for
    // each whether its bus carried traffic. An adapter that left the device list, whose device
    // does not open or fails during the window was not listened to: no verdict about its bus.
    enum class BusTraffic { NotListened, Silent, Found };
    // With heard, also what each bus said, decoded as N2 (in the same order).
    QList<BusTraffic> ListenForSupervisoryControllers(const QList<qint16>& adapterIndexes,
                                                      QList<n2::BusStats>* heard = nullptr);
    void StartWaitCountdown(qint32 duration, bool enabled);
    // The bus monitor as a run: the adapter check, then monitor listens (only) to the adapter on
    // COM which ("all": every adapter with a port) for durationMs (below 0: until it is stopped
    // or the program asked to end), writing the frames to capturePath when given; then what each
    // bus said, as a section of the tree, the log and the results.
    RunOutcome MonitorBus(BusMonitor& monitor, const QString& which, qint64 durationMs,
                          const QString& capturePath);
    static QString ParseOBDVersion(const QString& response);

    // --- The setup check ---
    // Help > Check Setup: why an adapter is missing or cannot be opened, as its own section of
    // the tree (replacing an earlier one); the run's nodes and the run log stay as they are.
    void mnuCheckSetup_Click();
    // The setup check's findings as child nodes of parentKey, keyed keyPrefix + 1, 2, ...;
    // returns their texts.
    QStringList ShowSetupFindings(const QString& parentKey, const QString& keyPrefix);
    QStringList ShowSetupFindings(const SetupReport& report, const QString& parentKey,
                                  const QString& keyPrefix);
    // The setup check's heading for what it found (its exit status: 0 ready, 1 attention, 2
    // no adapter).
    static QString SetupCheckTitle(int exitStatus);

    // --- The adapter inventory ---
    qint16 CheckNumberOfTernlinkDevices();
    void CheckTernlinkCollectionForValidComPorts();
    // Start-up: the COM ports 1 to 20 that exist go into the global port list.
    void ScanPortsAtStartUp();

    // The bus of an adapter whose relay the run may have switched is connected again and its
    // port closed: the reconnect goes out as any reconnect does (copies, resends, the wait for
    // its acknowledgement), also after a first end request, and a lost port is sought again for
    // up to restoreBoundMs. True when the adapter confirmed (or nothing was isolated). An
    // unconfirmed reconnect is written to standard error with the COM port. The program calls
    // it before it ends.
    bool RestoreBus();

    // Results of an earlier visit (read with ReadResultsJson): the run compares its voltages
    // with them in a section of its own after the test sections.
    std::optional<QJsonObject> earlierResults;
    // The comparison section, at the end of the tree and the log; the window also runs it on a
    // finished run.
    void ComparisonSection(const QJsonObject& earlier);

    // The length of a supervisory listening window; tests may shorten it.
    qint32 listeningWindowMs = 5000;
    // The supervisory check decodes the bytes it counts; the bench turns it off to weigh it.
    bool decodeBusTraffic = true;
    // Where the supervisory check writes the frames it hears (pcapng); empty: nowhere. Why a
    // capture could not be written is left in captureError.
    QString capturePath;
    QString captureError;
    // How long a lost port is sought again to put its bus back on line.
    qint32 restoreBoundMs = 5000;
    static constexpr qint32 kRestorePollMs = 100;

    colTernlink& Adapters() { return adapters_; }
    clsOBDData& OBDData() { return *obd_; }
    clsN2Voltages& Limits() { return *limits_; }
    cSerialComV2& Serial() { return *serial_; }
    MSCommPort& Comm() { return *comm_; }
    AdapterCommands& Commands() { return *commands_; }
    clsDataLocation& ProjectRecord() { return project_; }
    bool ReportPresent() const { return reportPresent_; }
    void SetReportPresent(bool present) { reportPresent_ = present; }

    // The date and time written in the log's "Date: " line; replaceable for tests.
    std::function<QString()> dateLine;

  private:
    bool AdapterPresenceCheck();
    void HVACProPortCheck();
    void SupervisoryControllerCheck();
    void TickleStep();
    void ReportBusHeard(const QString& key, int i, const QString& port, const n2::BusStats& bus);
    void OBDSection();
    void ReportVoltages(int i, const QString& portText);
    // Beneath a node that says an adapter has no usable port: why, and what to do.
    void AddOpenProblem(const QString& parentKey, int i);
    // The OBD section's findings for an adapter that was lost, and for a reconnect it did not
    // confirm.
    void ReportLostAdapter(int i, qint16 port);
    // Why adapter i's port failed, as it stands now: the adapter gone (unplugged), its port in use
    // by another program, or not to be opened by this user; why names the holder or the cause.
    struct PortTrouble {
        enum Cause { Gone, Held, Denied } cause = Gone;
        QString why;
        // "Lost", "in Use", "cannot be Opened": what a failure caption says happened.
        QString Words() const {
            return cause == Held     ? QStringLiteral("in Use")
                   : cause == Denied ? QStringLiteral("cannot be Opened")
                                     : QStringLiteral("Lost");
        }
    };
    PortTrouble PortTroubleNow(int i, qint16 port);
    void ReportUnconfirmedReconnect(int i);
    // The adapters from this position on, which an OBD section that ended early never reached.
    void ReportNotReached(int from);
    void LostDuringIsolation(int i, qint16 port);
    // At the start of a run: buses that earlier runs, which could not finish, left isolated are
    // put back on line, and the tree and log say so.
    void HealLeftIsolation();
    // The answers to earlier commands thrown away as late during an adapter's part, in the log.
    void ReportLateAnswers(qint16 port);
    // An unconfirmed reconnect on standard error, naming the port.
    static void SayBusMayBeIsolated(qint16 port);
    // The COM port of the adapter at this position as its own device reports it now; 0 while
    // it is not attached or cannot be opened; lastKnown when it cannot say.
    qint16 ComPortByIdentity(int position, qint16 lastKnown);

    // Every node the engine writes passes through here on its way to the front end's view.
    RecordingView recorder_;
    ResultsView& view_;
    Prompter& prompter_;
    RunResults results_;
    PeriodicTimer timer1_;
    QString blinkKey_;
    std::optional<quint32> blinkColour_;
    clsDataLocation project_;
    bool reportPresent_ = false;
    std::unique_ptr<clsOBDData> obd_;
    colTernlink adapters_;
    Countdown waitCountdown_;
    std::unique_ptr<clsN2Voltages> limits_;
    std::unique_ptr<MSCommPort> comm_;
    std::unique_ptr<cSerialComV2> serial_;
    std::unique_ptr<AdapterCommands> commands_;
    qint16 isolatedPort_ = 0;
    bool virtualAdapters_ = false;
    int isolatedAdapter_ = 0;  // its position in the collection
};

}  // namespace tl
