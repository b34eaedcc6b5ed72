#pragma once

#include <QWidget>
#include <functional>

#include "core/prompter.h"

namespace tl {

// Message boxes and the serial configuration dialog as real windows.
class QtPrompter : public Prompter {
  public:
    explicit QtPrompter(QWidget* parent) : parent_(parent) {}
    MsgAnswer MessageBox(const QString& text, const QString& title, MsgIcon icon,
                         MsgButtons buttons) override;
    void ShowSerialConfigDialog() override;
    // Opens the configuration dialog; set by the window once the port list exists.
    std::function<void(QWidget*)> serialDialog;

  private:
    QWidget* parent_;
};

}  // namespace tl
