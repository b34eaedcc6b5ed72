#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>

#include "app/engine/run_results.h"
#include "obd/cls_n2_voltages.h"

namespace tl {

// The report as a PDF document: the run log as the saved report has it (the project block at its
// head), then the voltage picture of every OBD adapter, then the N2 traffic heard (n2_table.h).
// Needs a QGuiApplication (fonts).
QByteArray ReportPdfBytes(const QString& runLog, const RunResults& results,
                          const clsN2Voltages& limits);
// The report's fonts: DejaVu Sans (Mono where the columns must line up), or the system's own
// of that kind where it is missing.
QFont ReportFont(double points, bool bold = false, bool fixedPitch = false);

// Written whole or not at all; on failure error names the file and the reason.
bool WriteReportPdf(const QString& path, const QString& runLog, const RunResults& results,
                    const clsN2Voltages& limits, QString* error);

}  // namespace tl
