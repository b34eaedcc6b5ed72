#pragma once

#include <QString>

namespace tl {

// Opens a document or web address the way the desktop opens it (the default browser for an
// address). An empty target does nothing. Callers may ignore the result.
bool OpenWithShell(const QString& sTarget);

}  // namespace tl
