#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tl {

// Status of a D2XX operation: 0 is success, anything else a failure that callers only keep as a
// number. The values follow the adapter library's own numbering.
enum D2xxStatus : quint32 {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_OTHER_ERROR = 18,
};

// FT_Purge mask bits.
constexpr quint32 FT_PURGE_RX = 1;
constexpr quint32 FT_PURGE_TX = 2;
// FT_SetDataCharacteristics codes.
constexpr quint8 FT_BITS_8 = 8;
constexpr quint8 FT_BITS_7 = 7;
constexpr quint8 FT_STOP_BITS_1 = 0;
constexpr quint8 FT_STOP_BITS_2 = 2;
constexpr quint8 FT_PARITY_NONE = 0;
constexpr quint8 FT_PARITY_ODD = 1;
constexpr quint8 FT_PARITY_EVEN = 2;
constexpr quint8 FT_PARITY_MARK = 3;
constexpr quint8 FT_PARITY_SPACE = 4;
// FT_SetFlowControl codes.
constexpr quint16 FT_FLOW_NONE = 0x0000;
constexpr quint16 FT_FLOW_RTS_CTS = 0x0100;
constexpr quint16 FT_FLOW_DTR_DSR = 0x0200;
constexpr quint16 FT_FLOW_XON_XOFF = 0x0400;
// FT_GetDeviceInfoDetail flags bit: the device is open.
constexpr quint32 FT_FLAGS_OPENED = 1;
// Sizes of the serial number and description buffers of FT_GetDeviceInfoDetail.
constexpr int kD2xxSerialBufferSize = 16;
constexpr int kD2xxDescriptionBufferSize = 64;

// Direct access to the adapter's USB chip: the operations the program uses, shaped as the
// adapter library offers them. Handles are opaque values that are never reused within a process,
// so a stale handle can only fail, never reach another device.
class D2xx {
  public:
    virtual ~D2xx() = default;

    // Whether the provider of these operations is installed on this machine.
    virtual bool Present() = 0;

    // Builds the device list; numDevices is the count of attached devices.
    virtual quint32 FT_CreateDeviceInfoList(quint32& numDevices) = 0;
    // Details of entry index of the list the last FT_CreateDeviceInfoList built. serial and
    // description come back as buffers of 16 and 64 bytes: the text, then NULs (a text that fills
    // the buffer has no NUL). id is vendor << 16 | product. handle is 0 unless the device is open
    // here.
    virtual quint32 FT_GetDeviceInfoDetail(quint32 index, quint32& flags, quint32& type,
                                           quint32& id, quint32& locId, QByteArray& serial,
                                           QByteArray& description, quintptr& handle) = 0;
    virtual quint32 FT_Open(int deviceNumber, quintptr& handle) = 0;
    virtual quint32 FT_Close(quintptr handle) = 0;
    // Major, minor and build in the three low bytes (3.01.15 is 0x30115).
    virtual quint32 FT_GetLibraryVersion(quint32& version) = 0;
    // The n of "COM n" for the device; -1 when it has none.
    virtual quint32 FT_GetComPortNumber(quintptr handle, qint32& comPort) = 0;
    virtual quint32 FT_SetBaudRate(quintptr handle, quint32 baudRate) = 0;
    virtual quint32 FT_SetDataCharacteristics(quintptr handle, quint8 wordLength, quint8 stopBits,
                                              quint8 parity) = 0;
    virtual quint32 FT_SetFlowControl(quintptr handle, quint16 flowControl, quint8 xon,
                                      quint8 xoff) = 0;
    // Number of received bytes waiting.
    virtual quint32 FT_GetQueueStatus(quintptr handle, quint32& rxBytes) = 0;
    virtual quint32 FT_Purge(quintptr handle, quint32 mask) = 0;
    // What FT_SetEventNotification with FT_EVENT_RXCHAR offers: a descriptor that turns readable
    // when received bytes arrive on the open device, so a wait can sleep until then. -1 when the
    // provider has none; callers then query the queue on a timer instead.
    virtual int RxEventFd(quintptr handle) {
        (void)handle;
        return -1;
    }

    // Not D2XX operations, for a listener that decodes what it counts: the bytes the receive
    // queue took in since the last call (the queue's count stays as it is), and the line errors
    // (framing, parity, overrun, break) the driver counted on the device since it was opened; -1
    // when the device cannot tell.
    virtual QByteArray TakeHeard(quintptr handle) {
        (void)handle;
        return QByteArray();
    }
    virtual qint64 LineErrorCount(quintptr handle) {
        (void)handle;
        return -1;
    }

    // Not a D2XX operation: the device node of entry index of the last device list, so that a
    // device that does not open can be asked why. "" when the provider has no such node.
    virtual QString DeviceNode(quint32 index) {
        (void)index;
        return QString();
    }
};

// The provider the program uses: the Linux one unless a test (or the inventory's tests) put
// another in place. SetD2xxProvider(nullptr) restores the Linux provider; the caller keeps
// ownership of what it sets.
D2xx& D2xxProvider();
void SetD2xxProvider(D2xx* provider);

// Sets a provider for the life of a scope (tests).
class ScopedD2xxProvider {
  public:
    explicit ScopedD2xxProvider(D2xx* provider);
    ~ScopedD2xxProvider();
    ScopedD2xxProvider(const ScopedD2xxProvider&) = delete;
    ScopedD2xxProvider& operator=(const ScopedD2xxProvider&) = delete;

  private:
    D2xx* previous_;
};

}  // namespace tl
