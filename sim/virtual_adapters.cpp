#include "sim/virtual_adapters.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tty/port_holders.h"
#include "tty/tty_lock.h"

Q_LOGGING_CATEGORY(lcSim, "ternlink.sim", QtWarningMsg)

namespace tl {

namespace {

// What a supervisory controller's polls look like on the line, as far as a byte count cares:
// no CR, no "*", so nothing in it reads as an adapter's answer.
const QByteArray kBusPattern = QByteArrayLiteral(">010A2F");
constexpr int kTrafficTickMs = 10;
// How long an answer given right before a loss has to reach the program.
constexpr int kAnswerReadMs = 30;

QString Errno(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

bool Fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

// How many descriptors of this process lead to the device.
int OwnOpenings(const struct stat& device) {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        const QByteArray fd = QByteArray("/proc/self/fd/") + e->d_name;
        if (::stat(fd.constData(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev)
            ++n;
    }
    ::closedir(d);
    return n;
}

}  // namespace

VirtualAdapter::VirtualAdapter(const AdapterScenario& scenario, QObject* parent)
    : QObject(parent), protocol_(scenario), rate_(scenario.busBytesPerSecond) {
    traffic_.setTimerType(Qt::PreciseTimer);
    traffic_.setInterval(kTrafficTickMs);
    connect(&traffic_, &QTimer::timeout, this, &VirtualAdapter::OnTrafficTick);
}

VirtualAdapter::~VirtualAdapter() {
    Close();
}

bool VirtualAdapter::Open(QString* error) {
    Close();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return Fail(error, Errno(QStringLiteral("posix_openpt")));
    char name[128] = {};
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        const QString why = Errno(QStringLiteral("pseudo-terminal"));
        Close();
        return Fail(error, why);
    }
    slavePath_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Raw from the start: no echo of the program's commands back into our own input.
    if (slave_ < 0 || !MakeRaw(slave_)) {
        const QString why = Errno(slavePath_);
        Close();
        return Fail(error, why);
    }
    notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &VirtualAdapter::OnReadable);
    // The slave stays open here, so the kernel never sees the program's last close; the node's
    // close events stand in for it.
    closeWatch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (closeWatch_ >= 0 &&
        ::inotify_add_watch(closeWatch_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        closeNotifier_ = new QSocketNotifier(closeWatch_, QSocketNotifier::Read, this);
        connect(closeNotifier_, &QSocketNotifier::activated, this, &VirtualAdapter::OnPortClosed);
    }
    UpdateTraffic();
    qCDebug(lcSim) << "COM" << protocol_.Scenario().com << "on" << slavePath_;
    return true;
}

bool VirtualAdapter::Hold(const QString& devicePath, QString* error) {
    if (slave_ < 0) return Fail(error, QStringLiteral("not open"));
    if (::flock(slave_, LOCK_EX | LOCK_NB) != 0)
        return Fail(error, Errno(QStringLiteral("flock ") + slavePath_));
    if (lock_.Take(devicePath) == UucpLockFile::Outcome::NotWritten) {
        ::flock(slave_, LOCK_UN);
        return Fail(error, QStringLiteral("cannot take the lock file %1").arg(lock_.Path()));
    }
    return true;
}

bool VirtualAdapter::StartHolder(const QString& devicePath, QString* error) {
    const AdapterScenario& s = protocol_.Scenario();
    PortHolderProcess::How how;
    how.lockFile = s.holdWith.contains(QStringLiteral("lock_file"));
    how.flock = s.holdWith.contains(QStringLiteral("flock"));
    how.exclusive = s.holdWith.contains(QStringLiteral("exclusive"));
    if (!holder_.Start(devicePath, s.holder, how, error)) return false;
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    return true;
}

bool VirtualAdapter::SetNodeAccess(QString* error) {
    const AdapterScenario& s = protocol_.Scenario();
    const QByteArray node = QFile::encodeName(slavePath_);
    if (!s.nodeGroup.isEmpty()) {
        const group* g = ::getgrnam(s.nodeGroup.toLocal8Bit().constData());
        if (!g) return Fail(error, QStringLiteral("no group %1").arg(s.nodeGroup));
        if (::chown(node.constData(), static_cast<uid_t>(-1), g->gr_gid) != 0)
            return Fail(error, Errno(QStringLiteral("chown ") + slavePath_));
    }
    if (!s.nodeMode.isEmpty() && ::chmod(node.constData(), s.nodeMode.toUInt(nullptr, 8)) != 0)
        return Fail(error, Errno(QStringLiteral("chmod ") + slavePath_));
    return true;
}

void VirtualAdapter::Close() {
    holder_.Stop();
    traffic_.stop();
    ++generation_;
    delete notifier_;
    notifier_ = nullptr;
    delete closeNotifier_;
    closeNotifier_ = nullptr;
    if (closeWatch_ >= 0) ::close(closeWatch_);
    closeWatch_ = -1;
    lock_.Release();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void VirtualAdapter::SetPlaces(const QString& node, const QString& entry) {
    node_ = node;
    entry_ = entry;
}

void VirtualAdapter::Lose(int backAfterMs) {
    qCDebug(lcSim) << "COM" << protocol_.Scenario().com << "lost";
    // Both ends go: the program's open port hangs up at once.
    Close();
    if (!node_.isEmpty()) QFile::remove(node_);
    if (backAfterMs >= 0) QTimer::singleShot(backAfterMs, this, &VirtualAdapter::ComeBack);
}

void VirtualAdapter::ComeBack() {
    QString error;
    if (!Open(&error)) {
        qCWarning(lcSim) << "COM" << protocol_.Scenario().com << "cannot come back:" << error;
        return;
    }
    protocol_.Reconnected();
    if (!node_.isEmpty() && ::symlink(QFile::encodeName(slavePath_).constData(),
                                      QFile::encodeName(node_).constData()) != 0)
        qCWarning(lcSim) << "COM" << protocol_.Scenario().com << Errno(QStringLiteral("link"));
    qCDebug(lcSim) << "COM" << protocol_.Scenario().com << "back on" << slavePath_;
}

void VirtualAdapter::RemoveEntry() {
    if (entry_.isEmpty()) return;
    QFile::remove(entry_ + QStringLiteral("/device"));
    QDir().rmdir(entry_);
    qCDebug(lcSim) << "COM" << protocol_.Scenario().com << "left the device list";
}

void VirtualAdapter::SetBusBytesPerSecond(int rate) {
    rate_ = std::max(rate, 0);
    traffic_.stop();
    UpdateTraffic();
}

void VirtualAdapter::UpdateTraffic() {
    const std::optional<N2BusScenario>& bus = protocol_.Scenario().n2Bus;
    const bool flowing =
        master_ >= 0 && (rate_ > 0 || bus.has_value()) && !protocol_.RelayIsolated();
    if (flowing && !traffic_.isActive()) {
        trafficClock_.start();
        trafficScheduled_ = 0;
        // The bus starts afresh on every reconnection: the controller polls from its first
        // address again.
        if (bus) n2Bus_ = std::make_unique<N2BusTraffic>(*bus);
        traffic_.start();
    } else if (!flowing) {
        traffic_.stop();
        n2Bus_.reset();
    }
}

void VirtualAdapter::OnTrafficTick() {
    if (n2Bus_) {
        const QByteArray bytes = n2Bus_->Due(trafficClock_.elapsed());
        if (bytes.isEmpty()) return;
        const ssize_t n = ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size()));
        if (n > 0) busBytesWritten_ += n;
        return;
    }
    // Paced by the clock, not by the ticks: late ticks catch up, so the line carries exactly
    // rate bytes a second.
    const qint64 due = rate_ * trafficClock_.elapsed() / 1000;
    const qint64 count = due - trafficScheduled_;
    trafficScheduled_ = due;
    if (count <= 0) return;
    QByteArray bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        bytes += kBusPattern.at(patternAt_);
        patternAt_ = (patternAt_ + 1) % kBusPattern.size();
    }
    // A bus does not wait: what the line's buffer cannot take is lost.
    const ssize_t n = ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (n > 0) busBytesWritten_ += n;
}

