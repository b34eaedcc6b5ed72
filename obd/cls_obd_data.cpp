#include "obd/cls_obd_data.h"

#include "obd/numbridge_loader.h"

namespace tl {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

// The value of the field's leading hexadecimal digits (0 with none), as its bit pattern.
quint32 ReadHex(QStringView field) {
    quint32 value = 0;
    for (QChar c : field) {
        const int digit = HexDigit(c);
        if (digit < 0) break;
        value = (value << 4) | static_cast<quint32>(digit);
    }
    return value;
}

qint16 ReadHex16(QStringView field) {
    return static_cast<qint16>(static_cast<quint16>(ReadHex(field)));
}

qint32 ReadHex32(QStringView field) {
    return static_cast<qint32>(ReadHex(field));
}

}  // namespace

clsOBDData::clsOBDData(NumbridgeLoader* loader)
    : loader_(loader ? loader : &NumbridgeLoader::Shared()) {}

QString clsOBDData::NumbersLibraryProblem() const {
    return loader_->LoadError();
}

QByteArray clsOBDData::CommandGetVoltages() {
    return QByteArrayLiteral("#TRNLKM\r");
}
QByteArray clsOBDData::CommandGetCounts() {
    return QByteArrayLiteral("#TRNLKC\r");
}
QByteArray clsOBDData::CommandGetFirmwareVersion() {
    return QByteArrayLiteral("#TRNLKV\r");
}
QByteArray clsOBDData::CommandRelay(bool isolate) {
    return isolate ? QByteArrayLiteral("#TRNLKR\r") : QByteArrayLiteral("#TRNLKX\r");
}
QByteArray clsOBDData::CommandCalibrate() {
    return QByteArrayLiteral("#TRNLK$\r");
}
QByteArray clsOBDData::CommandUnlockOBD() {
    return QByteArrayLiteral("\r#KBDHOB\r");
}

bool clsOBDData::ExtractResponseData(QString& response) {
    obdFound_ = false;
    qsizetype n = response.size();
    if (n < 3) return false;
    if (response.at(n - 1) == QLatin1Char(kLF)) {
        response.chop(1);
        --n;
    }
    if (response.at(0) != QLatin1Char('*') || response.at(n - 1) != QLatin1Char(kCR)) return false;

    const QChar letter = response.at(1);
    const qsizetype d = n - 3;
    const QStringView data = QStringView(response).mid(2, d < 0 ? 0 : d);

    if (letter == QLatin1Char('C')) {
        if (d != 12) {
            countN2Positive_ = countN2Negative_ = countN2Reference_ = 0;
            return false;
        }
        countN2Positive_ = ReadHex16(data.mid(0, 4));
        countN2Negative_ = ReadHex16(data.mid(4, 4));
        countN2Reference_ = ReadHex16(data.mid(8, 4));
    } else if (letter == QLatin1Char('M')) {
        std::optional<float> volts[3];
        if (d == 24) {
            for (int i = 0; i < 3; ++i)
                volts[i] = loader_->ConvertToIEEE(ReadHex32(data.mid(8 * i, 8)));
        }
        if (!volts[0] || !volts[1] || !volts[2]) {
            // A wrong length, or no library to convert with: no voltage is known.
            voltageN2Positive_ = voltageN2Negative_ = voltageN2Reference_ = 0;
            return false;
        }
        voltageN2Positive_ = *volts[0];
        voltageN2Negative_ = *volts[1];
        voltageN2Reference_ = *volts[2];
    } else if (letter == QLatin1Char('V')) {
        if (d != 4) {
            versionFirmware_.clear();
            return false;
        }
        versionFirmware_ = data.toString();
    } else if (letter == QLatin1Char('R')) {
        if (d != 0) return false;
        relayIsolate_ = true;
    } else if (letter == QLatin1Char('X')) {
        if (d != 0) return false;
        relayIsolate_ = false;
    } else {
        return false;
    }
    obdFound_ = true;
    return true;
}

}  // namespace tl
