/*
 * Builds the objects the engine owns for the program's life and provides the framing every run
 * shares. The constructor wires a single serial connection to the port control, the prompter and
 * the adapter commands. StartOfRun resets the tree, the run log (caption, date, project block) and
 * the RunResults record, and marks virtual-adapter runs as demonstrations before any finding.
 * EndOfRun closes the tree and flags the report as written. A blinking node is driven by timer1_
 * ticks, toggling between red and the colour saved by BeginBlink.
 */
#include "app/engine/diag_engine.h"

#include <QDateTime>
#include <QLocale>

#include "app/engine/adapter_commands.h"
#include "core/text_format.h"
#include "core/version.h"
#include "obd/cls_n2_voltages.h"
#include "obd/cls_obd_data.h"
#include "serial/c_serial_com_v2.h"
#include "serial/comm_port.h"
#include "serial/serial_ini.h"

namespace tl {

DiagEngine::DiagEngine(ResultsView& view, Prompter& prompter, QObject* parent)
    : QObject(parent), recorder_(view), view_(recorder_), prompter_(prompter) {
    obd_ = std::make_unique<clsOBDData>();
    limits_ = std::make_unique<clsN2Voltages>();
    connect(&timer1_, &PeriodicTimer::Tick, this, &DiagEngine::Timer1_Timer);
    // The one serial connection, wired to the window's serial-port control.
    comm_ = std::make_unique<MSCommPort>();
    serial_ = std::make_unique<cSerialComV2>(prompter_);
    serial_->SetmComm(comm_.get());
    serial_->SetMsgBoxTitlePrefix(ApplicationTitle() + QStringLiteral(" - "));
    serial_->SetIniFilename(SerialIni::FileName());
    serial_->SetBusyPointer([this](bool busy) { view_.SetBusy(busy); });
    // AdapterCommands keeps references to *serial_ and *obd_, so it is created only after both.
    commands_ = std::make_unique<AdapterCommands>(*serial_, *obd_);
    dateLine = [] {
        const QLocale locale = QLocale::system();
        const QDateTime now = QDateTime::currentDateTime();
        // The system's time format, without a time zone name.
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
        // Every 't' is removed from the format, so a format such as "h:mm:ss AP t" becomes
        // "h:mm:ss AP" after trimming.
        timeFormat.remove(QLatin1Char('t'));
        return locale.toString(now.date(), QLocale::ShortFormat) + QStringLiteral(" - ") +
               locale.toString(now.time(), timeFormat.trimmed());
    };
}

DiagEngine::~DiagEngine() {
    timer1_.SetEnabled(false);
    // A bus this program isolated is never left isolated.
    RestoreBus();
    serial_.reset();
}

void DiagEngine::StartUp() {
    // The default Serial.ini is created before the port scan.
    serial_->CreateDefaultIniFile();
    ScanPortsAtStartUp();
}

void DiagEngine::ShowIdleTree() {
    view_.ClearResults();
    view_.AddResultNode(QString(), QStringLiteral("APPL"), RootCaption(), QStringLiteral("tln2"));
    view_.AddResultNode(QStringLiteral("APPL"), QStringLiteral("OBD--End"),
                        QStringLiteral("Select a Diagnostic Test from the Menu Above"),
                        QStringLiteral("img_n2analyze"));
    view_.ExpandNode(QStringLiteral("APPL"));
}

void DiagEngine::StartOfRun() {
    view_.ShowResultsTab();
    view_.ClearResults();
    view_.AddResultNode(QString(), QStringLiteral("APPL"), RootCaption(), QStringLiteral("tln2"));
    view_.ExpandNode(QStringLiteral("APPL"));
    view_.AppendToRunLog(RootCaption(), true, true);
    // The forced CR LF leaves one empty line after the date line.
    view_.AppendToRunLog(QStringLiteral("Date: ") + dateLine() + QStringLiteral("\r\n"), true,
                         false);
    WriteProjectInformation();
    // The whole record is replaced each run; then it is stamped with the start time and the demo
    // flag.
    results_ = RunResults();
    results_.started = QDateTime::currentDateTime();
    results_.virtualAdapters = virtualAdapters_;
    const clsDataLocation& p = project_;
    // The record takes the raw typed values, while the report gets them through OneLine.
    results_.project = {{QStringLiteral("JobName"), p.JobName},
                        {QStringLiteral("ProjectContract"), p.ProjectContract},
                        {QStringLiteral("ProjectNumber"), p.ProjectNumber},
                        {QStringLiteral("Operator"), p.Operator},
                        {QStringLiteral("Location"), p.Location},
                        {QStringLiteral("Address1"), p.Address1},
                        {QStringLiteral("Address2"), p.Address2},
                        {QStringLiteral("City"), p.City},
                        {QStringLiteral("Province"), p.Province},
                        {QStringLiteral("PostalCode"), p.PostalCode}};
    if (virtualAdapters_) {
        // Before any finding, so no part of the report can be taken for a measurement.
        view_.AddResultNode(QStringLiteral("APPL"), QStringLiteral("DEMO"), DemonstrationNotice(),
                            QStringLiteral("img_info"));
        view_.AppendToRunLog(DemonstrationNotice() + QStringLiteral("\r\n"), true, false);
    }
}

QString DiagEngine::DemonstrationNotice() {
    return QStringLiteral("Demonstration on virtual adapters - not a measurement");
}

void DiagEngine::WriteProjectInformation() {
    const clsDataLocation& p = project_;
    // The record keeps what was typed; the report gets each value on its own line only, so a
    // typed line break can never add a line ("Date:", a verdict) of its own.
    auto field = [this](const QString& label, const QString& value) {
        AppendRunLogField(view_, label, OneLine(value));
    };
    view_.AppendToRunLog(QStringLiteral("Project Information:"), true, false);
    field(QStringLiteral("  JobName:     "), p.JobName);
    field(QStringLiteral("  Contract:    "), p.ProjectContract);
    field(QStringLiteral("  Number:      "), p.ProjectNumber);
    field(QStringLiteral("  Operator:    "), p.Operator);
    field(QStringLiteral("  Location:    "), p.Location);
    field(QStringLiteral("  Address1:    "), p.Address1);
    field(QStringLiteral("  Address2:    "), p.Address2);
    // The city line appears only when City is filled; it is joined as "City, Province,
    // PostalCode", so an empty Province still leaves ", , ".
    if (!p.City.isEmpty())
        field(QStringLiteral("  City:        "),
              p.City + QStringLiteral(", ") + p.Province + QStringLiteral(", ") + p.PostalCode);
    view_.AppendToRunLog(QString(), true, false);
}

void DiagEngine::EndOfRun() {
    view_.AddTextToStatusBar(QStringLiteral("Finshed"), 1);
    view_.AddResultNode(QStringLiteral("APPL"), QStringLiteral("COMPLETE"),
                        QStringLiteral("All Tests Completed"), QStringLiteral("img_checkmark"));
    view_.ExpandNode(QStringLiteral("APPL"));
    // The project block has just gone into a report, so the record counts as saved.
    project_.DataChanged = false;
    reportPresent_ = true;
    view_.ReportWritten();
}

void DiagEngine::BeginBlink(const QString& key) {
    blinkKey_ = key;
    // The node's colour is saved before the first tick, so toggling can put it back; an empty
    // optional means the node had no colour of its own.
    blinkColour_ = view_.NodeColour(key);
    view_.RefreshTree();
    StartBlinkTimer(500, true);
}

void DiagEngine::StartBlinkTimer(qint32 interval, bool enabled) {
    timer1_.SetInterval(interval);
    timer1_.SetEventType(1);
    timer1_.SetStats(20);
    timer1_.SetEnabled(enabled);
}

void DiagEngine::StopBlinkTimer() {
    timer1_.SetEnabled(false);
}

void DiagEngine::Timer1_Timer(qint32 milliSeconds) {
    (void)milliSeconds;
    // Ticks at an interval of 50 ms or less, or with no node chosen, do not blink.
    if (timer1_.Interval() <= 50 || blinkKey_.isEmpty()) return;
    // While the node shows its saved colour it turns red; otherwise it gets that colour back, or
    // its default when there was none.
    if (view_.NodeColour(blinkKey_) == blinkColour_) {
        view_.SetNodeColour(blinkKey_, kColourRed);
    } else if (blinkColour_) {
        view_.SetNodeColour(blinkKey_, *blinkColour_);
    } else {
        view_.ResetNodeColour(blinkKey_);
    }
}

}  // namespace tl
