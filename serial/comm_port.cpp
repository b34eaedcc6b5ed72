/*
 * Wraps a native serial device in a property-style port object. Setters record their value and,
 * when the port is open, push it to the device at once. Failures are not thrown: they set a last
 * error code and text for callers to read. Received bytes gather in rx_ until Input hands them
 * out, and outgoing bytes wait in pending_ until the device accepts them. Any native failure
 * during reading, writing or control-line changes closes the port through LoseLine, which callers
 * then see as CommError::LineLost.
 */
#include "serial/comm_port.h"

#include "serial/comm_port_native.h"
#include "tty/com_ports.h"

// Quiet unless asked for (QT_LOGGING_RULES="ternlink.serial.debug=true").
Q_LOGGING_CATEGORY(lcSerial, "ternlink.serial", QtInfoMsg)

namespace tl {

// Needs exactly four comma-separated fields. For example, "9600, n ,8,1" gives baud 9600, parity
// 'N', 8 data bits and 1 stop bit, while "9600,N,8" or "9600,X,8,1" gives nothing.
std::optional<LineSettings> ParseLineSettings(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    LineSettings s;
    bool ok = false;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0) return std::nullopt;

    // Parity matches either the full word or its letter, with case ignored, and is always stored
    // as the letter.
    const QString parity = parts[1].trimmed().toUpper();
    static const struct {
        const char* word;
        char letter;
    } kParities[] = {{"NONE", 'N'}, {"EVEN", 'E'}, {"ODD", 'O'}, {"MARK", 'M'}, {"SPACE", 'S'}};
    bool known = false;
    for (const auto& p : kParities) {
        if (parity == QLatin1String(p.word) || parity == QLatin1Char(p.letter)) {
            s.parity = p.letter;
            known = true;
            break;
        }
    }
    if (!known) return std::nullopt;

    s.dataBits = parts[2].trimmed().toInt(&ok);
    // Data bits must be 5 to 8 and stop bits 1 or 2; a stop value of "1.5" fails toInt and is
    // refused.
    if (!ok || s.dataBits < 5 || s.dataBits > 8) return std::nullopt;
    s.stopBits = parts[3].trimmed().toInt(&ok);
    if (!ok || (s.stopBits != 1 && s.stopBits != 2)) return std::nullopt;
    return s;
}

