#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tl {

// One D2XX device handle: open a device by its D2XX index at fixed line settings (9600 baud,
// 8 data bits, 1 stop bit, no parity, no flow control), tell how many received bytes wait, purge
// the receive queue, close. The main window keeps one for its whole life and listens on one
// adapter after another with it.
class clsFTDI {
  public:
    clsFTDI();
    ~clsFTDI();
    clsFTDI(const clsFTDI&) = delete;
    clsFTDI& operator=(const clsFTDI&) = delete;

    // Opens device Index (-1: the current FTIndex) and applies the line settings. True when all of
    // it succeeded. A handle the object still holds from an earlier open is released first.
    bool FTOpen(const qint32& Index);
    // Received bytes waiting; 0 on any failure. Reopens (FTOpen(-1)) when the last open failed.
    qint32 RxBytesWaiting();
    // A descriptor that turns readable when bytes arrive on the open device; -1 when there is
    // none to wait on (the caller then queries RxBytesWaiting on a timer).
    int RxEventFd() const;
    // The bytes behind RxBytesWaiting's count that arrived since the last call, for a listener
    // that decodes them; the count is not changed. Empty when the device offers none.
    QByteArray TakeHeard();
    // Line errors the driver counted on the open device; -1 when it cannot tell.
    qint64 LineErrorCount();
    // Empties the receive queue.
    bool FTPurgeRX();
    // Releases the handle. True when the close succeeded (with the driver absent: when the
    // object's previous call did). The handle is never used again: later calls that need one fail
    // until the next FTOpen.
    bool FTClose();

    qint32 FTIndex() const { return FTIndex_; }
    void setFTIndex(qint32 index) { FTIndex_ = index; }
    quint32 FTHandle() const { return FTHandle_; }
    // Status of the object's last D2XX call (0 = success).
    quint32 Status() const { return mvarStatus; }
    bool Opened() const { return mvarOpened; }

    void SetDefaultParameters();

  private:
    qint32 FTIndex_ = 0;
    quint32 FTHandle_ = 0;
    quint32 mvarStatus = 0;
    bool mvarOpened = false;
    quint32 mvarBaudRate = 9600;
    quint8 mvarDataBits = 8;
    quint8 mvarStopBits = 0;
    quint8 mvarParity = 0;
};

}  // namespace tl
