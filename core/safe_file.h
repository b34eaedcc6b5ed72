#pragma once

#include <QByteArray>
#include <QString>

namespace tl {

// Files the program keeps (settings, reports, version files, results) are written whole or not at
// all, and only ever over a regular file: a device node, a FIFO or a folder in the target's place
// (also behind a symbolic link) is refused and left as it is. The new bytes go to a temporary file
// beside the target, unbuffered, are synced, and only then renamed over it. On failure reason
// names the file and the cause, and nothing was replaced.
bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString* reason);

// Runs in every WriteFileWhole after the new bytes are in the temporary file and before it
// replaces the target; lets a test stop the program at that point.
void SetBeforeReplaceHook(void (*hook)());

enum class ReadOutcome { Read, Missing, Refused };

// Reads a file that the program reads as a whole (settings, scenario, earlier results, version
// file): opened without blocking, refused unless it is a regular file, and refused when it holds
// more than maxBytes (no legitimate file of its kind comes near that). A file that does not exist
// is Missing (many callers treat that as "defaults"); anything else that cannot be read is
// Refused, with reason naming the file and the cause.
ReadOutcome ReadFileBounded(const QString& path, qint64 maxBytes, QByteArray* bytes,
                            QString* reason);

}  // namespace tl
