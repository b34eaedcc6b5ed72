#include "devices/isolation_journal.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "core/safe_file.h"
#include "devices/cls_ternlink.h"
#include "settings/app_paths.h"
#include "tty/port_holders.h"

namespace tl {

namespace {

// An entry is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 kMaxEntryBytes = 16 * 1024;
const QString kPrefix = QStringLiteral("isolated-");

QString Root() {
    return QDir::cleanPath(QFileInfo(AppPaths::DeviceRoot()).absoluteFilePath());
}

// The file of one adapter under one device root: the same adapter always finds its own entry,
// and virtual adapters under different roots never share one.
QString FileFor(const QString& root, qint32 deviceId, qint32 locationId, const QString& serial) {
    const QByteArray key = root.toUtf8() + '\n' + QByteArray::number(deviceId) + '\n' +
                           QByteArray::number(locationId) + '\n' + serial.toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QDir(AppPaths::StateDir())
        .filePath(kPrefix + QString::fromLatin1(hash.left(20)) + QStringLiteral(".json"));
}

// The fields of /proc/<pid>/stat after the process name (which may itself hold blanks and
// parentheses): state is the first, the start time the twentieth.
QList<QByteArray> StatFields(qint64 pid) {
    QByteArray text;
    if (ReadFileBounded(QStringLiteral("/proc/%1/stat").arg(pid), 4096, &text, nullptr) !=
        ReadOutcome::Read)
        return {};
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return {};
    return text.mid(close + 1).simplified().split(' ');
}

// A whole number from the file, or 0 when it is none or out of [0, high]: the range is checked
// before the conversion, which is undefined beyond it.
qint64 Whole(const QJsonValue& v, double high) {
    const double d = v.toDouble(-1);
    return d >= 0 && d <= high && d == std::floor(d) ? static_cast<qint64>(d) : 0;
}

}  // namespace

bool IsolationEntry::RunGoing() const {
    if (pid <= 0) return false;
    const QList<QByteArray> fields = StatFields(pid);
    // Where /proc cannot tell, a live process of that id is taken for the run: an entry is
    // never healed from under a run that may still hold its bus.
    if (fields.isEmpty()) return ProcessAlive(pid);
    // A killed process its parent has not yet reaped holds no port any more.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return false;
    return fields[19].toLongLong() == startTime;
}

bool IsolationEntry::Names(const clsTernlink& adapter) const {
    return adapter.DeviceID() == deviceId && adapter.LocationID() == locationId &&
           adapter.SerialNumber() == serial;
}

namespace IsolationJournal {

qint64 ProcessStartTime(qint64 pid) {
    const QList<QByteArray> fields = StatFields(pid);
    return fields.size() >= 20 ? fields[19].toLongLong() : 0;
}

bool Record(const clsTernlink& adapter, qint16 comPort, QString* why) {
    const QString root = Root();
    const qint64 pid = ::getpid();
    const QJsonObject o{
        {"device_root", root},
        {"device_id", static_cast<double>(static_cast<quint32>(adapter.DeviceID()))},
        {"location_id", static_cast<double>(static_cast<quint32>(adapter.LocationID()))},
        {"serial", adapter.SerialNumber()},
        {"com", comPort},
        {"pid", static_cast<double>(pid)},
        {"start_time", static_cast<double>(ProcessStartTime(pid))},
        {"since", QDateTime::currentDateTime().toString(Qt::ISODate)}};
    return WriteFileWhole(
        FileFor(root, adapter.DeviceID(), adapter.LocationID(), adapter.SerialNumber()),
        QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n', why);
}

void Forget(const clsTernlink& adapter) {
    QFile::remove(
        FileFor(Root(), adapter.DeviceID(), adapter.LocationID(), adapter.SerialNumber()));
}

void Forget(const IsolationEntry& entry) {
    if (!entry.file.isEmpty()) QFile::remove(entry.file);
}

QList<IsolationEntry> Entries() {
    const QString root = Root();
    QList<IsolationEntry> out;
    const QDir dir(AppPaths::StateDir());
    for (const QString& name :
         dir.entryList({kPrefix + QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QByteArray bytes;
        if (ReadFileBounded(dir.filePath(name), kMaxEntryBytes, &bytes, nullptr) !=
            ReadOutcome::Read)
            continue;
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        IsolationEntry e;
        e.deviceRoot = o.value("device_root").toString();
        if (e.deviceRoot != root) {
            // A root that is gone (a demonstration's or a test's temporary one) took its virtual
            // adapters with it: the word of a run that ended there is of no use to anyone.
            e.pid = Whole(o.value("pid"), 0x7fffffff);
            e.startTime = Whole(o.value("start_time"), 9e15);
            if (QDir::isAbsolutePath(e.deviceRoot) && !QFileInfo::exists(e.deviceRoot) &&
                !e.RunGoing())
                QFile::remove(dir.filePath(name));
            continue;
        }
        e.deviceId =
            static_cast<qint32>(static_cast<quint32>(Whole(o.value("device_id"), 0xffffffff)));
        e.locationId =
            static_cast<qint32>(static_cast<quint32>(Whole(o.value("location_id"), 0xffffffff)));
        e.serial = o.value("serial").toString();
        e.comPort = static_cast<qint16>(Whole(o.value("com"), 255));
        e.pid = Whole(o.value("pid"), 0x7fffffff);
        e.startTime = Whole(o.value("start_time"), 9e15);
        e.since = o.value("since").toString();
        e.file = dir.filePath(name);
        // Only an entry that names a run and a port is one: anything else is not ours to act on.
        if (e.pid <= 0 || e.comPort < 1) continue;
        out.append(e);
    }
    return out;
}

QList<IsolationEntry> LeftByEndedRuns() {
    QList<IsolationEntry> out;
    // Runs of one process never overlap: this process's own entries are left by its earlier
    // runs (a reconnect that was not confirmed).
    for (const IsolationEntry& e : Entries())
        if (!e.RunGoing() || e.pid == ::getpid()) out.append(e);
    return out;
}

}  // namespace IsolationJournal

}  // namespace tl
