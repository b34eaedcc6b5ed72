#pragma once

#include <QString>
#include <functional>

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
    // True when the adapter acknowledged ("*" first).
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

  private:
    // Whether further attempts are pointless: the port was lost, or the program is ending.
    bool GiveUp() const;
    void OpenIfAsked(qint16 comPort, bool openComPort);
    void CloseIfAsked(bool openComPort, bool closeComPortWhenDone);
    void SetInfoLabel(const QString& text);

    cSerialComV2& serial_;
    clsOBDData& obd_;
    QString infoLabel_;
};

}  // namespace tl
