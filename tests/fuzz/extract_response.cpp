// Adapter answers: any bytes, as one listening window received them. Besides not crashing, the
// decoder keeps its word: only a trailing LF is ever removed; a success is an answer framed by "*"
// and CR whose letter is the one asked for and whose field is whole (its exact length, and only
// hexadecimal digits where a number is read); a success changes only that letter's values, and a
// failure changes nothing.
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obd/cls_obd_data.h"

namespace {

struct Values {
    float pos, neg, ref;
    qint16 cp, cn, cr;
    QString version;
    bool relay;
    static Values Of(const tl::clsOBDData& d) {
        return {d.VoltageN2Positive(), d.VoltageN2Negative(), d.VoltageN2Reference(),
                d.CountN2Positive(),   d.CountN2Negative(),   d.CountN2Reference(),
                d.VersionFirmware(),   d.RelayIsolate()};
    }
    // Voltages by their bits: a NaN from the adapter is still the same value.
    bool SameVolts(const Values& o) const {
        return std::memcmp(&pos, &o.pos, sizeof pos) == 0 &&
               std::memcmp(&neg, &o.neg, sizeof neg) == 0 &&
               std::memcmp(&ref, &o.ref, sizeof ref) == 0;
    }
    bool SameCounts(const Values& o) const { return cp == o.cp && cn == o.cn && cr == o.cr; }
};

bool AllHex(QStringView field) {
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

quint32 Hex(QStringView field) {
    return field.toString().toUInt(nullptr, 16);
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tl::clsOBDData record;
    const QString original =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The whole text as one answer: the framing.
    QString text = original;
    const bool ok = record.ExtractResponseData(text);
    const bool stripped = original.size() >= 3 && original.endsWith(QLatin1Char('\n'));
    Check(text == (stripped ? original.chopped(1) : original));
    Check(ok == record.OBDFound());
    Check(!ok || (text.startsWith(QLatin1Char('*')) && text.endsWith(QLatin1Char('\r'))));

    // The window cut into answers, each offered as the answer to each command: what decodes is
    // what the command asked for, and nothing else moves.
    const tl::clsOBDData::Answers answers = tl::clsOBDData::SplitAnswers(original);
    const QByteArray commands[] = {
        tl::clsOBDData::CommandGetVoltages(), tl::clsOBDData::CommandGetCounts(),
        tl::clsOBDData::CommandGetFirmwareVersion(), tl::clsOBDData::CommandRelay(true),
        tl::clsOBDData::CommandRelay(false)};
    for (const auto& frame : answers.frames) {
        Check(frame.text.startsWith(QLatin1Char('*')) && frame.text.endsWith(QLatin1Char('\r')));
        Check(frame.text.at(1) == frame.letter);
        for (const QByteArray& command : commands) {
            const QChar asked = tl::clsOBDData::AnswerLetter(command);
            if (frame.letter != asked) continue;
            const Values before = Values::Of(record);
            QString answer = frame.text;
            const bool decoded = record.ExtractResponseData(answer);
            const Values after = Values::Of(record);
            const QStringView field = QStringView(answer).mid(2, answer.size() - 3);
            if (!decoded) {
                Check(after.SameVolts(before) && after.SameCounts(before) &&
                      after.version == before.version && after.relay == before.relay);
                continue;
            }
            const char letter = static_cast<char>(asked.unicode());
            static const char kLetters[] = "MCVRX";
            static const qsizetype kWidths[] = {24, 12, 4, 0, 0};
            Check(field.size() == kWidths[std::strchr(kLetters, letter) - kLetters]);
            switch (letter) {
                case 'M': {
                    Check(AllHex(field));
                    const quint32 bits = Hex(field.mid(0, 8));
                    Check(std::memcmp(&bits, &after.pos, sizeof bits) == 0);
                    Check(after.SameCounts(before) && after.version == before.version);
                    break;
                }
                case 'C':
                    Check(AllHex(field));
                    Check(after.cr == static_cast<qint16>(Hex(field.mid(8, 4))));
                    Check(after.SameVolts(before) && after.version == before.version);
                    break;
                case 'V':
                    Check(after.version == field.toString());
                    Check(after.SameVolts(before) && after.SameCounts(before));
                    break;
                case 'R':
                case 'X':
                    Check(after.relay == (letter == 'R'));
                    Check(after.SameVolts(before) && after.SameCounts(before) &&
                          after.version == before.version);
                    break;
            }
        }
    }
    return 0;
}
