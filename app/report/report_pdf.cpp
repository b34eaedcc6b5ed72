#include "app/report/report_pdf.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "app/engine/report_file.h"
#include "app/report/n2_table.h"
#include "app/report/voltage_picture.h"
#include "core/version.h"

namespace tl {

QByteArray ReportPdfBytes(const QString& runLog, const RunResults& results,
                          const clsN2Voltages& limits) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        pdf.setResolution(300);
        pdf.setTitle(ApplicationTitle() + QStringLiteral(" Report"));
        pdf.setCreator(ApplicationTitle() + QStringLiteral(" ") + VersionText());
        QPainter painter(&pdf);
        const QRectF page(QPointF(0, 0), QSizeF(pdf.width(), pdf.height()));

        // The log in a fixed-pitch font: its columns line up as in the text report.
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPointSizeF(9);
        painter.setFont(mono);
        const QFontMetricsF fm(mono, &pdf);
        const double line = fm.lineSpacing();
        double y = 0;
        QString text = runLog;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        for (const QString& l : text.split(QLatin1Char('\n'))) {
            if (y + line > page.height()) {
                pdf.newPage();
                y = 0;
            }
            painter.drawText(QPointF(0, y + fm.ascent()), l);
            y += line;
        }

        const QList<AdapterResult> adapters = VoltagePicture::Adapters(results);
        if (!adapters.isEmpty()) {
            pdf.newPage();
            QFont heading = mono;
            heading.setFamily(QStringLiteral("DejaVu Sans"));
            heading.setStyleHint(QFont::SansSerif);
            heading.setPointSizeF(12);
            heading.setBold(true);
            painter.setFont(heading);
            const double headingHeight = QFontMetricsF(heading, &pdf).lineSpacing() * 1.5;
            painter.drawText(QRectF(0, 0, page.width(), headingHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("N2 Bus Voltages"));
            QFont body = heading;
            body.setBold(false);
            painter.setFont(body);
            const double pictureHeight = page.width() * 0.45;
            y = headingHeight;
            for (const AdapterResult& a : adapters) {
                if (y + pictureHeight > page.height()) {
                    pdf.newPage();
                    y = 0;
                }
                VoltagePicture::Draw(painter, QRectF(0, y, page.width(), pictureHeight), a, limits);
                y += pictureHeight + headingHeight;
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
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral(
                         "The PDF Report could not be saved to %1\r\nThe document "
                         "could not be drawn.")
                         .arg(path);
        return false;
    }
    return WriteRunOutput(path, bytes, QStringLiteral("PDF Report"), error);
}

}  // namespace tl
