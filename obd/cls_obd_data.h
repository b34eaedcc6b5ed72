#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tl {

class NumbridgeLoader;

// The adapter's on-board diagnostics record: the command texts, and the decoded values of the
// adapter's answers. No input or output here: callers send the command bytes and hand the answer
// text back to ExtractResponseData.
//
// Command texts are the bytes sent on the wire (QByteArray, plain ASCII). Answers are texts whose
// characters are the received bytes (Latin-1).
class clsOBDData {
  public:
    // Voltage answers are converted through `loader`; the program's shared one by default.
    explicit clsOBDData(NumbridgeLoader* loader = nullptr);

    float VoltageN2PositiveToNegative() const { return voltageN2PositiveToNegative_; }
    void SetVoltageN2PositiveToNegative(float v) { voltageN2PositiveToNegative_ = v; }
    float VoltageScalingFactor() const { return voltageScalingFactor_; }
    void SetVoltageScalingFactor(float v) { voltageScalingFactor_ = v; }
    QString VersionFirmware() const { return versionFirmware_; }
    void SetVersionFirmware(const QString& v) { versionFirmware_ = v; }
    qint16 CountN2Reference() const { return countN2Reference_; }
    void SetCountN2Reference(qint16 v) { countN2Reference_ = v; }
    qint16 CountN2Negative() const { return countN2Negative_; }
    void SetCountN2Negative(qint16 v) { countN2Negative_ = v; }
    qint16 CountN2Positive() const { return countN2Positive_; }
    void SetCountN2Positive(qint16 v) { countN2Positive_ = v; }
    float VoltageN2Reference() const { return voltageN2Reference_; }
    void SetVoltageN2Reference(float v) { voltageN2Reference_ = v; }
    float VoltageN2Positive() const { return voltageN2Positive_; }
    void SetVoltageN2Positive(float v) { voltageN2Positive_ = v; }
    float VoltageN2Negative() const { return voltageN2Negative_; }
    void SetVoltageN2Negative(float v) { voltageN2Negative_ = v; }
    bool RelayIsolate() const { return relayIsolate_; }
    void SetRelayIsolate(bool v) { relayIsolate_ = v; }

    static QByteArray CommandGetVoltages();
    static QByteArray CommandGetCounts();
    static QByteArray CommandGetFirmwareVersion();
    static QByteArray CommandRelay(bool isolate);
    static QByteArray CommandCalibrate();
    // Whether the last ExtractResponseData call succeeded.
    bool OBDFound() const { return obdFound_; }
    static QByteArray CommandUnlockOBD();

    // Decodes one answer ("*", the command letter, its data, CR, at most one LF) into the
    // members. Removes one trailing LF from `response`. A field must be whole: the exact length,
    // and hexadecimal digits only where a number is read. Any failure (also a voltage answer when
    // the numbridge library cannot be loaded) changes nothing but OBDFound.
    bool ExtractResponseData(QString& response);

    // Every value back to what a new record holds: each adapter starts from nothing, so none
    // shows another's voltages, counts or firmware.
    void Clear();

    // One answer as it stood in what a listening window received: "*", a letter, the data, CR
    // (the LF after it taken off).
    struct AnswerFrame {
        QChar letter;
        QString text;
    };
    // What a window received, cut into the answers it holds, in arrival order, and the bytes
    // that belong to no complete answer (noise, an answer cut off by the window's end).
    struct Answers {
        QList<AnswerFrame> frames;
        QString stray;
    };
    static Answers SplitAnswers(QStringView received);
    // The letter that an answer to this command carries ('M' for "#TRNLKM" CR); a null QChar
    // for a command that is not answered (the unlock).
    static QChar AnswerLetter(const QByteArray& command);
    // An answer to another of the adapter's commands: a late answer to an earlier command.
    static bool IsLateAnswer(const AnswerFrame& frame, QChar expected);

    // Why the numbers library that converts voltage answers could not be loaded (the files tried
    // and the loader's reasons); empty while it is loaded or not yet needed.
    QString NumbersLibraryProblem() const;

  private:
    NumbridgeLoader* loader_;
    float voltageN2Negative_ = 0;
    float voltageN2Positive_ = 0;
    float voltageN2Reference_ = 0;
    qint16 countN2Positive_ = 0;
    qint16 countN2Negative_ = 0;
    qint16 countN2Reference_ = 0;
    QString versionFirmware_;
    float voltageScalingFactor_ = 0;
    float voltageN2PositiveToNegative_ = 0;
    bool relayIsolate_ = false;
    bool obdFound_ = false;
};

}  // namespace tl
