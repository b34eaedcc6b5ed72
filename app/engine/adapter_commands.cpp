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
    CountLateIn(serial_.Drained());
    if (!GiveUp()) {
        serial_.ComSendAndReceive(Text(clsOBDData::CommandUnlockOBD()), response, false);
        CountLateIn(serial_.Drained());
    }
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return true;
}

void AdapterCommands::CountLateIn(const QString& drained) {
    for (const auto& frame : clsOBDData::SplitAnswers(drained).frames)
        if (clsOBDData::IsLateAnswer(frame, QChar())) ++lateAnswers_;
}

AdapterCommands::Answer AdapterCommands::Ask(const QByteArray& command) {
    Answer answer;
    QString response;
    const bool received = serial_.ComSendAndReceive(Text(command), response, true);
    const QChar letter = clsOBDData::AnswerLetter(command);
    // What came before the command went out answers an earlier one.
    CountLateIn(serial_.Drained());
    if (!received) return answer;
    const clsOBDData::Answers heard = clsOBDData::SplitAnswers(response);
    for (clsOBDData::AnswerFrame frame : heard.frames) {
        if (frame.letter != letter) {
            // An answer to an earlier command that came after its window: never this one's.
            if (clsOBDData::IsLateAnswer(frame, letter)) ++lateAnswers_;
            continue;
        }
        // A doubled answer is no fault: the last whole one counts.
        if (obd_.ExtractResponseData(frame.text)) {
            answer.decoded = true;
            answer.text = frame.text;
        } else if (!answer.decoded) {
            answer.text = frame.text;
        }
    }
    // Nothing that even looks like this command's answer: what else came is kept for a caller
    // that shows it (the version says "Version Corrupted" for it).
    if (answer.text.isEmpty()) answer.text = heard.stray;
    return answer;
}

QString AdapterCommands::OBD_RetrieveVersionCOMPort(qint16 comPort, bool openComPort,
                                                    bool closeComPortWhenDone) {
    QString result;
    OpenIfAsked(comPort, openComPort);
    for (int attempt = 0; attempt < 3; ++attempt) {
        OBD_UnlockCOMPort(comPort, openComPort, false);
        const Answer answer = Ask(clsOBDData::CommandGetFirmwareVersion());
        // Anything but a whole version answer is a failed attempt; the last text heard stays the
        // result when no attempt brings a whole one.
        if (!answer.text.isEmpty()) result = answer.text;
        if (answer.decoded || GiveUp()) break;
    }
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return result;
}

bool AdapterCommands::OBD_N2BusIsolateCOMPort(qint16 comPort, bool openComPort, bool isolate,
                                              bool closeComPortWhenDone) {
    bool result = false;
    OpenIfAsked(comPort, openComPort);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Only the relay's own acknowledgement ("*R" or "*X") says where it stands; the record's
        // relay state is set by that answer alone.
        if (Ask(clsOBDData::CommandRelay(isolate)).decoded) {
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
    OpenIfAsked(comPort, openComPort);
    const bool result = Ask(clsOBDData::CommandGetCounts()).decoded;
    CloseIfAsked(openComPort, closeComPortWhenDone);
    return result;
}

bool AdapterCommands::OBD_RetrieveVoltagesCOMPort(qint16 comPort, bool openComPort,
                                                  bool closeComPortWhenDone) {
    bool result = false;
    OpenIfAsked(comPort, openComPort);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A malformed answer is asked again like a missing one: noise on the line spoils one
        // answer, not the next.
        if (Ask(clsOBDData::CommandGetVoltages()).decoded) {
            result = true;
            break;
        }
        if (GiveUp()) break;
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
