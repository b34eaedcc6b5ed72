/*
 * Plays the adapter end of a serial link. ReceiveReplies counts bytes and tickle payloads, cuts
 * the input into CR-ended lines and hands each "#" line to Command. Command records the line and
 * decides whether the scenario's one-time loss fires before or after Answer. Answer applies the
 * copy-counting rule, moves the relay and the obey counts, and builds the reply, which a fixed
 * scenario response for that letter can replace. The partial line, the tickle tail, the copy run
 * and the loss flags carry over from one call to the next.
 */
#include "sim/adapter_protocol.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tl {

const QByteArray kTicklePayload = QByteArrayLiteral("Ternlink-HollowbrookDevicesInc\r\n");

namespace {
// A line longer than any command is junk; keep only its start.
constexpr int kMaxLine = 256;
}  // namespace

AdapterProtocol::AdapterProtocol(const AdapterScenario& scenario) : scenario_(scenario) {}

// Each float goes out as its bit pattern in eight upper-case hex digits, for example 1.0f gives
// 3F800000. A reply is "*M", then 24 digits, then CR LF.
QByteArray AdapterProtocol::VoltagesAnswer(const std::array<float, 3>& volts) {
    QByteArray out = "*M";
    for (float v : volts) {
        quint32 bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        out += QByteArray::number(bits, 16).rightJustified(8, '0').toUpper();
    }
    return out + "\r\n";
}

// The converter counts behind the voltages: 5 mV a count, as 16-bit two's complement.
QByteArray AdapterProtocol::CountsAnswer(const std::array<float, 3>& volts) {
    QByteArray out = "*C";
    for (float v : volts) {
        // At 200 counts a volt, 1.5 V gives 300, sent as "012C", and -0.005 V gives -1, sent as
        // "FFFF". Anything beyond about ±163.8 V is clamped to the 16-bit range.
        const long count = std::lround(std::clamp(v * 200.0, -32768.0, 32767.0));
        const quint16 bits = static_cast<quint16>(static_cast<qint16>(count));
        out += QByteArray::number(bits, 16).rightJustified(4, '0').toUpper();
    }
    return out + "\r\n";
}

QByteArray AdapterProtocol::Receive(const QByteArray& bytes) {
    QByteArray answer;
    for (const Reply& r : ReceiveReplies(bytes)) answer += r.bytes;
    return answer;
}

QList<AdapterProtocol::Reply> AdapterProtocol::ReceiveReplies(const QByteArray& bytes) {
    // tickleTail_ keeps input across calls, so a payload split over two calls is still counted.
    // Each payload found is dropped from the tail, together with everything before it.
    bytesReceived_ += bytes.size();
    tickleTail_ += bytes;
    for (int at; (at = static_cast<int>(tickleTail_.indexOf(kTicklePayload))) >= 0;) {
        ++tickles_;
        tickleTail_.remove(0, at + kTicklePayload.size());
    }
    // Only the last 31 bytes can start a payload that a later call completes; keeping just those
    // keeps the buffer small.
    if (tickleTail_.size() >= kTicklePayload.size())
        tickleTail_ = tickleTail_.right(kTicklePayload.size() - 1);

    QList<Reply> replies;
    for (char c : bytes) {
        // A lost adapter hears nothing more of what was on its way.
        if (lossDue_) break;
        if (c == '\r') {
            const QByteArray line = line_ + '\r';
            line_.clear();
            // Lines that do not start with "#", such as a bare CR, are thrown away and not
            // recorded.
            if (!line.startsWith('#')) continue;
            const QByteArray answer = Command(line);
            // The letter is the seventh byte of an eight-byte line, for example 'M' for
            // "#TRNLKM\r". Any other length gives NUL.
            if (!answer.isEmpty()) replies.append({line.size() == 8 ? line.at(6) : '\0', answer});
        } else if (c == '\n' && line_.isEmpty()) {
            continue;
        } else if (line_.size() < kMaxLine) {
            line_ += c;
        }
    }
    return replies;
}

