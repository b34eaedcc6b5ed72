#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "core/prompter.h"

namespace tl::test {

struct RecordedMessage {
    QString text;
    QString title;
    MsgIcon icon;
    MsgButtons buttons;
};

// A prompter that records every message box and every opening of the serial configuration
// dialog. Answers come from `answers` in order, then `defaultAnswer`; `onDialog` runs inside each
// dialog opening (to act as the person would), `onMessage` with each message as it is shown.
class RecordingPrompter : public Prompter {
  public:
    MsgAnswer MessageBox(const QString& text, const QString& title, MsgIcon icon,
                         MsgButtons buttons) override {
        messages.append({text, title, icon, buttons});
        if (onMessage) onMessage(messages.last());
        return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    }
    void ShowSerialConfigDialog() override {
        ++dialogOpenings;
        if (onDialog) onDialog();
    }
    QStringList Texts() const {
        QStringList out;
        for (const auto& m : messages) out << m.text;
        return out;
    }
    void Clear() {
        messages.clear();
        dialogOpenings = 0;
    }

    QList<RecordedMessage> messages;
    int dialogOpenings = 0;
    QList<MsgAnswer> answers;
    MsgAnswer defaultAnswer = MsgAnswer::Ok;
    std::function<void()> onDialog;
    std::function<void(const RecordedMessage&)> onMessage;
};

}  // namespace tl::test
