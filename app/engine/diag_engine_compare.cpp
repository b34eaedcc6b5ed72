// The comparison with an earlier visit: each voltage's change since the earlier results and a
// finding where a value has crossed into another band.
#include <QJsonArray>
#include <QtMath>

#include "app/engine/diag_engine.h"
#include "app/engine/results_json.h"
#include "core/text_format.h"

namespace tl {

namespace {

struct Quantity {
    const char* field;  // in the results file
    const char* label;  // in the tree and the log
    const char* key;    // node key part
};
// Index q into this table must match the switch in Now(): 0 pos, 1 neg, 2 diff, 3 ref. The
// comparison loop walks q from 0 to 3, so the table keeps exactly four entries in this order, or
// labels and keys get paired with the wrong readings.
const Quantity kQuantities[] = {
    {"n2_pos", "N2 Pos", "POS"},
    {"n2_neg", "N2 Neg", "NEG"},
    {"difference", "Difference", "DIF"},
    {"reference", "N2 Ref", "REF"},
};

// The switch returns only for the three named bands, so Overrange, and any value outside the enum,
// falls through to the "Overrange" caption.
QString BandCaption(N2Band b) {
    switch (b) {
        case N2Band::Below:
            return QStringLiteral("Below Band");
        case N2Band::InBand:
            return QStringLiteral("In Band");
        case N2Band::Above:
            return QStringLiteral("Above Band");
        case N2Band::Overrange:
            break;
    }
    return QStringLiteral("Overrange");
}

// "+0.123", "-0.450", "+0.000": the sign always written.
QString Signed3(double v) {
    // A negative value already carries its minus from FormatFixed; every other result, zero
    // included, gets a plus put in front.
    const QString text = FormatFixed(v, 3);
    return text.startsWith(QLatin1Char('-')) ? text : QLatin1Char('+') + text;
}

// The reading of one quantity in the earlier file, when it holds a usable one.
std::optional<VoltageReading> EarlierReading(const QJsonObject& adapter, const char* field) {
    // The volts sit at voltages.<field>.volts of the earlier adapter entry. A key missing at any
    // level gives an empty object and then an undefined value, which fails the isDouble check
    // below.
    const QJsonValue v = adapter.value(QStringLiteral("voltages"))
                             .toObject()
                             .value(QLatin1String(field))
                             .toObject()
                             .value(QStringLiteral("volts"));
    // The band is stored by name; a missing or unknown name gives no band, and then no usable
    // reading.
    const auto band = BandFromName(adapter.value(QStringLiteral("voltages"))
                                       .toObject()
                                       .value(QLatin1String(field))
                                       .toObject()
                                       .value(QStringLiteral("band"))
                                       .toString());
    // A value no single can hold would make the change meaningless.
    if (!v.isDouble() || !band || !qIsFinite(float(v.toDouble()))) return std::nullopt;
    // The earlier volts are narrowed to float, the same width as the current readings, so the
    // change is taken between singles.
    return VoltageReading{float(v.toDouble()), *band};
}

// q follows the order of kQuantities; any q other than 0, 1 or 2 returns the reference reading.
const VoltageReading& Now(const AdapterVoltages& v, int q) {
    switch (q) {
        case 0:
            return v.pos;
        case 1:
            return v.neg;
        case 2:
            return v.diff;
        default:
            return v.ref;
    }
}

// The caption prefix names the port, then adds " - " and the serial only when a serial is known,
// so an adapter without one is named by its port alone.
QString Who(qint16 com, const QString& serial) {
    return QStringLiteral("COM ") + Padded(com) +
           (serial.isEmpty() ? QString() : QStringLiteral(" - ") + serial);
}

}  // namespace

// Matches each current adapter to at most one earlier adapter, then adds a node and a log line per
// adapter, the change of each voltage and its band crossings, and finally the earlier-only
// adapters. The whole record ends up in results_.comparison.
void DiagEngine::ComparisonSection(const QJsonObject& earlier) {
    const QString section = QStringLiteral("TESTCMP");
    // Comparing a finished run again replaces the section in the tree and the results.
    view_.RemoveResultNode(section);
    // The section name is appended only once, so comparing the same run again does not list
    // "comparison" twice.
    if (!results_.sections.contains(QStringLiteral("comparison")))
        results_.sections.append(QStringLiteral("comparison"));
    const QString started = earlier.value(QStringLiteral("started")).toString();
    const QString heading = QStringLiteral("Compare - Changes Since the Results of ") + started;
    view_.AddResultNode(QStringLiteral("APPL"), section, heading, QStringLiteral("info"));
    view_.ExpandNode(section);
    view_.AddTextToStatusBar(QStringLiteral("Comparing with Earlier Results"), 1);
    // The OBD section ends its log without an empty line; the comparison sets itself apart.
    view_.AppendToRunLog(QString(), true, false);
    view_.AppendToRunLog(heading, true, false);

    const QJsonArray earlierAdapters = earlier.value(QStringLiteral("adapters")).toArray();
    // matchOf holds a position in earlierAdapters, or -1 for none; taken keeps one earlier adapter
    // from being matched to two current ones.
    QList<int> matchOf(results_.adapters.size(), -1);  // earlier position per adapter of now
    QList<bool> taken(earlierAdapters.size(), false);
    // The serial from the earlier entry's identity object; it is empty when absent.
    auto serialOf = [&](int k) {
        return earlierAdapters[k]
            .toObject()
            .value(QStringLiteral("identity"))
            .toObject()
            .value(QStringLiteral("serial"))
            .toString();
    };
    // toInt gives 0 when the earlier entry has no com_port.
    auto comOf = [&](int k) {
        return earlierAdapters[k].toObject().value(QStringLiteral("com_port")).toInt();
    };
    // By serial number first; by COM port where either side's identity has none.
    for (int n = 0; n < results_.adapters.size(); ++n) {
        const QString serial = results_.adapters[n].serial;
        // A current adapter without a serial is skipped here and can only be matched by its COM
        // port in the second pass.
        if (serial.isEmpty()) continue;
        for (int k = 0; k < earlierAdapters.size(); ++k)
            if (!taken[k] && serialOf(k) == serial) {
                matchOf[n] = k;
                taken[k] = true;
                break;
            }
    }
    // The second pass looks only at adapters still unmatched, against earlier ones not yet taken
    // on the same port. One side must lack a serial: now COM3 serial "A" against earlier COM3
    // serial "B" stays unmatched, and shows as now_only plus earlier_only.
    for (int n = 0; n < results_.adapters.size(); ++n) {
        if (matchOf[n] >= 0) continue;
        for (int k = 0; k < earlierAdapters.size(); ++k)
            if (!taken[k] && comOf(k) == results_.adapters[n].comPort &&
                (serialOf(k).isEmpty() || results_.adapters[n].serial.isEmpty())) {
                matchOf[n] = k;
                taken[k] = true;
                break;
            }
    }

    // The output has one entry per current adapter, in adapter order, followed by one per
    // earlier-only adapter.
    QJsonArray out;
    for (int n = 0; n < results_.adapters.size(); ++n) {
        const AdapterResult& a = results_.adapters[n];
        const QString i = QString::number(a.index);
        // The node key uses the adapter's own index, not its position n in the list.
        const QString key = QStringLiteral("CMP") + i;
        QJsonObject entry{{QStringLiteral("com_port"), a.comPort},
                          {QStringLiteral("serial"), a.serial},
                          {QStringLiteral("changes"), QJsonValue()}};
        // An unmatched adapter gets presence now_only, a null matched_by and its null changes.
        if (matchOf[n] < 0) {
            const QString caption =
                Who(a.comPort, a.serial) + QStringLiteral(" - Not in the Earlier Results");
            view_.AddResultNode(section, key, caption, QStringLiteral("img_info"));
            view_.AppendToRunLog(QStringLiteral("...  ") + caption, true, false);
            entry.insert(QStringLiteral("presence"), QStringLiteral("now_only"));
            entry.insert(QStringLiteral("matched_by"), QJsonValue());
            out.append(entry);
            continue;
        }
        const QJsonObject before = earlierAdapters[matchOf[n]].toObject();
        // A first-pass match always has equal, non-empty serials. A second-pass match has at least
        // one empty serial, so this is false and it is reported as matched by COM port.
        const bool bySerial = !a.serial.isEmpty() && serialOf(matchOf[n]) == a.serial;
        entry.insert(QStringLiteral("presence"), QStringLiteral("both"));
        entry.insert(QStringLiteral("matched_by"),
                     bySerial ? QStringLiteral("serial") : QStringLiteral("com_port"));
        const QString caption =
            Who(a.comPort, a.serial) + (bySerial ? QStringLiteral(" - Matched by Serial Number")
                                                 : QStringLiteral(" - Matched by COM Port"));
        view_.AddResultNode(section, key, caption, QStringLiteral("img_info"));
        view_.ExpandNode(key);
        view_.AppendToRunLog(QStringLiteral("...  ") + caption, true, false);

        // The earlier n2_pos reading stands for whether the earlier entry holds voltages at all.
        // Without it, or without voltages now, changes stays null.
        if (!a.voltages || !EarlierReading(before, "n2_pos")) {
            const QString none = QStringLiteral("No Voltages to Compare");
            view_.AddResultNode(key, QStringLiteral("CMPNONE") + i, none, QString());
            view_.AppendToRunLog(QStringLiteral("...  ->") + none, true, false);
            out.append(entry);
            continue;
        }
        QJsonObject changes;
        QList<int> crossings;
        // A quantity missing or unusable in the earlier file is skipped while the others are still
        // compared, so changes may hold fewer than four entries.
        for (int q = 0; q < 4; ++q) {
            const auto then = EarlierReading(before, kQuantities[q].field);
            if (!then) continue;
            const VoltageReading& now = Now(*a.voltages, q);
            // The change in the singles the readings are, written to three decimals.
            const double change = JsonVolts(now.volts - then->volts);
            const QString line = QLatin1String(kQuantities[q].label) +
                                 QStringLiteral(" Change = ") + Signed3(change) +
                                 QStringLiteral(" Volts");
            view_.AddResultNode(key, QStringLiteral("CMP") + QLatin1String(kQuantities[q].key) + i,
                                line, QStringLiteral("img_info"));
            view_.AppendToRunLog(QStringLiteral("...  ->") + line, true, false);
            changes.insert(QLatin1String(kQuantities[q].field),
                           QJsonObject{{QStringLiteral("earlier"), JsonVolts(then->volts)},
                                       {QStringLiteral("now"), JsonVolts(now.volts)},
                                       {QStringLiteral("change"), change},
                                       {QStringLiteral("earlier_band"), BandName(then->band)},
                                       {QStringLiteral("band"), BandName(now.band)}});
            // Crossings are only collected here, so every band finding follows all of the change
            // lines, in quantity order.
            if (then->band != now.band) crossings.append(q);
        }
        for (const int q : crossings) {
            // This reading cannot be empty: only a q whose earlier reading existed was added to
            // crossings.
            const auto then = EarlierReading(before, kQuantities[q].field);
            const N2Band nowBand = Now(*a.voltages, q).band;
            const QString text = QStringLiteral("Band Changed: ") +
                                 QLatin1String(kQuantities[q].label) + QStringLiteral(" was ") +
                                 BandCaption(then->band) + QStringLiteral(", now ") +
                                 BandCaption(nowBand);
            const QString k = QStringLiteral("CMPBAND") + QLatin1String(kQuantities[q].key) + i;
            // A value that has come back into band is shown as information; any other new band is
            // shown as a warning, coloured by that band.
            view_.AddResultNode(key, k, text,
                                nowBand == N2Band::InBand ? QStringLiteral("img_info")
                                                          : QStringLiteral("img_warning"));
            view_.SetNodeColour(k, clsN2Voltages::ColourOf(nowBand));
            view_.AppendToRunLog(QStringLiteral("...  ") + text, true, false);
        }
        entry.insert(QStringLiteral("changes"), changes);
        out.append(entry);
    }
    // Earlier adapters no current adapter took are listed with key CMPOLD plus their 1-based
    // position in the earlier file.
    for (int k = 0; k < earlierAdapters.size(); ++k) {
        if (taken[k]) continue;
        const QString caption =
            Who(qint16(comOf(k)), serialOf(k)) + QStringLiteral(" - In the Earlier Results Only");
        view_.AddResultNode(section, QStringLiteral("CMPOLD") + QString::number(k + 1), caption,
                            QStringLiteral("img_info"));
        view_.AppendToRunLog(QStringLiteral("...  ") + caption, true, false);
        out.append(QJsonObject{{QStringLiteral("com_port"), comOf(k)},
                               {QStringLiteral("serial"), serialOf(k)},
                               {QStringLiteral("presence"), QStringLiteral("earlier_only")},
                               {QStringLiteral("matched_by"), QJsonValue()},
                               {QStringLiteral("changes"), QJsonValue()}});
    }
    // An empty log line closes the section.
    view_.AppendToRunLog(QString(), true, false);
    // The record is replaced whole on each call, just as the tree section was removed at the
    // start.
    results_.comparison = {{QStringLiteral("earlier_started"), started},
                           {QStringLiteral("adapters"), out}};
}

}  // namespace tl