bool AdapterProtocol::TakeLoss() {
    const bool due = lossDue_;
    lossDue_ = false;
    return due;
}

QByteArray AdapterProtocol::Command(const QByteArray& line) {
    commands_.append(line);
    const QByteArray text = line.left(line.size() - 1);
    const bool byLetter = scenario_.loseOn != '\0' && text.size() == 7 &&
                          text.startsWith("#TRNLK") && text.at(6) == scenario_.loseOn;
    // The count includes every recorded command, unlocks too, so the loss hits the command whose
    // position equals loseAfterCommands.
    const bool byCount =
        scenario_.loseAfterCommands > 0 && commands_.size() == scenario_.loseAfterCommands;
    const auto lose = [this] {
        lossFired_ = true;
        lossDue_ = true;
        ++losses_;
    };
    if (!lossFired_ && (byLetter || byCount) && !scenario_.loseAfterAnswer) {
        // Lost before it could act: the command is heard, neither obeyed nor answered.
        lose();
        return {};
    }
    // Cleared so that Answer reports whether this very copy was obeyed.
    obeyed_ = false;
    const QByteArray answer = Answer(text);
    // Lost right after acting on it: on the copy it obeys (a copy it ignores changes nothing).
    if (!lossFired_ && scenario_.loseAfterAnswer && ((byLetter && obeyed_) || byCount)) lose();
    return answer;
}

QByteArray AdapterProtocol::Answer(const QByteArray& text) {
    // A silent or non-OBD adapter still records commands, but it neither counts copies nor obeys
    // nor answers.
    if (!scenario_.AnswersObd() || scenario_.silent) return {};
    if (text == "#KBDHOB") return {};
    // With answerCopy 3, three identical texts in a row count 1, 2, 3. The third passes and resets
    // the run, so a fourth copy starts again at 1. An unlock returns above, so it does not break a
    // run.
    if (text == lastCommand_) {
        ++copies_;
    } else {
        lastCommand_ = text;
        copies_ = 1;
    }
    if (copies_ < scenario_.answerCopy) return {};
    lastCommand_.clear();
    copies_ = 0;
    obeyed_ = true;

    // Text that reaches this point is obeyed even if it is no adapter command; such text simply
    // gets no answer.
    if (text.size() != 7 || !text.startsWith("#TRNLK")) return {};
    const char letter = text.at(6);
    // A stuck relay does not obey the reconnect.
    if (letter != 'X' || scenario_.reconnectAck) ++obeyedCount_[letter];
    QByteArray answer;
    switch (letter) {
        case 'V':
            answer = "*V" + scenario_.firmware + "\r\n";
            break;
        case 'M':
            answer = VoltagesAnswer(scenario_.voltages);
            break;
        case 'C':
            answer = CountsAnswer(scenario_.voltages);
            break;
        case 'R':
            // The relay isolates even when the acknowledgement is withheld.
            isolated_ = true;
            if (!scenario_.isolateAck) return {};
            answer = "*R\r\n";
            break;
        case 'X':
            if (!scenario_.reconnectAck) return {};  // stuck relay
            isolated_ = false;
            answer = "*X\r\n";
            break;
        default:
            return {};  // calibrate and anything unknown: no answer
    }
    // A fixed response replaces the answer only for letters that got this far; the letters that
    // return early above are never answered.
    const auto fixed = scenario_.responses.constFind(letter);
    return fixed != scenario_.responses.cend() ? *fixed : answer;
}

QJsonObject AdapterProtocol::Transcript() const {
    QJsonArray commands;
    for (const QByteArray& c : commands_) commands.append(QString::fromLatin1(c));
    return QJsonObject{{"com", scenario_.com},
                       {"commands", commands},
                       {"bytes_received", static_cast<double>(bytesReceived_)},
                       {"relay", isolated_ ? "isolated" : "connected"},
                       {"tickles", tickles_},
                       {"losses", losses_}};
}

}  // namespace tl
