/*
 * Turns each adapter's recorded N2 bus statistics, held as JSON, into text tables and draws them
 * on new report pages. N2Tables builds one table per non-empty n2 or n2Monitor object through
 * TableOf. DrawN2Pages lays those tables out line by line, starting a new page whenever the next
 * line would pass the page's bottom. N2TableColumns gives the header row drawn above each table,
 * in the order TableOf fills each row.
 */
#include "app/report/n2_table.h"

#include <QFont>
#include <QFontMetricsF>
#include <QJsonArray>

#include "app/report/report_pdf.h"

namespace tl {

namespace {

QString Ms(const QJsonValue& v) {
    // Rounded to whole milliseconds with no decimals, so 12.6 becomes "13"; a missing key reads as
    // 0.
    return QString::number(v.toDouble(), 'f', 0);
}

N2Table TableOf(const AdapterResult& a, const QJsonObject& n2, const QString& listening) {
    N2Table t;
    t.title = QStringLiteral("COM %1 - %2").arg(a.comPort).arg(listening);
    QStringList bus{
        QStringLiteral("Frames: %1").arg(n2["frames"].toInteger()),
        QStringLiteral("Checksum errors: %1").arg(n2["checksum_errors"].toInteger()),
        QStringLiteral("Unrecognised bytes: %1").arg(n2["unrecognised_bytes"].toInteger()),
        QStringLiteral("Line errors: %1").arg(n2["uart_errors"].toInteger())};
    // The cycle is shown only when positive, in seconds with one decimal: 1800 ms gives "Poll
    // cycle: 1.8 s".
    if (n2["poll_cycle_ms"].toDouble() > 0)
        bus << QStringLiteral("Poll cycle: %1 s")
                   .arg(n2["poll_cycle_ms"].toDouble() / 1000.0, 0, 'f', 1);
    if (n2["second_controller"].toBool())
        bus << QStringLiteral("A second controller may be polling");
    // The parts are joined with three spaces so they read as one line under the title.
    t.bus = bus.join(QStringLiteral("   "));
    for (const QJsonValue& v : n2["addresses"].toArray()) {
        const QJsonObject x = v.toObject();
        QStringList codes;
        for (const QJsonValue& c : x["nak_codes"].toArray()) codes << c.toString();
        QString naks = QString::number(x["naks"].toInteger());
        // NAK codes, when there are any, follow the count in brackets: 2 NAKs with codes x and y
        // read "2 (x, y)".
        if (!codes.isEmpty()) naks += QStringLiteral(" (") + codes.join(QStringLiteral(", ")) + ')';
        const QJsonObject l = x["latency_ms"].toObject();
        // Cells follow the N2TableColumns order; an address without a latency object shows "-"
        // rather than three zeros.
        t.rows << QStringList{QString::number(x["address"].toInt()),
                              QString::number(x["polls"].toInteger()),
                              QString::number(x["acks"].toInteger()),
                              naks,
                              QString::number(x["timeouts"].toInteger()),
                              QString::number(x["retries"].toInteger()),
                              l.isEmpty()
                                  ? QStringLiteral("-")
                                  : Ms(l["min"]) + " / " + Ms(l["median"]) + " / " + Ms(l["max"])};
    }
    return t;
}

}  // namespace

QStringList N2TableColumns() {
    return {QStringLiteral("Address"),
            QStringLiteral("Polls"),
            QStringLiteral("Answers"),
            QStringLiteral("Errors"),
            QStringLiteral("Time-outs"),
            QStringLiteral("Retries"),
            QStringLiteral("Latency ms (min / median / max)")};
}

QList<N2Table> N2Tables(const RunResults& results) {
    QList<N2Table> tables;
    for (const AdapterResult& a : results.adapters) {
        // One adapter can give two tables, the check's first and then the monitor's; an adapter
        // with neither adds none.
        if (!a.n2.isEmpty())
            tables << TableOf(a, a.n2, QStringLiteral("Supervisory Controller Check"));
        if (!a.n2Monitor.isEmpty())
            tables << TableOf(a, a.n2Monitor, QStringLiteral("Bus Monitor"));
    }
    return tables;
}

void DrawN2Pages(QPagedPaintDevice& device, QPainter& painter, const QRectF& page,
                 const RunResults& results) {
    const QList<N2Table> tables = N2Tables(results);
    // With no tables no page is started, so the report gains no empty page.
    if (tables.isEmpty()) return;
    device.newPage();
    const QFont heading = ReportFont(12, true);
    const QFont body = ReportFont(9);
    const QFont bold = ReportFont(9, true);
    // Rows get 1.3 times the body font's spacing, measured against the device so the sizes are in
    // its units.
    const double line = QFontMetricsF(body, &device).lineSpacing() * 1.3;
    const double headingHeight = QFontMetricsF(heading, &device).lineSpacing() * 1.5;
    painter.setFont(heading);
    painter.drawText(QRectF(0, 0, page.width(), headingHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("N2 Bus Traffic"));
    double y = headingHeight;
    // Column widths as parts of the page: the latency column takes the most.
    const QList<double> widths{0.10, 0.10, 0.11, 0.15, 0.12, 0.10, 0.32};
    auto row = [&](const QStringList& cells, const QFont& font) {
        // A row that would not fit starts a new page at the top, so a long table spills over
        // without its header repeated.
        if (y + line > page.height()) {
            device.newPage();
            y = 0;
        }
        painter.setFont(font);
        double x = 0;
        for (int c = 0; c < cells.size() && c < widths.size(); ++c) {
            const double w = widths[c] * page.width();
            painter.drawText(QRectF(x, y, w, line), Qt::AlignLeft | Qt::AlignVCenter, cells[c]);
            x += w;
        }
        y += line;
    };
    for (const N2Table& t : tables) {
        // Title, bus line, header and one row need four lines; a table that cannot fit them here
        // begins on a new page, so its title is not left alone at the bottom.
        if (y + 4 * line > page.height()) {
            device.newPage();
            y = 0;
        }
        painter.setFont(bold);
        painter.drawText(QRectF(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                         t.title);
        y += line;
        painter.setFont(body);
        painter.drawText(QRectF(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, t.bus);
        y += line;
        row(N2TableColumns(), bold);
        painter.drawLine(QPointF(0, y), QPointF(page.width(), y));
        for (const QStringList& r : t.rows) row(r, body);
        // A blank line separates one table from the next.
        y += line;
    }
}

}  // namespace tl
