#pragma once

#include <cstdio>

#include "core/prompter.h"

namespace tl {

// The prompter of runs without a window: every box goes to standard error as "TITLE: TEXT" and
// takes its default answer: OK boxes OK, questions No.
class StderrPrompter : public Prompter {
  public:
    explicit StderrPrompter(std::FILE* out = stderr) : out_(out) {}
    MsgAnswer MessageBox(const QString& text, const QString& title, MsgIcon icon,
                         MsgButtons buttons) override;
    // There is no dialog to show: says so and returns.
    void ShowSerialConfigDialog() override;

  private:
    void Print(const QString& line);
    std::FILE* out_;
};

}  // namespace tl
