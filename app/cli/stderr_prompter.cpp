/*
 * Writes each box as one "TITLE: TEXT" entry to out_ in the local 8-bit encoding and answers at
 * once, without waiting: OK for an OK-only box, No for any other buttons.
 */
#include "app/cli/stderr_prompter.h"

namespace tl {

void StderrPrompter::Print(const QString& line) {
    QString text = line;
    // Box texts break lines with CR LF; a terminal wants LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fputs(text.toLocal8Bit().constData(), out_);
    std::fputc('\n', out_);
    // Flushed after every box so it shows before any later output.
    std::fflush(out_);
}

MsgAnswer StderrPrompter::MessageBox(const QString& text, const QString& title, MsgIcon icon,
                                     MsgButtons buttons) {
    (void)icon;
    Print(title + QStringLiteral(": ") + text);
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::No;
}

void StderrPrompter::ShowSerialConfigDialog() {
    Print(QStringLiteral("Serial Port Configuration: not available without a window"));
}

}  // namespace tl
