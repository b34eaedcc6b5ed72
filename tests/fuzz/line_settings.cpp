// The line settings text comes from Serial.ini, which people edit by hand.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "serial/comm_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto s = tl::ParseLineSettings(text)) {
        // Whatever is accepted is a line the port layer can describe.
        if (s->baud <= 0 || s->dataBits < 5 || s->dataBits > 8 ||
            (s->stopBits != 1 && s->stopBits != 2))
            __builtin_trap();
    }
    tl::EscapedBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