void VirtualAdapter::OnPortClosed() {
    alignas(inotify_event) char events[4096];
    while (::read(closeWatch_, events, sizeof events) > 0) {
    }
    int exclusive = 0;
    if (slave_ < 0 || ::ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
    struct stat device {};
    if (::fstat(slave_, &device) != 0) return;
    // Our own end does not count; any other opening, in this process or another, still holds it.
    if (OwnOpenings(device) == 1 && ProcessesWithDeviceOpen(slavePath_).isEmpty()) {
        ::ioctl(slave_, TIOCNXCL);
        qCDebug(lcSim) << "COM" << protocol_.Scenario().com << "last close: exclusive mode off";
    }
}

void VirtualAdapter::Answer(const AdapterProtocol::Reply& reply) {
    const auto send = [this](const QByteArray& answer) {
        if (master_ < 0) return;
        const ssize_t w = ::write(master_, answer.constData(), static_cast<size_t>(answer.size()));
        if (w != answer.size())
            qCWarning(lcSim) << "COM" << protocol_.Scenario().com << "answer cut short";
    };
    const int delay = protocol_.Scenario().AnswerDelay(reply.letter);
    if (delay <= 0) {
        send(reply.bytes);
        return;
    }
    // A late answer still leaves if the port is there; one whose port went meanwhile is lost.
    QTimer::singleShot(delay, Qt::PreciseTimer, this,
                       [this, send, bytes = reply.bytes, generation = generation_] {
                           if (generation == generation_) send(bytes);
                       });
}

void VirtualAdapter::OnReadable() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            const qsizetype heard = protocol_.Commands().size();
            const QList<AdapterProtocol::Reply> replies =
                protocol_.ReceiveReplies(QByteArray(buffer, static_cast<int>(n)));
            for (qsizetype k = heard; k < protocol_.Commands().size(); ++k)
                Q_EMIT CommandHeard(protocol_.Commands().at(k));
            for (const AdapterProtocol::Reply& reply : replies) Answer(reply);
            const bool answered = !replies.isEmpty();
            if (protocol_.TakeLoss()) {
                // A hang-up throws away what the far side has not read yet: an answer given just
                // before the loss gets a moment to be read.
                if (notifier_) notifier_->setEnabled(false);
                const int back = protocol_.Scenario().backAfterMs;
                if (!answered)
                    Lose(back);
                else
                    QTimer::singleShot(kAnswerReadMs, this, [this, back] { Lose(back); });
                return;
            }
            UpdateTraffic();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // End of file or an error: nothing more will come; stop listening rather than spin.
        qCWarning(lcSim) << "COM" << protocol_.Scenario().com << "line closed";
        if (notifier_) notifier_->setEnabled(false);
        return;
    }
}

