/*
 * Hands a trimmed, non-empty target to the desktop, which opens files and addresses alike.
 */
#include "app/ui/mod_shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace tl {

bool OpenWithShell(const QString& sTarget) {
    if (sTarget.trimmed().isEmpty()) return false;
    return QDesktopServices::openUrl(QUrl::fromUserInput(sTarget.trimmed()));
}

}  // namespace tl
