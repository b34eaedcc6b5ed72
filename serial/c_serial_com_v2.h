#pragma once

#include <QString>
#include <functional>

#include "core/timers.h"
#include "settings/cini.h"

namespace tl {

class MSCommPort;
class Prompter;

// The program's one serial connection: opens a port with given line settings, sends a command
// with RTS raised around the transmission, collects what arrives during fixed listening windows,
// retries, and reports failures through the prompter. It also owns "Serial.ini": creates it with
// defaults and opens the port from it.
//
// Every wait runs a local event loop, so the window stays live meanwhile; a request to end the
// program ends the current wait and the exchange at once.
class cSerialComV2 {
  public:
    // Shows or clears the busy pointer. Called only when the state changes.
    using BusyPointer = std::function<void(bool busy)>;

    explicit cSerialComV2(Prompter& prompter);
    ~cSerialComV2();
    cSerialComV2(const cSerialComV2&) = delete;
    cSerialComV2& operator=(const cSerialComV2&) = delete;

    // The serial-port control every operation goes to; setting it configures it for the
    // connection (ConfigureComm) without opening it. The caller keeps ownership.
    void SetmComm(MSCommPort* comm);
    MSCommPort* mComm() const { return comm_; }
    void SetBusyPointer(BusyPointer hook) { busyHook_ = std::move(hook); }

    QString IniFilename() const { return iniFilename_; }
    void SetIniFilename(const QString& name) { iniFilename_ = name; }
    QString MsgBoxTitlePrefix() const { return titlePrefix_; }
    void SetMsgBoxTitlePrefix(const QString& prefix) { titlePrefix_ = prefix; }
    QString ResponseData() const { return responseData_; }
    void SetResponseData(const QString& data) { responseData_ = data; }
    qint32 ResponseTime() const { return responseTime_; }
    void SetResponseTime(qint32 ms) { responseTime_ = ms; }
    qint32 ResponseWaitTime() const { return responseWaitTime_; }
    void SetResponseWaitTime(qint32 ms);
    qint16 Retries() const { return retries_; }
    void SetRetries(qint16 n) { retries_ = n; }
    QString LastCommandSent() const { return lastCommandSent_; }
    bool ResponseReceived() const { return responseReceived_; }
    // Whether the last exchange failed because the port was not open or its line was lost (the
    // adapter unplugged, the port taken by another program in a close/reopen gap).
    bool PortLost() const { return portLost_; }
    // What the last exchange drained from the port before each copy of its command went out:
    // bytes that arrived after an earlier window closed.
    QString Drained() const { return drained_; }
    // How many commands went out on a line so far: tells a caller whether a command left at all.
    quint64 SendCount() const { return sendCount_; }
    // While a run lasts the connection is quiet: a port that cannot be opened, is no port or was
    // lost shows no message box and opens no configuration dialog (each attempt of an exchange
    // would show one); the run finds the failure in PortLost and reports it once, as a finding.
    void SetQuiet(bool on) { quiet_ = on; }
    bool Quiet() const { return quiet_; }

    // Read: whether the port is open. Write False: close it; True: open it from the settings
    // file unless it is open already.
    bool ComPortOpen() const;
    void SetComPortOpen(bool open);

    // Configures the port with "baud,parity,data,stop", RTS low, and opens it when asked.
    // Returns whether the port is open afterwards.
    bool ComOpenWithParams(qint16 ComPort, qint32 BaudRate, const QString& Parity, qint16 DataBits,
                           qint16 StopBits, bool OpenComPort = false);
    // Opens the port as ComOpenWithParams does, but quietly: used to find a lost port again,
    // where a missing port is expected and no message may hold the caller up.
    bool ComReopenQuietly(qint16 ComPort, qint32 BaudRate, const QString& Parity, qint16 DataBits,
                          qint16 StopBits);
    // Sends sCommand and, when WaitForResponse, listens for up to Retries windows, sending the
    // command again after each silent one. The answer (or "<No Data To Send>", "<Done>",
    // "<No Response>") comes back in sCommandResponse. Every exchange starts from an empty
    // response: a port that is not open, or is lost during the exchange, gives "<No Response>"
    // and False, never an earlier answer. While the program is ending nothing is sent, except
    // inside FinishingWork.
    bool ComSendAndReceive(const QString& sCommand, QString& sCommandResponse,
                           bool WaitForResponse);
    void ComSend(const QString& DataToSend, bool AppendCR = false, bool AppendLF = false);
    // One listening window of ResponseWaitTime, always run to its end.
    QString ComResponse();
    void OpenPortFromSettings(bool OpenIt);
    // Writes the default line settings into a new settings file; an existing file is kept.
    void CreateDefaultIniFile();

  private:
    // ComOpenWithParams and ComReopenQuietly: the same steps, with or without the invalid-port
    // message and dialog.
    bool OpenWithParams(qint16 ComPort, qint32 BaudRate, const QString& Parity, qint16 DataBits,
                        qint16 StopBits, bool OpenComPort, bool quiet);
    void ConfigureComm();
    void SetRTSAndWait(bool state);
    // Shows the invalid-port message and the configuration dialog when the control's last
    // operation failed with 8002. True when it did (the routine then ends).
    bool InvalidPortReported();
    void SetBusy(bool busy);
    // Waits until the port's send buffer is empty (or the port closed, or the program ends).
    void WaitForSendBuffer();

    Prompter& prompter_;
    MSCommPort* comm_ = nullptr;
    BusyPointer busyHook_;
    bool busy_ = false;

    Stopwatch mvarStopWatch;
    Countdown mvarResponseCountdown;
    Countdown mvarDelayCountdown;
    cINI mvarIni;
    bool mvarSavedPointer = false;

    QString iniFilename_;
    QString titlePrefix_;
    QString lastCommandSent_;
    QString responseData_;
    QString drained_;
    bool responseReceived_ = false;
    bool portLost_ = false;
    bool quiet_ = false;
    quint64 sendCount_ = 0;
    qint32 responseWaitTime_ = 400;
    qint16 retries_ = 3;
    qint32 responseTime_ = 0;
};

}  // namespace tl
