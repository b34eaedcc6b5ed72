// The udev rules installed with the program against the inventory's identity table: each rule line
// is matched the way udev matches it, for the USB device event and for its tty's event, and what
// the matching lines assign must be the binding, access and ModemManager settings for exactly the
// identities the inventory accepts.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <optional>

#include "devices/cls_ternlink.h"

namespace tl {
namespace {

const char* const kRulesFile = TL_SOURCE_DIR "/packaging/udev/60-ternlinkdiagn2.rules";

// Identities the kernel's FTDI serial driver binds from its own table.
const QSet<qint32> kKernelBinds = {UsbId(0x0403, 0x6001), UsbId(0x0403, 0x8372)};

struct Term {
    QString key, op, value;
};
using Rule = QList<Term>;

QList<Rule> ReadRules(QString* error) {
    QFile file(QString::fromLatin1(kRulesFile));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    static const QRegularExpression termPattern(
        R"re(^\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(?:,|$))re");
    QList<Rule> rules;
    int lineNumber = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        ++lineNumber;
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        Rule rule;
        while (!line.isEmpty()) {
            const auto m = termPattern.match(line);
            if (!m.hasMatch()) {
                *error = QStringLiteral("line %1: cannot read \"%2\"").arg(lineNumber).arg(line);
                return {};
            }
            rule.append({m.captured(1), m.captured(2), m.captured(3)});
            line = line.mid(m.capturedLength()).trimmed();
        }
        rules.append(rule);
    }
    return rules;
}

// One uevent as these rules see it. ATTR{} looks at the device itself, ATTRS{} at it and its
// parents: the tty's USB parent holds the identity.
struct Event {
    QString subsystem, devtype;
    QHash<QString, QString> attr, attrs;
};

Event UsbDeviceEvent(qint32 id) {
    const QString vid = QStringLiteral("%1").arg((id >> 16) & 0xFFFF, 4, 16, QLatin1Char('0'));
    const QString pid = QStringLiteral("%1").arg(id & 0xFFFF, 4, 16, QLatin1Char('0'));
    Event e{"usb", "usb_device", {{"idVendor", vid}, {"idProduct", pid}}, {}};
    e.attrs = e.attr;
    return e;
}

Event TtyEvent(qint32 id) {
    Event e = UsbDeviceEvent(id);
    e.subsystem = "tty";
    e.devtype.clear();
    e.attr.clear();
    return e;
}

// The assignments of every rule line whose conditions all hold for the event, in file order; a
// condition this reader does not know counts as failing, and is reported.
QStringList Assignments(const QList<Rule>& rules, const Event& e, QStringList* unknown) {
    QStringList out;
    static const QRegularExpression braced(R"(^([A-Z]+)\{([^}]*)\}$)");
    for (const Rule& rule : rules) {
        bool matches = true;
        QStringList assigned;
        for (const Term& t : rule) {
            if (t.key == "LABEL" || t.key == "GOTO") continue;  // flow, checked on its own
            if (t.op != "==" && t.op != "!=") {
                assigned << t.key + t.op + t.value;
                continue;
            }
            std::optional<QString> actual;
            const auto b = braced.match(t.key);
            if (t.key == "ACTION")
                actual = QStringLiteral("add");
            else if (t.key == "SUBSYSTEM")
                actual = e.subsystem;
            else if (b.hasMatch() && b.captured(1) == "ENV" && b.captured(2) == "DEVTYPE")
                actual = e.devtype;
            else if (b.hasMatch() && b.captured(1) == "ATTR")
                actual = e.attr.value(b.captured(2));
            else if (b.hasMatch() && b.captured(1) == "ATTRS")
                actual = e.attrs.value(b.captured(2));
            if (!actual) {
                *unknown << t.key;
                matches = false;
            } else if ((*actual == t.value) != (t.op == "==")) {
                matches = false;
            }
        }
        if (matches) out << assigned;
    }
    return out;
}

QString Hex(qint32 id) {
    return QStringLiteral("%1:%2")
        .arg((id >> 16) & 0xFFFF, 4, 16, QLatin1Char('0'))
        .arg(id & 0xFFFF, 4, 16, QLatin1Char('0'));
}

TEST(UdevRules, EveryInventoryIdentityIsBoundGivenToTheSeatAndKeptFromModemManager) {
    QString error;
    const QList<Rule> rules = ReadRules(&error);
    ASSERT_FALSE(rules.isEmpty()) << error.toStdString();

    for (qint32 id : InventoryIdentities()) {
        SCOPED_TRACE(Hex(id).toStdString());
        const QString vendorProduct = Hex(id).replace(':', ' ');
        QStringList unknown;
        const QStringList usb = Assignments(rules, UsbDeviceEvent(id), &unknown);
        const QStringList tty = Assignments(rules, TtyEvent(id), &unknown);
        EXPECT_TRUE(unknown.isEmpty()) << unknown.join(' ').toStdString();

        QStringList expectedUsb;
        if (!kKernelBinds.contains(id))
            expectedUsb << "RUN+=/bin/sh -c '/sbin/modprobe -q ftdi_sio; echo " + vendorProduct +
                               " > /sys/bus/usb-serial/drivers/ftdi_sio/new_id'";
        expectedUsb << "ENV{ID_MM_DEVICE_IGNORE}=1";
        EXPECT_EQ(usb.join(" | ").toStdString(), expectedUsb.join(" | ").toStdString());
        EXPECT_EQ(tty.join(" | ").toStdString(),
                  "GROUP=dialout | MODE=0660 | TAG+=uaccess | ENV{ID_MM_DEVICE_IGNORE}=1");
    }
}

TEST(UdevRules, NothingOutsideTheInventoryMatches) {
    QString error;
    const QList<Rule> rules = ReadRules(&error);
    ASSERT_FALSE(rules.isEmpty()) << error.toStdString();
    // Neighbours of the table: other FTDI chips, the next product number, another maker's cable,
    // and an adapter's product number under another vendor.
    const qint32 outsiders[] = {UsbId(0x0403, 0x6010), UsbId(0x0403, 0x6015),
                                UsbId(0x0403, 0xDCBB), UsbId(0x0403, 0xDCB7),
                                UsbId(0x067B, 0x2303), UsbId(0x0404, 0xDCBA)};
    for (qint32 id : outsiders) {
        ASSERT_FALSE(InventoryIdentities().contains(id));
        QStringList unknown;
        EXPECT_EQ(Assignments(rules, UsbDeviceEvent(id), &unknown).join(" | ").toStdString(), "")
            << Hex(id).toStdString();
        EXPECT_EQ(Assignments(rules, TtyEvent(id), &unknown).join(" | ").toStdString(), "")
            << Hex(id).toStdString();
    }
}

TEST(UdevRules, RemovalEventsSkipEveryRule) {
    QString error;
    const QList<Rule> rules = ReadRules(&error);
    ASSERT_FALSE(rules.isEmpty()) << error.toStdString();
    const Rule& first = rules.first();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].key + first[0].op + first[0].value, "ACTION==remove");
    EXPECT_EQ(first[1].key + first[1].op + first[1].value, "GOTO=ternlinkdiagn2_end");
    const Rule& last = rules.last();
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0].key + last[0].op + last[0].value, "LABEL=ternlinkdiagn2_end");
}

}  // namespace
}  // namespace tl
