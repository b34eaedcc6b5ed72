#pragma once

#include <QByteArray>
#include <QString>

namespace tl {

// Writes the run log as the saved report: plain text with CR LF line ends, written whole or not
// at all (a temporary file beside the target, renamed into place once complete), so a failed
// save never leaves a half-written report or loses the old one. On failure error names the file
// and the system's reason.
bool WriteReportFile(const QString& path, const QString& runLog, QString* error);

// The same whole-or-nothing save for any output of a run (results JSON, PDF report); what names
// the output in the message ("Report", "Results", ...).
bool WriteFileWhole(const QString& path, const QByteArray& bytes, const QString& what,
                    QString* error);

}  // namespace tl
