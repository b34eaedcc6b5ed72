#include "obd/cls_obd_data.h"

#include "obd/numbridge_loader.h"

#include <array>
#include <optional>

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

// The field's value as its bit pattern; nothing when any character is not a hexadecimal digit
// (a field with noise in it holds no number, not the number of its leading digits).
std::optional<quint32> ReadHex(QStringView field) {
    quint32 value = 0;
    for (QChar c : field) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<quint32>(digit);
    }
    return value;
}

bool IsAnswerLetter(QChar c) {
    return c == QLatin1Char('M') || c == QLatin1Char('C') || c == QLatin1Char('V') ||
           c == QLatin1Char('R') || c == QLatin1Char('X');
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

void clsOBDData::Clear() {
    *this = clsOBDData(loader_);
}

QChar clsOBDData::AnswerLetter(const QByteArray& command) {
    // "#TRNLK" and the letter, then CR: the answer repeats the letter.
    if (command.size() == 8 && command.startsWith("#TRNLK") && command.endsWith('\r'))
        return QLatin1Char(command.at(6));
    return QChar();
}

clsOBDData::Answers clsOBDData::SplitAnswers(QStringView received) {
    Answers out;
    qsizetype at = 0;
    while (at < received.size()) {
        const qsizetype star = received.indexOf(QLatin1Char('*'), at);
        const qsizetype cr = star < 0 ? -1 : received.indexOf(QLatin1Char(kCR), star);
        if (star < 0 || cr < 0 || cr - star < 2) {
            // No complete answer from here on (or "*" CR, which answers nothing).
            const qsizetype end = star < 0 || cr < 0 ? received.size() : cr + 1;
            out.stray += received.mid(at, end - at);
            at = end;
            continue;
        }
        out.stray += received.mid(at, star - at);
        AnswerFrame frame{received.at(star + 1), received.mid(star, cr - star + 1).toString()};
        at = cr + 1;
        // The one LF that may follow an answer belongs to it.
        if (at < received.size() && received.at(at) == QLatin1Char(kLF)) ++at;
        out.frames.append(frame);
    }
    return out;
}

bool clsOBDData::IsLateAnswer(const AnswerFrame& frame, QChar expected) {
    return frame.letter != expected && IsAnswerLetter(frame.letter);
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
    // Every field of an answer is read before anything is stored: an answer that is not whole
    // and well formed leaves the record as it was, so no value outlives its own answer.
    const auto fields = [&](int count, int width) {
        std::array<std::optional<quint32>, 3> values{};
        if (d != count * width) return values;
        for (int i = 0; i < count; ++i) values[i] = ReadHex(data.mid(i * width, width));
        return values;
    };

    if (letter == QLatin1Char('C')) {
        const auto v = fields(3, 4);
        if (!v[0] || !v[1] || !v[2]) return false;
        countN2Positive_ = static_cast<qint16>(static_cast<quint16>(*v[0]));
        countN2Negative_ = static_cast<qint16>(static_cast<quint16>(*v[1]));
        countN2Reference_ = static_cast<qint16>(static_cast<quint16>(*v[2]));
    } else if (letter == QLatin1Char('M')) {
        const auto v = fields(3, 8);
        if (!v[0] || !v[1] || !v[2]) return false;
        std::optional<float> volts[3];
        // No library to convert with: no voltage is known.
        for (int i = 0; i < 3; ++i) {
            volts[i] = loader_->ConvertToIEEE(static_cast<qint32>(*v[i]));
            if (!volts[i]) return false;
        }
        voltageN2Positive_ = *volts[0];
        voltageN2Negative_ = *volts[1];
        voltageN2Reference_ = *volts[2];
    } else if (letter == QLatin1Char('V')) {
        if (d != 4) return false;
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