// Renders bytes for the debug log. CR, LF and backslash are escaped, printable ASCII is kept, and
// every other byte becomes \x plus two hex digits, so the bytes A, T, CR, 0x01 log as AT\r\x01.
QString EscapedBytes(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\\') {
            out += QLatin1String("\\\\");
        } else if (u >= 0x20 && u < 0x7f) {
            out += QLatin1Char(c);
        } else {
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

MSCommPort::MSCommPort() : native_(std::make_unique<CommPortNative>()) {
    // The starting line settings are the parse of settings_'s initial text, which is dereferenced
    // unchecked, so that text must parse.
    line_ = *ParseLineSettings(settings_);
}

MSCommPort::~MSCommPort() {
    if (native_->IsOpen()) {
        qCDebug(lcSerial) << "COM" << commPort_ << "closed";
        native_->Close();
    }
}

// Returns false so that setters can end with a single return Fail(...).
bool MSCommPort::Fail(CommError error, const QString& text) {
    error_ = error;
    errorText_ = text;
    qCDebug(lcSerial).noquote() << QStringLiteral("COM%1 error %2: %3")
                                       .arg(commPort_)
                                       .arg(static_cast<int>(error))
                                       .arg(text);
    return false;
}

bool MSCommPort::Succeed() {
    ClearError();
    return true;
}

void MSCommPort::ClearError() {
    error_ = CommError::None;
    errorText_.clear();
}

QString MSCommPort::DevicePath() const {
    return ComPortDevicePath(commPort_);
}

// Drops unsent bytes but keeps rx_, so text that arrived before the hang-up can still be taken
// once by Input.
void MSCommPort::LoseLine(const QString& reason) {
    native_->Close();
    pending_.clear();
    Fail(CommError::LineLost, reason + QStringLiteral("; the port was closed"));
}

// The port number can change only while the port is closed; numbers below 1 give InvalidPort.
bool MSCommPort::SetCommPort(qint16 port) {
    if (native_->IsOpen()) return Fail(CommError::PortOpened, QStringLiteral("the port is open"));
    if (port < 1) return Fail(CommError::InvalidPort, QStringLiteral("port number below 1"));
    commPort_ = port;
    return Succeed();
}

// Text that does not parse, or a baud the native layer does not support, leaves the stored text
// and line settings unchanged. On an open port, valid settings take effect immediately.
bool MSCommPort::SetSettings(const QString& text) {
    const auto parsed = ParseLineSettings(text);
    if (!parsed || !CommPortNative::BaudSupported(parsed->baud))
        return Fail(CommError::InvalidPropertyValue,
                    QStringLiteral("\"%1\" is not a line settings text").arg(text));
    settings_ = text;
    line_ = *parsed;
    return ApplyLineSettings();
}

bool MSCommPort::PortOpen() {
    return native_->IsOpen();
}

// Closing always succeeds and empties both buffers. Opening applies the line settings, closing the
// device again if that fails, and then restores DTR and RTS from their remembered values.
bool MSCommPort::SetPortOpen(bool open) {
    if (!open) {
        if (native_->IsOpen()) {
            native_->Close();
            qCDebug(lcSerial) << "COM" << commPort_ << "closed";
        }
        rx_.clear();
        pending_.clear();
        return Succeed();
    }
    if (native_->IsOpen())
        return Fail(CommError::PortAlreadyOpen, QStringLiteral("the port is already open"));
    const QString path = DevicePath();
    CommPortNative::Failure f;
    if (!native_->Open(path, f)) return Fail(f.error, f.reason);
    rx_.clear();
    pending_.clear();
    if (!native_->Apply(line_, handshaking_, f)) {
        native_->Close();
        return Fail(f.error, f.reason);
    }
    if (!native_->SetControlLine(CommPortNative::ControlLine::Dtr, dtr_, f) ||
        !native_->SetControlLine(CommPortNative::ControlLine::Rts, rts_, f)) {
        LoseLine(f.reason);
        return false;
    }
    qCDebug(lcSerial).noquote()
        << QStringLiteral("COM%1 open on %2 at %3").arg(commPort_).arg(path, settings_);
    return Succeed();
}

// Appends whatever the device has ready to rx_. A closed port counts as success, and a read
// failure loses the line.
bool MSCommPort::Drain() {
    if (!native_->IsOpen()) return true;
    CommPortNative::Failure f;
    const qsizetype before = rx_.size();
    const bool ok = native_->ReadAvailable(rx_, f);
    if (rx_.size() > before)
        qCDebug(lcSerial).noquote()
            << QStringLiteral("COM%1 rx \"%2\"").arg(commPort_).arg(EscapedBytes(rx_.mid(before)));
    if (!ok) LoseLine(f.reason);
    return ok;
}

QString MSCommPort::Input() {
    // Text that arrived before a hang-up is still handed out once; after that a closed port
    // gives nothing.
    if (native_->IsOpen()) {
        // The last error is cleared only when both the read and the flush of pending output
        // worked.
        if (Drain() && FlushPending()) ClearError();
    } else if (rx_.isEmpty()) {
        // Reading a closed port is no failure: there is simply nothing to read, and the error
        // that closed it stays readable.
        return QString();
    }
    QByteArray taken;
    // With inputLen_ above 0, each call takes at most that many bytes: inputLen_ 4 with rx_
    // "ABCDEF" returns "ABCD" and leaves "EF". An inputLen_ of 0 takes everything.
    if (inputLen_ > 0 && rx_.size() > inputLen_) {
        taken = rx_.left(inputLen_);
        rx_.remove(0, inputLen_);
    } else {
        taken.swap(rx_);
    }
    return QString::fromLatin1(taken);
}

// Writes as much of pending_ as the device accepts and keeps the rest for the next flush; a
// negative count loses the line.
bool MSCommPort::FlushPending() {
    if (pending_.isEmpty() || !native_->IsOpen()) return true;
    CommPortNative::Failure f;
    const qint64 n = native_->Write(pending_, f);
    if (n < 0) {
        LoseLine(f.reason);
        return false;
    }
    pending_.remove(0, n);
    return true;
}

bool MSCommPort::Output(const QString& text) {
    return OutputBytes(text.toLatin1());
}

bool MSCommPort::OutputBytes(const QByteArray& bytes) {
    if (!native_->IsOpen())
        return Fail(CommError::PortNotOpen, QStringLiteral("the port is not open"));
    qCDebug(lcSerial).noquote()
        << QStringLiteral("COM%1 tx \"%2\"").arg(commPort_).arg(EscapedBytes(bytes));
    // Bytes are queued before flushing, so the tail of a partial write goes out on later flushes
    // from Input or OutBufferCount.
    pending_.append(bytes);
    if (!FlushPending()) return false;
    return Succeed();
}

// The count is the bytes not yet handed to the device plus the device's own queue. It is 0 on a
// closed port or a lost line, so a sender waiting for the count to drop stops waiting.
qint32 MSCommPort::OutBufferCount() {
    if (!native_->IsOpen() || !FlushPending()) return 0;
    CommPortNative::Failure f;
    const qint32 queued = native_->OutQueue(f);
    if (queued < 0) {
        LoseLine(f.reason);
        return 0;
    }
    return static_cast<qint32>(pending_.size()) + queued;
}

// Returns -1 while the port is closed, so there is no descriptor to watch.
int MSCommPort::InputReadyFd() const {
    return native_->IsOpen() ? native_->Fd() : -1;
}

qint32 MSCommPort::InBufferCount() {
    Drain();
    return static_cast<qint32>(rx_.size());
}

// Buffer sizes can change only while the port is closed and must be positive.
bool MSCommPort::SetInBufferSize(qint32 size) {
    if (native_->IsOpen()) return Fail(CommError::PortOpened, QStringLiteral("the port is open"));
    if (size <= 0) return Fail(CommError::InvalidPropertyValue, QStringLiteral("buffer size"));
    inBufferSize_ = size;
    return Succeed();
}

bool MSCommPort::SetOutBufferSize(qint32 size) {
    if (native_->IsOpen()) return Fail(CommError::PortOpened, QStringLiteral("the port is open"));
    if (size <= 0) return Fail(CommError::InvalidPropertyValue, QStringLiteral("buffer size"));
    outBufferSize_ = size;
    return Succeed();
}

bool MSCommPort::SetInputLen(qint32 len) {
    if (len < 0) return Fail(CommError::InvalidPropertyValue, QStringLiteral("InputLen"));
    inputLen_ = len;
    return Succeed();
}

bool MSCommPort::SetInputMode(qint32 mode) {
    if (mode != 0 && mode != 1)
        return Fail(CommError::InvalidPropertyValue, QStringLiteral("InputMode"));
    inputMode_ = mode;
    return Succeed();
}

// The value is remembered even while the port is closed, so the next SetPortOpen(true) applies it.
bool MSCommPort::SetRTSEnable(bool on) {
    rts_ = on;
    return ApplyControlLine(true, on);
}

bool MSCommPort::SetDTREnable(bool on) {
    dtr_ = on;
    return ApplyControlLine(false, on);
}

bool MSCommPort::ApplyLineSettings() {
    if (native_->IsOpen()) {
        CommPortNative::Failure f;
        if (!native_->Apply(line_, handshaking_, f)) {
            if (f.error == CommError::LineLost) {
                LoseLine(f.reason);
                return false;
            }
            return Fail(f.error, f.reason);
        }
    }
    return Succeed();
}

// The rts flag selects RTS rather than DTR. On an open port, failing to set either line is treated
// as a lost line.
bool MSCommPort::ApplyControlLine(bool rts, bool on) {
    if (native_->IsOpen()) {
        CommPortNative::Failure f;
        const auto line = rts ? CommPortNative::ControlLine::Rts : CommPortNative::ControlLine::Dtr;
        if (!native_->SetControlLine(line, on, f)) {
            LoseLine(f.reason);
            return false;
        }
    }
    return Succeed();
}

// Only modes 0 to 3 are accepted; on an open port the mode is applied together with the line
// settings.
bool MSCommPort::SetHandshaking(qint32 mode) {
    if (mode < 0 || mode > 3)
        return Fail(CommError::InvalidPropertyValue, QStringLiteral("Handshaking"));
    handshaking_ = mode;
    return ApplyLineSettings();
}

// A port counts as existing when it opened, already reported PortAlreadyOpen, or refused access.
// Numbers that SetCommPort refuses are skipped, and the probe port is closed again before the next
// number is tried.
QList<int> ExistingComPorts(int first, int last) {
    QList<int> ports;
    MSCommPort probe;
    for (int p = first; p <= last; ++p) {
        if (!probe.SetCommPort(static_cast<qint16>(p))) continue;
        probe.SetPortOpen(true);
        if (probe.PortOpen() || probe.LastError() == CommError::PortAlreadyOpen ||
            probe.LastError() == CommError::AccessDenied)
            ports.append(p);
        probe.SetPortOpen(false);
    }
    return ports;
}

}  // namespace tl
