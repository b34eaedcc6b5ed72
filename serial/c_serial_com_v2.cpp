#include "serial/c_serial_com_v2.h"

#include <QDir>
#include <QFileInfo>

#include "core/prompter.h"
#include "core/safe_file.h"
#include "core/text_format.h"
#include "serial/comm_port.h"
#include "serial/serial_ini.h"
#include "settings/app_paths.h"

namespace tl {

cSerialComV2::cSerialComV2(Prompter& prompter) : prompter_(prompter) {
    mvarResponseCountdown.SetDuration(responseWaitTime_);
    mvarResponseCountdown.SetInterval(10);
    mvarResponseCountdown.SetEnabled(false);
    mvarDelayCountdown.SetDuration(10);
    mvarDelayCountdown.SetInterval(10);
    mvarDelayCountdown.SetEnabled(false);
}

cSerialComV2::~cSerialComV2() {
    if (comm_ && comm_->PortOpen()) comm_->SetPortOpen(false);
    comm_ = nullptr;
}

void cSerialComV2::SetmComm(MSCommPort* comm) {
    comm_ = comm;
    if (comm_) ConfigureComm();
}

void cSerialComV2::ConfigureComm() {
    comm_->SetCommPort(1);
    comm_->SetOutBufferSize(2048);
    comm_->SetInBufferSize(4096);
    comm_->SetDTREnable(true);
    comm_->SetEOFEnable(false);
    comm_->SetHandshaking(0);
    comm_->SetInputLen(0);
    comm_->SetInputMode(0);
    comm_->SetRThreshold(0);
    comm_->SetSThreshold(0);
    comm_->SetRTSEnable(true);
    comm_->SetSettings(QStringLiteral("9600,N,8,1"));
}

void cSerialComV2::SetResponseWaitTime(qint32 ms) {
    responseWaitTime_ = ms;
    mvarResponseCountdown.SetDuration(ms);
    mvarResponseCountdown.SetEnabled(false);
}

void cSerialComV2::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busyHook_) busyHook_(busy);
}

bool cSerialComV2::ComPortOpen() const {
    return comm_ && comm_->PortOpen();
}

void cSerialComV2::SetComPortOpen(bool open) {
    if (!open) {
        if (ComPortOpen()) comm_->SetPortOpen(false);
    } else if (!ComPortOpen()) {
        OpenPortFromSettings(true);
    }
}

void cSerialComV2::SetRTSAndWait(bool state) {
    if (comm_) comm_->SetRTSEnable(state);
    mvarDelayCountdown.Arm(7);
    WaitForCountdown(mvarDelayCountdown);
}

bool cSerialComV2::InvalidPortReported() {
    if (!comm_ || comm_->LastError() != CommError::InvalidPort) return false;
    if (quiet_) return true;
    prompter_.MessageBox(QStringLiteral("Select a Valid Serial Port"),
                         titlePrefix_ + QStringLiteral(" Error: ") +
                             Padded(static_cast<int>(CommError::InvalidPort)) +
                             QStringLiteral(" Invalid Serial Port Selected"),
                         MsgIcon::Critical, MsgButtons::Ok);
    prompter_.ShowSerialConfigDialog();
    return true;
}

void cSerialComV2::WaitForSendBuffer() {
    if (!ComPortOpen()) return;
    const qint32 queued = comm_->OutBufferCount();
    if (queued <= 0) return;
    // The line drains by itself at its baud rate; a line that stops taking bytes (a stuck far
    // side) must not hold the exchange for ever, so the wait is bounded by a generous figure.
    const auto line = ParseLineSettings(comm_->Settings());
    const qint64 baud = line ? line->baud : 9600;
    const qint32 limit = static_cast<qint32>(1000 + qint64(queued) * 12 * 1000 / baud);
    WaitUntil([this] { return !ComPortOpen() || comm_->OutBufferCount() <= 0 || WaitsCutShort(); },
              1, limit);
}

