#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)

namespace tl {

// Error numbers of the serial-port control, as callers test them. The numbers are the control's
// own, so code that checks "error 8002" reads the same here.
enum class CommError : int {
    None = 0,
    InvalidPropertyValue = 380,  // a Settings text or a value out of range
    PortOpened = 8000,           // operation not valid while the port is open
    InvalidPort = 8002,          // no such port
    PortAlreadyOpen = 8005,      // held by another program
    LineSettingsFailed = 8015,   // the line settings could not be applied
    PortNotOpen = 8018,          // operation valid only while the port is open
    LineLost = 8020,             // read or write failed: the line hung up, the port was closed
    AccessDenied = 8030,         // the port exists, nobody holds it, this user may not open it
};

// The line settings text "baud,parity,data bits,stop bits".
struct LineSettings {
    qint32 baud = 9600;
    char parity = 'N';  // N, E, O, M (mark) or S (space)
    int dataBits = 8;   // 5 to 8
    int stopBits = 1;   // 1 or 2
};

// Reads "9600,N,8,1". The parity may be a letter or a word ("None", "Even", "Odd", "Mark",
// "Space") in any letter case; blanks around the fields are allowed. nullopt when the text is not
// a settings text.
std::optional<LineSettings> ParseLineSettings(const QString& text);

// Bytes as a readable line for the log: printable ASCII as is, the rest as \r, \n or \xHH.
QString EscapedBytes(const QByteArray& bytes);

class CommPortNative;

// A serial port with the operations of the serial-port control the program was built around.
// "COM n" is resolved by the device-root rule (ComPortDevicePath). Every operation that can fail
// records an error number (LastError) and the system's reason (LastErrorText) and never throws;
// an operation that succeeds clears them.
//
// A line that hangs up (adapter unplugged, far side of a pseudo-terminal closed) is noticed by
// the next operation that touches it: the port is closed at once, the error is LineLost, and
// from then on the port reads as closed.
class MSCommPort {
  public:
    MSCommPort();
    ~MSCommPort();
    MSCommPort(const MSCommPort&) = delete;
    MSCommPort& operator=(const MSCommPort&) = delete;

    // Port number n of "COM n". Changing it while the port is open fails with PortOpened.
    qint16 CommPort() const { return commPort_; }
    bool SetCommPort(qint16 port);

    // Line settings text. An unreadable text fails with InvalidPropertyValue and changes
    // nothing; while open, the new settings apply at once.
    QString Settings() const { return settings_; }
    bool SetSettings(const QString& text);

    // Opening: InvalidPort when the port does not exist, PortAlreadyOpen when another program
    // holds it, AccessDenied when this user may not open it. Closing a closed port does nothing.
    bool PortOpen();
    bool SetPortOpen(bool open);

    // All waiting text (at most InputLen characters when InputLen > 0), one character per byte.
    // A closed port gives "".
    QString Input();
    // Writes text, one byte per character (characters above 255 become '?'). Bytes the line
    // cannot take at once are kept and sent as it drains.
    bool Output(const QString& text);
    bool OutputBytes(const QByteArray& bytes);
    // Bytes not yet sent: ours still waiting plus the driver's queue (TIOCOUTQ). 0 when closed.
    qint32 OutBufferCount();
    // A descriptor that turns readable when bytes arrive, for waits that sleep until then; -1
    // while the port is closed.
    int InputReadyFd() const;
    // Bytes received and not yet read. 0 when closed.
    qint32 InBufferCount();

    qint32 InBufferSize() const { return inBufferSize_; }
    bool SetInBufferSize(qint32 size);
    qint32 OutBufferSize() const { return outBufferSize_; }
    bool SetOutBufferSize(qint32 size);
    // 0 = Input returns everything waiting.
    qint32 InputLen() const { return inputLen_; }
    bool SetInputLen(qint32 len);
    // 0 = text, 1 = binary. Input gives the same characters either way.
    qint32 InputMode() const { return inputMode_; }
    bool SetInputMode(qint32 mode);
    // The control lines. A line the device cannot drive (a pseudo-terminal has no RTS) is not an
    // error: the setting is kept and the exchange goes on.
    bool RTSEnable() const { return rts_; }
    bool SetRTSEnable(bool on);
    bool DTREnable() const { return dtr_; }
    bool SetDTREnable(bool on);
    bool EOFEnable() const { return eofEnable_; }
    void SetEOFEnable(bool on) { eofEnable_ = on; }
    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both.
    qint32 Handshaking() const { return handshaking_; }
    bool SetHandshaking(qint32 mode);
    // Notification thresholds; this port sends no notifications, the values are kept.
    qint32 RThreshold() const { return rThreshold_; }
    void SetRThreshold(qint32 n) { rThreshold_ = n; }
    qint32 SThreshold() const { return sThreshold_; }
    void SetSThreshold(qint32 n) { sThreshold_ = n; }

    CommError LastError() const { return error_; }
    int LastErrorNumber() const { return static_cast<int>(error_); }
    QString LastErrorText() const { return errorText_; }
    void ClearError();

    // The device this port opens ("" for a port number below 1).
    QString DevicePath() const;

  private:
    bool Fail(CommError error, const QString& text);
    bool Succeed();
    // Closes the port after a hang-up or an I/O error and records why.
    void LoseLine(const QString& reason);
    // Applies the line settings and handshaking to an open line.
    bool ApplyLineSettings();
    // Sets RTS (rts true) or DTR on an open line; a line the device cannot set is no error.
    bool ApplyControlLine(bool rts, bool on);
    // Sends what the line did not take before. False when the line was lost.
    bool FlushPending();
    // Moves whatever the device holds into rx_. False when the line was lost.
    bool Drain();

    std::unique_ptr<CommPortNative> native_;
    qint16 commPort_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    LineSettings line_;
    qint32 inBufferSize_ = 1024;
    qint32 outBufferSize_ = 512;
    qint32 inputLen_ = 0;
    qint32 inputMode_ = 0;
    bool rts_ = false;
    bool dtr_ = false;
    bool eofEnable_ = false;
    qint32 handshaking_ = 0;
    qint32 rThreshold_ = 0;
    qint32 sThreshold_ = 0;
    QByteArray rx_;
    QByteArray pending_;
    CommError error_ = CommError::None;
    QString errorText_;
};

// The COM numbers from first to last that exist on this machine, free or held by another
// program, in ascending order. Each is probed by opening and closing it at once.
QList<int> ExistingComPorts(int first = 1, int last = 20);

}  // namespace tl
