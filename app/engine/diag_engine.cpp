#include "app/engine/diag_engine.h"

#include <QDateTime>
#include <QLocale>

#include "app/engine/adapter_commands.h"
#include "core/version.h"
#include "devices/cls_ftdi.h"
#include "obd/cls_n2_voltages.h"
#include "obd/cls_obd_data.h"
#include "serial/c_serial_com_v2.h"
#include "serial/comm_port.h"
#include "serial/serial_ini.h"

namespace tl {

DiagEngine::DiagEngine(ResultsView& view, Prompter& prompter, QObject* parent)
    : QObject(parent), view_(view), prompter_(prompter) {
    obd_ = std::make_unique<clsOBDData>();
    ftdi_ = std::make_unique<clsFTDI>();
    limits_ = std::make_unique<clsN2Voltages>();
    connect(&timer1_, &PeriodicTimer::Tick, this, &DiagEngine::Timer1_Timer);
    // The one serial connection, wired to the window's serial-port control.
    comm_ = std::make_unique<MSCommPort>();
    serial_ = std::make_unique<cSerialComV2>(prompter_);
    serial_->SetmComm(comm_.get());
    serial_->SetMsgBoxTitlePrefix(ApplicationTitle() + QStringLiteral(" - "));
    serial_->SetIniFilename(SerialIni::FileName());
    serial_->SetBusyPointer([this](bool busy) { view_.SetBusy(busy); });
    commands_ = std::make_unique<AdapterCommands>(*serial_, *obd_);
    dateLine = [] {
        const QLocale locale = QLocale::system();
        const QDateTime now = QDateTime::currentDateTime();
        // The system's time format, without a time zone name.
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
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
}

void DiagEngine::WriteProjectInformation() {
    const clsDataLocation& p = project_;
    view_.AppendToRunLog(QStringLiteral("Project Information:"), true, false);
    AppendRunLogField(view_, QStringLiteral("  JobName:     "), p.JobName);
    AppendRunLogField(view_, QStringLiteral("  Contract:    "), p.ProjectContract);
    AppendRunLogField(view_, QStringLiteral("  Number:      "), p.ProjectNumber);
    AppendRunLogField(view_, QStringLiteral("  Operator:    "), p.Operator);
    AppendRunLogField(view_, QStringLiteral("  Location:    "), p.Location);
    AppendRunLogField(view_, QStringLiteral("  Address1:    "), p.Address1);
    AppendRunLogField(view_, QStringLiteral("  Address2:    "), p.Address2);
    if (!p.City.isEmpty())
        AppendRunLogField(
            view_, QStringLiteral("  City:        "),
            p.City + QStringLiteral(", ") + p.Province + QStringLiteral(", ") + p.PostalCode);
    view_.AppendToRunLog(QString(), true, false);
}

void DiagEngine::EndOfRun() {
    view_.AddTextToStatusBar(QStringLiteral("Finshed"), 1);
    view_.AddResultNode(QStringLiteral("APPL"), QStringLiteral("COMPLETE"),
                        QStringLiteral("All Tests Completed"), QStringLiteral("img_checkmark"));
    view_.ExpandNode(QStringLiteral("APPL"));
    project_.DataChanged = false;
    reportPresent_ = true;
    view_.ReportWritten();
}

void DiagEngine::BeginBlink(const QString& key) {
    blinkKey_ = key;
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
    if (timer1_.Interval() <= 50 || blinkKey_.isEmpty()) return;
    if (view_.NodeColour(blinkKey_) == blinkColour_) {
        view_.SetNodeColour(blinkKey_, kColourRed);
    } else if (blinkColour_) {
        view_.SetNodeColour(blinkKey_, *blinkColour_);
    } else {
        view_.ResetNodeColour(blinkKey_);
    }
}

}  // namespace tl