void cSerialComV2::ComSend(const QString& DataToSend, bool AppendCR, bool AppendLF) {
    const bool remembered = busy_;
    if (!ComPortOpen()) {
        if (quiet_) return;
        SetBusy(mvarSavedPointer);
        prompter_.MessageBox(QStringLiteral("Could Not Open Com") +
                                 Padded(comm_ ? comm_->CommPort() : 0) + QLatin1Char('\r') +
                                 QStringLiteral("Check Port Settings"),
                             titlePrefix_ + QStringLiteral(" Serial Port Error"),
                             MsgIcon::Exclamation, MsgButtons::Ok);
        SetBusy(remembered);
        return;
    }
    // The program is ending: only work that must finish (the bus put back on line) still talks.
    if (WaitsCutShort()) return;
    SetRTSAndWait(true);
    SetBusy(true);
    // Whatever came before this command is no answer to it; kept aside so the caller can tell
    // what it was (a late answer to an earlier command).
    drained_ += comm_->Input();
    responseData_.clear();
    responseReceived_ = false;
    comm_->Output(DataToSend);
    ++sendCount_;
    lastCommandSent_ = DataToSend;
    if (AppendCR) {
        comm_->Output(QStringLiteral("\r"));
        lastCommandSent_ += QLatin1Char('\r');
    }
    if (AppendLF) {
        comm_->Output(QStringLiteral("\n"));
        lastCommandSent_ += QLatin1Char('\n');
    }
    mvarStopWatch.Reset();
    WaitForSendBuffer();
    mvarDelayCountdown.Arm(5);
    WaitForCountdown(mvarDelayCountdown);
    SetRTSAndWait(false);
    SetBusy(remembered);
}

QString cSerialComV2::ComResponse() {
    bool timed = false;
    // Runs when bytes arrive; false once the line is gone, so a hung-up port is not watched on.
    const auto collect = [this, &timed](int) {
        if (comm_) responseData_ += comm_->Input();
        // The response time is taken once per window, when text is first seen.
        if (!timed && !responseData_.isEmpty()) {
            responseTime_ = mvarStopWatch.Elapsed();
            timed = true;
        }
        return ComPortOpen();
    };
    mvarResponseCountdown.Arm(responseWaitTime_);
    // The window is never cut short: an answer may come in pieces. A closed port has nothing to
    // wait for but the window's end.
    QList<int> watched;
    if (ComPortOpen()) watched.append(comm_->InputReadyFd());
    WaitForCountdownWoken(mvarResponseCountdown, watched, collect);
    if (comm_) responseData_ += comm_->Input();
    return responseData_;
}

bool cSerialComV2::ComSendAndReceive(const QString& sCommand, QString& sCommandResponse,
                                     bool WaitForResponse) {
    mvarSavedPointer = busy_;
    bool result = false;
    // Nothing of an earlier exchange may pass for this one's answer.
    sCommandResponse.clear();
    responseData_.clear();
    drained_.clear();
    responseReceived_ = false;
    portLost_ = false;
    if (sCommand.isEmpty()) {
        sCommandResponse = QStringLiteral("<No Data To Send>");
    } else {
        SetBusy(true);
        const quint64 sentBefore = sendCount_;
        ComSend(sCommand);
        if (!WaitForResponse) {
            // A command that did not leave is no exchange done.
            if (sendCount_ != sentBefore && ComPortOpen()) {
                sCommandResponse = QStringLiteral("<Done>");
                responseReceived_ = true;
                result = true;
            } else {
                sCommandResponse = QStringLiteral("<No Response>");
            }
        } else {
            for (int attempt = 1; attempt <= retries_; ++attempt) {
                const QString answer = ComResponse();
                // Text read before the line hung up is still this command's answer.
                if (!answer.isEmpty()) {
                    sCommandResponse = answer;
                    responseReceived_ = true;
                    result = true;
                    break;
                }
                // The program is ending: no further copies, no further windows.
                if (WaitsCutShort()) break;
                ComSend(sCommand);
            }
            if (!responseReceived_) sCommandResponse = QStringLiteral("<No Response>");
        }
        portLost_ = !result && !ComPortOpen();
    }
    SetBusy(mvarSavedPointer);
    return result;
}

bool cSerialComV2::ComOpenWithParams(qint16 ComPort, qint32 BaudRate, const QString& Parity,
                                     qint16 DataBits, qint16 StopBits, bool OpenComPort) {
    return OpenWithParams(ComPort, BaudRate, Parity, DataBits, StopBits, OpenComPort, false);
}

