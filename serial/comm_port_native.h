#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "serial/comm_port.h"

namespace tl {

// The platform side of MSCommPort: one implementation per system (comm_port_unix.cpp here).
// Every failure comes back as an error number with the system's reason beside it, mapped in one
// place by the implementation.
class CommPortNative {
  public:
    struct Failure {
        CommError error = CommError::None;
        QString reason;
    };
    enum class ControlLine { Rts, Dtr };

    CommPortNative();
    ~CommPortNative();
    CommPortNative(const CommPortNative&) = delete;
    CommPortNative& operator=(const CommPortNative&) = delete;

    bool Open(const QString& devicePath, Failure& failure);
    void Close();
    bool IsOpen() const;
    // The open line's descriptor (readable when bytes arrive); -1 when closed.
    int Fd() const;
    bool Apply(const LineSettings& line, qint32 handshaking, Failure& failure);
    // Raises or drops a control line. A line the device does not have is ignored; false only
    // when the line was lost.
    bool SetControlLine(ControlLine line, bool on, Failure& failure);
    // Appends everything waiting to `into`. False when the line hung up or failed (what was read
    // before that is still appended).
    bool ReadAvailable(QByteArray& into, Failure& failure);
    // Writes what the device takes now; returns the number of bytes taken, -1 when the line was
    // lost.
    qint64 Write(const QByteArray& bytes, Failure& failure);
    // Bytes in the driver's output queue; -1 when the line was lost.
    qint32 OutQueue(Failure& failure);

    static bool BaudSupported(qint32 baud);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace tl
