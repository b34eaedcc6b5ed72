#pragma once

#include <QString>

namespace tl {

enum class MsgIcon { None, Information, Exclamation, Critical, Question };
enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Yes, No, Cancel };

// The engine's only way to ask the technician something: message boxes and the modal serial
// configuration dialog.
class Prompter {
  public:
    virtual ~Prompter() = default;
    virtual MsgAnswer MessageBox(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons) = 0;
    // Shows the serial port configuration dialog modally and returns when it closes.
    virtual void ShowSerialConfigDialog() = 0;
};

}  // namespace tl