bool cSerialComV2::ComReopenQuietly(qint16 ComPort, qint32 BaudRate, const QString& Parity,
                                    qint16 DataBits, qint16 StopBits) {
    return OpenWithParams(ComPort, BaudRate, Parity, DataBits, StopBits, true, true);
}

bool cSerialComV2::OpenWithParams(qint16 ComPort, qint32 BaudRate, const QString& Parity,
                                  qint16 DataBits, qint16 StopBits, bool OpenComPort, bool quiet) {
    if (!comm_) return false;
    const QString settings = QString::number(BaudRate) + QLatin1Char(',') + Parity.trimmed() +
                             QLatin1Char(',') + QString::number(DataBits) + QLatin1Char(',') +
                             QString::number(StopBits);
    if (comm_->PortOpen()) comm_->SetPortOpen(false);
    const bool portSet = comm_->SetCommPort(ComPort);
    // Quietly, a port that is not there is simply no port; otherwise it is said and asked for.
    if (quiet ? !portSet : InvalidPortReported()) return false;
    comm_->SetSettings(settings);
    comm_->SetInputLen(0);
    comm_->SetRTSEnable(false);
    comm_->SetPortOpen(OpenComPort);
    if (!quiet && InvalidPortReported()) return false;
    return comm_->PortOpen();
}

void cSerialComV2::OpenPortFromSettings(bool OpenIt) {
    mvarIni.SetCommand(1);
    mvarIni.SetFileName(iniFilename_);
    mvarIni.SetSection(SerialIni::Section());

    QStringList parts;
    for (const QString& key : SerialIni::LineKeys()) {
        const QString value = mvarIni.DataRetrieve(key);
        if (value.isEmpty()) {
            if (quiet_) return;
            prompter_.MessageBox(QStringLiteral("Serial Port Settings are Incorrect"),
                                 titlePrefix_ + QStringLiteral(" Connect Error"), MsgIcon::Critical,
                                 MsgButtons::Ok);
            return;
        }
        parts << value;
    }

    const QString port = mvarIni.DataRetrieve(SerialIni::PortKey());
    if (port.isEmpty()) {
        if (quiet_) return;
        prompter_.MessageBox(QStringLiteral("Please Update Serial Port Information"),
                             titlePrefix_ + QStringLiteral("Unable to Initialize Serial Port"),
                             MsgIcon::Exclamation, MsgButtons::Ok);
        prompter_.ShowSerialConfigDialog();
        return;
    }
    if (!comm_) return;
    if (comm_->PortOpen()) comm_->SetPortOpen(false);
    // A port value that is no number names no port: it is reported as an invalid port rather
    // than silently opening whichever port was used last.
    bool ok = false;
    const int number = port.trimmed().toInt(&ok);
    if (!ok || number < 1 || number > 32767) {
        comm_->SetCommPort(0);
    } else {
        comm_->SetCommPort(static_cast<qint16>(number));
    }
    if (InvalidPortReported()) return;
    comm_->SetSettings(parts.join(QLatin1Char(',')));
    comm_->SetInputLen(0);
    comm_->SetRTSEnable(false);
    comm_->SetPortOpen(OpenIt);
    InvalidPortReported();
}

void cSerialComV2::CreateDefaultIniFile() {
    if (iniFilename_.isEmpty()) return;
    const QString path = QDir(AppPaths::DataDir()).filePath(iniFilename_);
    QByteArray text;
    QString why;
    switch (ReadFileBounded(path, cINI::kMaxBytes, &text, &why)) {
        case ReadOutcome::Read:
            return;
        case ReadOutcome::Refused:
            // A pipe, a device or a huge file in its place: said once, and left as it is.
            SerialIni::ReportNotRead(prompter_, why);
            return;
        case ReadOutcome::Missing:
            break;
    }
    cINI ini;
    ini.SetCommand(1);
    ini.SetFileName(iniFilename_);
    ini.SetSection(SerialIni::Section());
    for (const auto& [key, value] : SerialIni::LineDefaults()) {
        if (!ini.DataSave(key, value)) {
            SerialIni::ReportNotSaved(prompter_, QDir(AppPaths::DataDir()).filePath(iniFilename_));
            return;
        }
    }
}

}  // namespace tl
