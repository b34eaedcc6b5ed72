/*
 * Shows prompter messages as modal Qt boxes over the parent widget, mapping the program's icon and
 * button kinds onto Qt's, and passes the serial configuration request to a callback the window
 * sets.
 */
#include "app/ui/qt_prompter.h"

#include <QMessageBox>

#include "core/timers.h"

namespace tl {

MsgAnswer QtPrompter::MessageBox(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons) {
    // The program is ending: no new box, the default answer.
    if (AbortRequested()) return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::No;
    QMessageBox box(parent_);
    box.setWindowTitle(title);
    box.setText(text);
    switch (icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    switch (buttons) {
        case MsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    // exec blocks until the box is answered or closed; Yes, No and Cancel map straight across.
    switch (box.exec()) {
        case QMessageBox::Yes:
            return MsgAnswer::Yes;
        case QMessageBox::No:
            return MsgAnswer::No;
        case QMessageBox::Cancel:
            return MsgAnswer::Cancel;
        // Any other result, such as Ok, gives Ok for an Ok box and Cancel for the other button
        // sets.
        default:
            return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel;
    }
}

void QtPrompter::ShowSerialConfigDialog() {
    // Does nothing until the window has set serialDialog.
    if (serialDialog) serialDialog(parent_);
}

}  // namespace tl
