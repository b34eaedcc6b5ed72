// The version file comes from a web server: its reader must take any bytes.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "update/update_settings.h"
#include "update/version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const tl::VersionLine line = tl::ParseVersionLine(bytes);
    // A version never holds anything a comparison could trip over.
    for (const QChar c : line.version) {
        if (c.unicode() < 33 || c.unicode() > 126) std::abort();
    }
    if (line.name.contains(QLatin1Char('\n'))) std::abort();
    (void)tl::ParseUpdateSettings(bytes);
    return 0;
}
