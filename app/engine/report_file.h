#pragma once

#include <QByteArray>
#include <QString>

namespace tl {

// Writes the run log as the saved report: plain text with CR LF line ends, written whole or not
// at all and only over a regular file (WriteFileWhole), so a failed save never leaves a
// half-written report, loses the old one, or replaces a device. On failure error names the file
// and the reason.
bool WriteReportFile(const QString& path, const QString& runLog, QString* error);

// The same whole-or-nothing save for any output of a run (results JSON, PDF report); what names
// the output in the message ("Report", "Results", ...).
bool WriteRunOutput(const QString& path, const QByteArray& bytes, const QString& what,
                    QString* error);

}  // namespace tl
