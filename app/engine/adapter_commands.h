#pragma once

#include <QString>
#include <functional>
#include <utility>

namespace tl {

class cSerialComV2;
class clsOBDData;

// One on-board-diagnostics exchange, or one transmitter exercise, with the adapter on a COM port.
// Each routine opens the port first when asked and closes it afterwards when asked to open it
// and to close it when done, so callers can run one routine alone or chain several on a port that
// stays open. These are the only routines that pair a command text with the serial connection.
class AdapterCommands {
  public:
    AdapterCommands(cSerialComV2& serial, clsOBDData& obd) : serial_(serial), obd_(obd) {}

    bool OBD_UnlockCOMPort(qint16 comPort, bool openComPort, bool closeComPortWhenDone = false);
    // The adapter's version answer as left by the decoder (without its LF), or "" when no attempt
    // received anything.
    QString OBD_RetrieveVersionCOMPort(qint16 comPort, bool openComPort,
                                       bool closeComPortWhenDone = false);
    // True when the adapter acknowledged with the relay's own answer ("*R" to isolate, "*X" to
    // reconnect).
    bool OBD_N2BusIsolateCOMPort(qint16 comPort, bool openComPort, bool isolate,
                                 bool closeComPortWhenDone = false);
    bool OBD_RetrieveCountsCOMPort(qint16 comPort, bool openComPort,
                                   bool closeComPortWhenDone = false);
    bool OBD_RetrieveVoltagesCOMPort(qint16 comPort, bool openComPort,
                                     bool closeComPortWhenDone = false);
    bool TickleCOMPort(qint16 comPort, bool openComPort, bool closeComPortWhenDone = false,
                       qint16 numberOfTimesToTransmit = 0);
    void TernlinkRelay(qint16 comPort, bool bOpen);

    // The hidden information box that TernlinkRelay writes to.
    QString InfoLabel() const { return infoLabel_; }
    std::function<void(const QString&)> infoLabelChanged;

    static QString TicklePayload();

    // Answers to earlier commands that arrived too late for their own window and were thrown
    // away since the last call; reading the count starts it again.
    int TakeLateAnswers() { return std::exchange(lateAnswers_, 0); }

  private:
    // One exchange: the command, its listening windows, and what of the answer belongs to it.
    struct Answer {
        bool decoded = false;  // a whole answer to this command, decoded into the record
        QString text;          // that answer (without its LF), else the last one that did not
                               // decode, else whatever else came that answers no other command
    };
    Answer Ask(const QByteArray& command);
    // Counts the answers in what an exchange drained before its command went out.
    void CountLateIn(const QString& drained);
    // Whether further attempts are pointless: the port was lost, or the program is ending.
    bool GiveUp() const;
    void OpenIfAsked(qint16 comPort, bool openComPort);
    void CloseIfAsked(bool openComPort, bool closeComPortWhenDone);
    void SetInfoLabel(const QString& text);

    cSerialComV2& serial_;
    clsOBDData& obd_;
    QString infoLabel_;
    int lateAnswers_ = 0;
};

}  // namespace tl
