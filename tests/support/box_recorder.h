#pragma once

#include <QList>
#include <QStringList>

#include "core/prompter.h"

namespace tl::test {

// A prompter that records every box and answers questions from a script (No when the script has
// run out; OK boxes always OK).
class BoxRecorder : public Prompter {
  public:
    struct Box {
        QString text;
        QString title;
        MsgIcon icon;
        MsgButtons buttons;
    };
    QList<MsgAnswer> answers;
    QList<Box> boxes;

    MsgAnswer MessageBox(const QString& text, const QString& title, MsgIcon icon,
                         MsgButtons buttons) override {
        boxes.append(Box{text, title, icon, buttons});
        if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
        return answers.isEmpty() ? MsgAnswer::No : answers.takeFirst();
    }
    void ShowSerialConfigDialog() override {}

    QStringList Titles() const {
        QStringList t;
        for (const auto& b : boxes) t << b.title;
        return t;
    }
};

}  // namespace tl::test