VirtualAdapters::VirtualAdapters(QObject* parent) : QObject(parent) {}

VirtualAdapters::~VirtualAdapters() {
    Stop();
}

VirtualAdapter* VirtualAdapters::AdapterOnCom(int com) const {
    for (VirtualAdapter* a : adapters_)
        if (a->Protocol().Scenario().com == com) return a;
    return nullptr;
}

QJsonObject VirtualAdapters::Transcript() const {
    QJsonArray list;
    for (const VirtualAdapter* a : adapters_) list.append(a->Protocol().Transcript());
    return QJsonObject{{"adapters", list}};
}

bool VirtualAdapters::MakeDir(const QString& path, QString* error) {
    const QString clean =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().filePath(path));
    QStringList missing;
    for (QString p = clean; !QFileInfo(p).exists() && p != QLatin1String("/");
         p = QFileInfo(p).path())
        missing.prepend(p);
    for (const QString& p : missing) {
        if (!QDir().mkdir(p))
            return Fail(error, QStringLiteral("cannot make the folder %1").arg(p));
        created_.append(p);
    }
    if (!QFileInfo(clean).isDir()) return Fail(error, clean + QStringLiteral(" is not a folder"));
    return true;
}

bool VirtualAdapters::MakeFile(const QString& path, const QByteArray& content, QString* error) {
    QFile f(path);
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        return Fail(error, path + QStringLiteral(" already exists"));
    if (!f.open(QIODevice::WriteOnly))
        return Fail(error, QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    created_.append(path);
    if (f.write(content) != content.size())
        return Fail(error, QStringLiteral("cannot write %1").arg(path));
    return true;
}

bool VirtualAdapters::MakeLink(const QString& target, const QString& path, QString* error) {
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
        return Fail(error, Errno(QStringLiteral("link ") + path));
    created_.append(path);
    return true;
}

bool VirtualAdapters::Place(const QString& rootPath, VirtualAdapter& adapter, QString* error) {
    const AdapterScenario& s = adapter.Protocol().Scenario();
    const QDir root(rootPath);
    const QString tty = QStringLiteral("ttyUSB%1").arg(s.com - 1);
    const QString usb =
        root.filePath(QStringLiteral("sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(s.com));
    const QString interface = usb + QStringLiteral("/1-%1:1.0").arg(s.com);
    const QString ttyDir = root.filePath(QStringLiteral("sys/class/tty/") + tty);
    auto hex = [](quint16 v) { return QByteArray::number(v, 16).rightJustified(4, '0') + '\n'; };
    const QDir usbDir(usb);
    if (!MakeDir(interface, error) || !MakeFile(usbDir.filePath("idVendor"), hex(s.vid), error) ||
        !MakeFile(usbDir.filePath("idProduct"), hex(s.pid), error) ||
        !MakeFile(usbDir.filePath("bcdDevice"), "0600\n", error) ||
        !MakeFile(usbDir.filePath("serial"), s.serial.toUtf8() + '\n', error) ||
        !MakeFile(usbDir.filePath("product"), s.description.toUtf8() + '\n', error) ||
        !MakeFile(usbDir.filePath("manufacturer"), "Hollowbrook Devices Inc\n", error) ||
        !MakeFile(usbDir.filePath("busnum"), "1\n", error) ||
        !MakeFile(usbDir.filePath("devpath"), QByteArray::number(s.com) + '\n', error) ||
        !MakeDir(root.filePath(QStringLiteral("sys/bus/usb/devices")), error) ||
        !MakeLink(QDir(root.filePath(QStringLiteral("sys/bus/usb/devices"))).relativeFilePath(usb),
                  root.filePath(QStringLiteral("sys/bus/usb/devices/1-%1").arg(s.com)), error))
        return false;
    // Without a bound driver the USB device is all there is: no tty, no node.
    if (!s.driverBound) return true;
    // The FTDI driver's latency timer, at its default, as the serial port's attribute.
    if (!MakeDir(ttyDir, error) ||
        !MakeFile(interface + QStringLiteral("/latency_timer"), "16\n", error) ||
        !MakeLink(QDir(ttyDir).relativeFilePath(interface), ttyDir + QStringLiteral("/device"),
                  error) ||
        !MakeDir(root.filePath(QStringLiteral("dev")), error))
        return false;
    const QString node = root.filePath(QStringLiteral("dev/") + tty);
    if (!MakeLink(adapter.SlavePath(), node, error)) return false;
    if (!adapter.SetNodeAccess(error)) return false;
    if (s.held && !adapter.Hold(node, error)) return false;
    if (s.staleLockFile) {
        const QString lock = WriteStaleLockFile(node, error);
        if (lock.isEmpty()) return false;
        created_.append(lock);
    }
    if (!s.holder.isEmpty() && !adapter.StartHolder(node, error)) return false;
    adapter.SetPlaces(node, ttyDir);
    if (s.removeEntryAfterMs >= 0)
        QTimer::singleShot(s.removeEntryAfterMs, &adapter, &VirtualAdapter::RemoveEntry);
    return true;
}

bool VirtualAdapters::Start(const QString& rootPath, const Scenario& scenario, QString* error) {
    // The lock file of a held port is named after the node's path; an absolute, clean root gives
    // the name the program forms from its --device-root.
    const QString root = QDir::cleanPath(QFileInfo(rootPath).absoluteFilePath());
    Stop();
    qDeleteAll(adapters_);
    adapters_.clear();
    QString why;
    // The root's own lock folder, open to every user as the machine's is (sticky: each removes
    // only its own locks), so whoever runs the program on this root can lock its ports.
    const QString lockDir = QDir(root).filePath(QStringLiteral("run/lock"));
    bool ok =
        MakeDir(root, &why) &&
        MakeDir(QDir(root).filePath(QStringLiteral("sys/bus/usb-serial/drivers/ftdi_sio")), &why) &&
        MakeDir(lockDir, &why);
    if (ok && created_.contains(lockDir)) ::chmod(QFile::encodeName(lockDir).constData(), 01777);
    for (int i = 0; ok && i < scenario.adapters.size(); ++i) {
        auto* adapter = new VirtualAdapter(scenario.adapters[i], this);
        adapters_.append(adapter);
        ok = adapter->Open(&why) && Place(root, *adapter, &why);
    }
    if (!ok) {
        Stop();
        return Fail(error, why);
    }
    return true;
}

void VirtualAdapters::Stop() {
    for (VirtualAdapter* a : adapters_) a->Close();
    // The transcript stays readable until the adapters go with this object or the next Start.
    for (auto it = created_.crbegin(); it != created_.crend(); ++it) {
        const QFileInfo info(*it);
        if (info.isSymLink() || !info.isDir())
            QFile::remove(*it);
        else
            QDir().rmdir(*it);
    }
    created_.clear();
}

}  // namespace tl
