// What the program sends a virtual adapter, in any chunking: the first byte picks the scenario
// and the chunk size, the rest is the line.
#include <cstddef>
#include <cstdint>

#include "sim/adapter_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    tl::AdapterScenario s;
    s.answerCopy = 1 + (data[0] & 3);
    s.isolateAck = data[0] & 4;
    s.reconnectAck = data[0] & 8;
    if (data[0] & 16) s.pid = 0xDCB8;
    const qsizetype chunk = 1 + (data[0] >> 5);
    tl::AdapterProtocol p(s);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    for (qsizetype at = 0; at < bytes.size(); at += chunk) p.Receive(bytes.mid(at, chunk));
    if (p.BytesReceived() != bytes.size()) __builtin_trap();
    for (const QByteArray& c : p.Commands())
        if (!c.startsWith('#') || !c.endsWith('\r')) __builtin_trap();
    return 0;
}
