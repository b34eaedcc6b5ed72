/*
 * Draws the run report as an A4 PDF held in memory, and writes it to a file. ReportPdfBytes first
 * measures the wrapped log lines per page, the summary height and how many voltage pictures fit on
 * each page. With those it knows the page total before the first page is drawn, so each head and
 * foot can print "page n of total". It then draws the log pages, the voltage pages with the
 * verdict summary on the first of them, and last the N2 traffic pages from DrawN2Pages.
 * WriteReportPdf treats an empty result as a drawing failure.
 */
#include "app/report/report_pdf.h"

#include <QBuffer>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "app/engine/report_file.h"
#include "app/report/n2_table.h"
#include "app/report/voltage_picture.h"
#include "core/colours.h"
#include "core/text_format.h"
#include "core/version.h"

namespace tl {

QFont ReportFont(double points, bool bold, bool fixedPitch) {
    // The DejaVu faces are asked for with a style hint, so Qt can fall back to another sans or
    // monospace face where they are absent.
    QFont font(fixedPitch ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setStyleHint(fixedPitch ? QFont::Monospace : QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

namespace {

// The run log's lines cut to the page's width (a fixed-pitch font: a count of characters), each
// continuation indented so it reads as the same line; nothing runs off the page.
QStringList WrappedLines(const QString& runLog, int columns) {
    QString text = runLog;
    // Windows line ends become single newlines and one final newline is dropped, so the split
    // makes no empty last line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    const QString indent = QStringLiteral("      ");
    // The width is at least the indent plus ten characters, so a continuation always has room to
    // advance.
    columns = qMax(columns, indent.size() + 10);
    QStringList out;
    for (QString l : text.split(QLatin1Char('\n'))) {
        // Trailing blanks (a padded device description) need no room.
        while (l.endsWith(QLatin1Char(' '))) l.chop(1);
        bool first = true;
        while (true) {
            const int room = first ? columns : columns - int(indent.size());
            if (l.size() <= room) {
                out << (first ? l : indent + l);
                break;
            }
            // At the last blank that fits, else hard at the width.
            int cut = int(l.lastIndexOf(QLatin1Char(' '), room));
            // A blank in the first half is passed over: with room 80 and the last blank at 30, the
            // cut is made hard at 80 rather than leaving a short line; no blank at all (-1) also
            // cuts at 80.
            if (cut <= room / 2) cut = room;
            out << (first ? l.left(cut) : indent + l.left(cut));
            // The rest is trimmed, so the blank at the cut and any run of blanks after it do not
            // begin the continuation.
            l = l.mid(cut).trimmed();
            first = false;
            if (l.isEmpty()) break;
        }
    }
    return out;
}

QString ProjectName(const RunResults& results) {
    // The first JobName with non-blank text wins; blank values are passed over.
    for (const auto& [field, value] : results.project)
        if (field == QLatin1String("JobName") && !value.trimmed().isEmpty()) return value.trimmed();
    return QStringLiteral("(no project name given)");
}

}  // namespace

QByteArray ReportPdfBytes(const QString& runLog, const RunResults& results,
                          const clsN2Voltages& limits) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The writer draws into this buffer; the inner block ends the painter and destroys the writer
    // before bytes is returned, so the document is complete by then.
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        // At 300 dots per inch the device's units are dots, so all sizes below are measured
        // against pdf.
        pdf.setResolution(300);
        pdf.setTitle(ApplicationTitle() + QStringLiteral(" Report"));
        pdf.setCreator(ApplicationTitle() + QStringLiteral(" ") + VersionText());
        QPainter painter(&pdf);
        const QRectF whole(QPointF(0, 0), QSizeF(pdf.width(), pdf.height()));

        // Every page's head and foot: program, project and date above; the demonstration mark
        // and the page number below.
        const QFont small = ReportFont(8);
        const QFontMetricsF sfm(small, &pdf);
        const double band = sfm.lineSpacing() * 2;
        // The drawing area leaves a band of two small-font lines at the top and at the bottom for
        // the frame.
        const QRectF page = whole.adjusted(0, band, 0, -band);

        // The log in a fixed-pitch font: its columns line up as in the text report.
        const QFont mono = ReportFont(9, false, true);
        const QFontMetricsF fm(mono, &pdf);
        const double line = fm.lineSpacing();
        const QStringList lines =
            WrappedLines(runLog, int(page.width() / fm.horizontalAdvance(QLatin1Char('M'))));
        // At least one line per page, so the division below never divides by zero.
        const int perPage = qMax(1, int(page.height() / line));
        // Ceiling division with a floor of one page: 130 lines at 60 per page give 3 pages, and no
        // lines still give 1.
        const int logPages = qMax(1, int((lines.size() + perPage - 1) / perPage));

        const QList<AdapterResult> adapters = VoltagePicture::Adapters(results);
        const QFont heading = ReportFont(12, true);
        const QFont body = ReportFont(10);
        const double headingHeight = QFontMetricsF(heading, &pdf).lineSpacing() * 1.5;
        const double bodyLine = QFontMetricsF(body, &pdf).lineSpacing();
        // The summary first (one line per adapter and verdict line), then the pictures.
        int summaryLines = 0;
        for (const AdapterResult& a : adapters)
            summaryLines +=
                a.voltages ? int(limits.VerdictOnBias(a.voltages->diff.volts).lines.size()) : 1;
        const double summaryHeight = headingHeight + summaryLines * bodyLine + headingHeight * 0.5;
        // Each picture is at most 0.62 of the page's width high, and low enough that up to two fit
        // below the heading and summary; the divisor is at least 1 even with no adapters.
        const double pictureHeight = qMin(
            page.width() * 0.62, (page.height() - headingHeight - summaryHeight) /
                                         qMax<qsizetype>(1, qMin<qsizetype>(adapters.size(), 2)) -
                                     headingHeight * 0.5);
        // Pictures per page: the first page also holds the summary.
        QList<int> pictureStarts;  // index of the first picture on each voltage page
        {
            double y = headingHeight + summaryHeight;
            pictureStarts << 0;
            for (int k = 0; k < adapters.size(); ++k) {
                // A new page begins only when the picture would overflow and the current page
                // already holds one, so a picture taller than the space left still gets a page.
                if (y + pictureHeight > page.height() && k > pictureStarts.last()) {
                    pictureStarts << k;
                    y = 0;
                }
                y += pictureHeight + headingHeight * 0.5;
            }
        }
        // The total counts the log pages and, when there are adapters, one page per entry of
        // pictureStarts.
        const int total = logPages + (adapters.isEmpty() ? 0 : int(pictureStarts.size()));
        const QString date = QLocale::system().toString(
            results.started.isValid() ? results.started : QDateTime::currentDateTime(),
            QLocale::ShortFormat);
        const QString project = QStringLiteral("Project: ") + ProjectName(results);
        int pageNo = 0;
        auto frame = [&] {
            ++pageNo;
            painter.setFont(small);
            painter.setPen(Qt::black);
            const QRectF top(0, 0, whole.width(), band * 0.8);
            // A long project name gives way to the date, never over it.
            const double dateWidth = sfm.horizontalAdvance(date) + sfm.averageCharWidth() * 3;
            painter.drawText(top, Qt::AlignLeft | Qt::AlignTop,
                             sfm.elidedText(ApplicationTitle() + QStringLiteral(" - ") + project,
                                            Qt::ElideRight, top.width() - dateWidth));
            painter.drawText(top, Qt::AlignRight | Qt::AlignTop, date);
            const QRectF foot(0, whole.height() - band * 0.8, whole.width(), band * 0.8);
            // Runs on virtual adapters carry a red demonstration mark at the foot of every framed
            // page.
            if (results.virtualAdapters) {
                painter.setPen(QColor(176, 0, 0));
                painter.drawText(foot, Qt::AlignLeft | Qt::AlignBottom,
                                 QStringLiteral("DEMONSTRATION on virtual adapters - not a "
                                                "measurement"));
                painter.setPen(Qt::black);
            }
            painter.drawText(foot, Qt::AlignRight | Qt::AlignBottom,
                             QStringLiteral("page %1 of %2").arg(pageNo).arg(total));
        };

        for (int p = 0; p < logPages; ++p) {
            // The writer already holds a first page, so newPage is called only for the later ones.
            if (p > 0) pdf.newPage();
            frame();
            painter.setFont(mono);
            for (int k = 0; k < perPage; ++k) {
                const int n = p * perPage + k;
                if (n >= lines.size()) break;
                // Text is placed by its baseline: the line's top plus the font's ascent.
                painter.drawText(QPointF(page.left(), page.top() + k * line + fm.ascent()),
                                 lines[n]);
            }
        }

        for (int vp = 0; !adapters.isEmpty() && vp < pictureStarts.size(); ++vp) {
            pdf.newPage();
            frame();
            double y = page.top();
            // Only the first voltage page holds the heading and the summary, matching the start
            // height used when the pages were planned.
            if (vp == 0) {
                painter.setFont(heading);
                painter.drawText(QRectF(0, y, page.width(), headingHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter,
                                 QStringLiteral("N2 Bus Voltages"));
                y += headingHeight;
                // The verdict of every adapter in the tree's words, before the pictures.
                painter.setFont(body);
                for (const AdapterResult& a : adapters) {
                    const QString who = QStringLiteral("COM") + Padded(a.comPort) +
                                        (a.serial.isEmpty() ? QString()
                                                            : QStringLiteral(" (") + a.serial +
                                                                  QStringLiteral(")")) +
                                        QStringLiteral(": ");
                    QList<clsN2Voltages::VerdictLine> said;
                    if (a.voltages)
                        said = limits.VerdictOnBias(a.voltages->diff.volts).lines;
                    else
                        said = {{QStringLiteral("No voltages: ") + a.noVoltagesReason, kColourRed}};
                    for (int l = 0; l < said.size(); ++l) {
                        painter.setPen(Qt::black);
                        const double w = QFontMetricsF(body, &pdf).horizontalAdvance(who);
                        // The COM label is written only beside the first verdict line; each later
                        // line starts at the same offset w.
                        if (l == 0) painter.drawText(QRectF(0, y, w, bodyLine), Qt::AlignLeft, who);
                        const quint32 c = said[l].colour;
                        painter.setPen(
                            QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
                        painter.drawText(QRectF(w, y, page.width() - w, bodyLine), Qt::AlignLeft,
                                         said[l].text);
                        y += bodyLine;
                    }
                }
                y += headingHeight * 0.5;
            }
            const int from = pictureStarts[vp];
            // The last voltage page runs to the end of the adapter list.
            const int to =
                vp + 1 < pictureStarts.size() ? pictureStarts[vp + 1] : int(adapters.size());
            for (int k = from; k < to; ++k) {
                VoltagePicture::Draw(painter, QRectF(0, y, page.width(), pictureHeight),
                                     adapters[k], limits);
                y += pictureHeight + headingHeight * 0.5;
            }
        }
        DrawN2Pages(pdf, painter, page, results);
        painter.end();
    }
    return bytes;
}

bool WriteReportPdf(const QString& path, const QString& runLog, const RunResults& results,
                    const clsN2Voltages& limits, QString* error) {
    const QByteArray bytes = ReportPdfBytes(runLog, results, limits);
    // An empty buffer means nothing was drawn, and the file is then not written.
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral(
                         "The PDF Report could not be saved to %1\r\nThe document "
                         "could not be drawn.")
                         .arg(path);
        return false;
    }
    // Otherwise the bytes go to WriteRunOutput with a label for its messages, and its answer is
    // returned.
    return WriteRunOutput(path, bytes, QStringLiteral("PDF Report"), error);
}

}  // namespace tl
