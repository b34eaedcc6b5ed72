#include "app/engine/adapter_commands.h"

#include "core/timers.h"
#include "obd/cls_obd_data.h"
#include "serial/c_serial_com_v2.h"

namespace tl {

namespace {
QString Text(const QByteArray& command) {
    return QString::fromLatin1(command);
}
}  // namespace

bool AdapterCommands::GiveUp() const {
    // A lost port answers no further attempt, and an ending program sends nothing more.
    return serial_.PortLost() || WaitsCutShort();
}

QString AdapterCommands::TicklePayload() {
    return QStringLiteral("Ternlink-HollowbrookDevicesInc\r\n");
}

void AdapterCommands::OpenIfAsked(qint16 comPort, bool openComPort) {
    // The commands always go out at 9600 8N1, whatever Serial.ini holds.
    if (openComPort) serial_.ComOpenWithParams(comPort, 9600, QStringLiteral("N"), 8, 1, true);
}

void AdapterCommands::CloseIfAsked(bool openComPort, bool closeComPortWhenDone) {
    if (openComPort && closeComPortWhenDone) serial_.SetComPortOpen(false);
}

bool AdapterCommands::OBD_UnlockCOMPort(qint16 comPort, bool openComPort,
                                        bool closeComPortWhenDone) {
    OpenIfAsked(comPort, openComPort);
    QString response;
    serial_.ComSendAndReceive(QStringLiteral("\r"), response, false);
    if (!GiveUp()) serial_.ComSendAndReceive(Text(clsOBDData::CommandUnlockOBD()), response, false);
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return true;
}

QString AdapterCommands::OBD_RetrieveVersionCOMPort(qint16 comPort, bool openComPort,
                                                    bool closeComPortWhenDone) {
    QString result;
    OpenIfAsked(comPort, openComPort);
    for (int attempt = 0; attempt < 3; ++attempt) {
        OBD_UnlockCOMPort(comPort, openComPort, false);
        QString response;
        if (!serial_.ComSendAndReceive(Text(clsOBDData::CommandGetFirmwareVersion()), response,
                                       true)) {
            if (GiveUp()) break;
            continue;
        }
        obd_.ExtractResponseData(response);  // strips the trailing LF; success is not needed
        if (!response.isEmpty()) {
            result = response;
            break;
        }
    }
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return result;
}

bool AdapterCommands::OBD_N2BusIsolateCOMPort(qint16 comPort, bool openComPort, bool isolate,
                                              bool closeComPortWhenDone) {
    bool result = false;
    OpenIfAsked(comPort, openComPort);
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString response;
        if (serial_.ComSendAndReceive(Text(clsOBDData::CommandRelay(isolate)), response, true) &&
            response.startsWith(QLatin1Char('*'))) {
            obd_.SetRelayIsolate(isolate);
            result = true;
            break;
        }
        if (GiveUp()) break;
    }
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return result;
}

bool AdapterCommands::OBD_RetrieveCountsCOMPort(qint16 comPort, bool openComPort,
                                                bool closeComPortWhenDone) {
    bool result = false;
    OpenIfAsked(comPort, openComPort);
    QString response;
    if (serial_.ComSendAndReceive(Text(clsOBDData::CommandGetCounts()), response, true))
        result = obd_.ExtractResponseData(response);
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return result;
}

bool AdapterCommands::OBD_RetrieveVoltagesCOMPort(qint16 comPort, bool openComPort,
                                                  bool closeComPortWhenDone) {
    bool result = false;
    OpenIfAsked(comPort, openComPort);
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString response;
        if (!serial_.ComSendAndReceive(Text(clsOBDData::CommandGetVoltages()), response, true)) {
            if (GiveUp()) break;
            continue;
        }
        if (obd_.ExtractResponseData(response)) result = true;
        // A malformed answer is not asked again.
        if (!response.isEmpty()) break;
    }
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return result;
}

bool AdapterCommands::TickleCOMPort(qint16 comPort, bool openComPort, bool closeComPortWhenDone,
                                    qint16 numberOfTimesToTransmit) {
    OpenIfAsked(comPort, openComPort);
    QString response;
    for (int i = 0; i < numberOfTimesToTransmit; ++i) {
        serial_.ComSendAndReceive(TicklePayload(), response, false);
        // A port that is not open has had its one "Could Not Open Com" box; a hundred more
        // would only hold the technician up.
        if (!serial_.ComPortOpen()) break;
    }
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return true;
}

void AdapterCommands::SetInfoLabel(const QString& text) {
    infoLabel_ = text;
    if (infoLabelChanged) infoLabelChanged(infoLabel_);
}

void AdapterCommands::TernlinkRelay(qint16 comPort, bool bOpen) {
    SetInfoLabel(QString());
    SetInfoLabel(bOpen ? QStringLiteral("Relay Open...") : QStringLiteral("Relay Close..."));
    const bool ok = OBD_N2BusIsolateCOMPort(comPort, true, bOpen, false);
    SetInfoLabel(infoLabel_ + (ok ? QStringLiteral("Success\r\n") : QStringLiteral("FAIL \r\n")));
    SetInfoLabel(infoLabel_ + QStringLiteral("Closing Port\r\n"));
    serial_.SetComPortOpen(false);
    SetInfoLabel(infoLabel_ + QStringLiteral("Finished\r\n"));
}

}  // namespace tl
