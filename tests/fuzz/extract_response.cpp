// Adapter answers: any bytes into ExtractResponseData. Besides not crashing, the decoder keeps its
// word: only a trailing LF is ever removed, and a success is an answer framed by "*" and CR.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "obd/cls_obd_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tl::clsOBDData record;
    const QString original =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString text = original;
    const bool ok = record.ExtractResponseData(text);

    const bool stripped = original.size() >= 3 && original.endsWith(QLatin1Char('\n'));
    if (text != (stripped ? original.chopped(1) : original)) std::abort();
    if (ok != record.OBDFound()) std::abort();
    if (ok && (!text.startsWith(QLatin1Char('*')) || !text.endsWith(QLatin1Char('\r')))) {
        std::abort();
    }
    return 0;
}
