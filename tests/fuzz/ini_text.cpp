// INI text: any bytes as section NUL key NUL value NUL other-section NUL other-key NUL text.
// Besides not crashing, a write that is accepted reads back, and leaves every other key as it
// read before.
#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

#include "settings/private_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tl::profile;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> parts;
    qsizetype pos = 0;
    for (int i = 0; i < 5; ++i) {
        const qsizetype nul = bytes.indexOf('\0', pos);
        if (nul < 0) break;
        parts << bytes.mid(pos, nul - pos);
        pos = nul + 1;
    }
    while (parts.size() < 5) parts << QByteArray();
    const QByteArray text = bytes.mid(pos);
    const QByteArray &section = parts[0], &key = parts[1], &value = parts[2];
    const QByteArray &otherSection = parts[3], &otherKey = parts[4];

    const auto otherBefore = ReadKey(text, otherSection, otherKey);
    (void)ReadKey(text, section, key);
    const auto written = WriteKey(text, section, key, value);
    if (written.has_value() != IsWritable(section, key, value)) std::abort();
    if (!written) return 0;
    if (ReadKey(*written, section, key) != value.trimmed()) std::abort();
    const bool same = section.trimmed().compare(otherSection.trimmed(), Qt::CaseInsensitive) == 0 &&
                      key.trimmed().compare(otherKey.trimmed(), Qt::CaseInsensitive) == 0;
    if (!same && ReadKey(*written, otherSection, otherKey) != otherBefore) std::abort();
    return 0;
}
