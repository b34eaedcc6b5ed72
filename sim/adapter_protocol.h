#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include "sim/scenario.h"

namespace tl {

// The far side of a virtual adapter's COM port, as bytes in and bytes out: what the adapter
// answers, what it records, where its relay stands. No I/O here.
//
// A line ends at CR; LF bytes before a line's first character are skipped (so the LF of a tickle
// payload does not hide the next command). Every line that begins with "#" is a command and is
// recorded with its CR. The unlock command ("#KBDHOB") is recorded and not answered.
//
// answer_copy N: the adapter ignores the first N-1 copies of a command and obeys and answers the
// Nth. Copies are counted over consecutive commands with the same text; an unlock or an empty
// line between them does not break the run (the version routine sends CR, unlock, request on
// every attempt, so its requests are counted 1, 2, 3...). A different command starts a new run,
// and so does an answered copy: with N = 1 every command is answered, with N = 2 every second
// copy. An ignored copy is neither answered nor obeyed.
class AdapterProtocol {
  public:
    explicit AdapterProtocol(const AdapterScenario& scenario);

    // Takes bytes the program sent; returns what the adapter answers (possibly nothing).
    QByteArray Receive(const QByteArray& bytes);
    // The same, answer by answer, each with the letter of the command it answers.
    struct Reply {
        char letter;
        QByteArray bytes;
    };
    QList<Reply> ReceiveReplies(const QByteArray& bytes);

    // Whether the scenario's loss fault fired with the last Receive; reading it clears it. The
    // fault fires once.
    bool TakeLoss();
    // The adapter came back after a loss: a line cut in the middle is gone.
    void Reconnected() { line_.clear(); }
    int Losses() const { return losses_; }
    // How often the adapter obeyed and answered the command with this letter (ignored copies
    // and commands heard just before a loss do not count).
    int Obeyed(char letter) const { return obeyedCount_.value(letter); }

    bool RelayIsolated() const { return isolated_; }
    const QList<QByteArray>& Commands() const { return commands_; }
    qint64 BytesReceived() const { return bytesReceived_; }
    int Tickles() const { return tickles_; }
    const AdapterScenario& Scenario() const { return scenario_; }
    // {"com": n, "commands": [...], "bytes_received": n, "relay": "connected"|"isolated",
    //  "tickles": n, "losses": n}
    QJsonObject Transcript() const;

    // The answers a healthy adapter gives.
    static QByteArray VoltagesAnswer(const std::array<float, 3>& volts);
    static QByteArray CountsAnswer(const std::array<float, 3>& volts);

  private:
    QByteArray Command(const QByteArray& line);
    QByteArray Answer(const QByteArray& text);

    AdapterScenario scenario_;
    QByteArray line_;
    QByteArray tickleTail_;
    QList<QByteArray> commands_;
    QByteArray lastCommand_;
    int copies_ = 0;
    qint64 bytesReceived_ = 0;
    int tickles_ = 0;
    bool isolated_ = false;
    bool obeyed_ = false;
    bool lossDue_ = false;
    bool lossFired_ = false;
    int losses_ = 0;
    QMap<char, int> obeyedCount_;
};

// The tickle payload the program sends to make the transmit light flash: 32 bytes.
extern const QByteArray kTicklePayload;

}  // namespace tl
