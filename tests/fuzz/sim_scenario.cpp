// Scenario files come from outside the program: any bytes must give a scenario or an error.
#include <cstddef>
#include <cstdint>

#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tl::Scenario s;
    QString error;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (tl::Scenario::FromJson(bytes, s, &error)) {
        for (const tl::AdapterScenario& a : s.adapters)
            if (a.com < 1 || a.com > 255 || a.answerCopy < 1 || a.busBytesPerSecond < 0)
                __builtin_trap();
    } else if (error.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
