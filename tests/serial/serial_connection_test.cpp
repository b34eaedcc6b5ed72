// The serial connection against a pseudo-terminal whose far side the test drives.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "core/timers.h"
#include "serial/c_serial_com_v2.h"
#include "serial/comm_port.h"
#include "settings/cini.h"
#include "support/pty_far_side.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

// The command every exchange here sends by default; far.Commands() is compared with copies of it,
// and kAnswer is the reply the far side returns.
const QByteArray kVersion = "#TRNLKV\r";
const QByteArray kAnswer = "*V1.00\r\n";
// The prefix ends in a blank, so expected titles show two blanks where the connection's own title
// part starts with one (Serial Port Error) and one where it does not (Unable to Initialize Serial
// Port).
const QString kPrefix = QStringLiteral("TernlinkDiagN2 - ");

// Each test gets COM 5 linked under the fixture device root to the pseudo-terminal's slave, a
// connection driving the shared port, and a prompter that records messages and dialog openings
// instead of showing them.
class SerialConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(far.IsOpen());
        ASSERT_TRUE(root.LinkCom(5, far.SlavePath()));
        con.SetmComm(&port);
        con.SetMsgBoxTitlePrefix(kPrefix);
        con.SetIniFilename(QStringLiteral("Serial.ini"));
        // The busy-pointer callback mirrors its last state into busy, so tests can check that the
        // pointer is normal again after an exchange and while a message is shown.
        con.SetBusyPointer([this](bool busy) { this->busy = busy; });
    }
    // RequestAbort is a free function whose state outlasts the test, so it is cleared here even
    // when a test fails before its own ResetAbort.
    void TearDown() override { ResetAbort(); }

    // The final true asks for the port to be opened as well; without it the call only sets the
    // port number and line settings, as the next tests show.
    bool Open() { return con.ComOpenWithParams(5, 9600, QStringLiteral("N"), 8, 1, true); }
    // Writes each key and value into the [Serial Port] section of the same Serial.ini the
    // connection was told to read.
    void WriteIni(std::initializer_list<std::pair<const char*, const char*>> keys) {
        cINI ini;
        ini.SetCommand(1);
        ini.SetFileName(QStringLiteral("Serial.ini"));
        ini.SetSection(QStringLiteral("Serial Port"));
        for (const auto& [k, v] : keys) ini.DataSave(QLatin1String(k), QLatin1String(v));
    }
    // The connection's settings file lives in the fixture's data directory, which is where
    // CreateDefaultIniFile is seen to write it.
    QString IniPath() const { return root.DataDir() + QStringLiteral("/Serial.ini"); }

    test::DeviceRootFixture root;
    test::PtyFarSide far;
    MSCommPort port;
    test::RecordingPrompter prompter;
    // Declared after the prompter it takes, so the prompter is constructed first and destroyed
    // after the connection.
    cSerialComV2 con{prompter};
    bool busy = false;
};

// SetUp never configures the port, so these are the values that handing it to the connection set,
// with the port left closed.
TEST_F(SerialConnection, TakingTheControlConfiguresItClosed) {
    EXPECT_EQ(port.CommPort(), 1);
    EXPECT_EQ(port.OutBufferSize(), 2048);
    EXPECT_EQ(port.InBufferSize(), 4096);
    EXPECT_TRUE(port.DTREnable());
    EXPECT_TRUE(port.RTSEnable());
    EXPECT_EQ(port.Handshaking(), 0);
    EXPECT_EQ(port.InputLen(), 0);
    EXPECT_EQ(port.Settings(), "9600,N,8,1");
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(SerialConnection, OpenWithParamsSetsTheLineAndOpensOnlyWhenAsked) {
    EXPECT_FALSE(con.ComOpenWithParams(5, 9600, QStringLiteral("N"), 8, 1));
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(port.CommPort(), 5);
    EXPECT_EQ(port.Settings(), "9600,N,8,1");

    // The blanks around the parity letter are trimmed: the port reports plain N.
    EXPECT_TRUE(con.ComOpenWithParams(5, 9600, QStringLiteral(" N "), 8, 1, true));
    EXPECT_TRUE(con.ComPortOpen());
    EXPECT_EQ(port.Settings(), "9600,N,8,1");
    EXPECT_FALSE(port.RTSEnable()) << "RTS is low between commands";
    // Opening again closes first instead of failing on our own hold.
    EXPECT_TRUE(Open());
    con.SetComPortOpen(false);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(prompter.messages.isEmpty());
}

// An empty command is refused with a marker text and nothing written; the short wait gives any
// stray write time to reach the far side before Received() is checked.
TEST_F(SerialConnection, EmptyCommandAndNoWaitNeitherWriteNorRead) {
    ASSERT_TRUE(Open());
    far.SetAnswer([](const QByteArray&, int) { return kAnswer; });
    QString answer;
    EXPECT_FALSE(con.ComSendAndReceive(QString(), answer, true));
    EXPECT_EQ(answer, "<No Data To Send>");
    WaitMs(30);
    EXPECT_TRUE(far.Received().isEmpty());

    // Without waiting the call succeeds with <Done> and counts as a response received, yet hands
    // back no data.
    EXPECT_TRUE(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, false));
    EXPECT_EQ(answer, "<Done>");
    EXPECT_TRUE(con.ResponseReceived());
    EXPECT_EQ(con.ResponseData(), QString());
    EXPECT_EQ(far.Commands(), QList<QByteArray>{kVersion});
    // The answer was not read: it is still waiting at the port.
    EXPECT_TRUE(WaitUntil([&] { return port.InBufferCount() == kAnswer.size(); }, 5, 1000));
    EXPECT_FALSE(busy);
}

// One exchange case: which copy of the command the far side answers (copies count from 1), the
// retry count, and the expected result, answer text, copies written and listening windows.
struct ExchangeRow {
    const char* name;
    int answerCopy;  // 0: the far side stays silent
    qint16 retries;
    bool result;
    const char* response;
    int copiesWritten;
    int windows;  // listening windows the exchange must have run
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const ExchangeRow& row, std::ostream* os) {
    *os << row.name;
}

class SerialExchange : public SerialConnection,
                       public ::testing::WithParamInterface<ExchangeRow> {};

// Real 400 ms windows throughout.
TEST_P(SerialExchange, RetriesAndWindows) {
    const ExchangeRow& row = GetParam();
    ASSERT_TRUE(Open());
    con.SetRetries(row.retries);
    // The far side never answers at once; the chosen copy is answered 120 ms later, so the
    // measured response time must lie between 115 and 200 ms.
    far.SetAnswer([&](const QByteArray&, int copy) {
        if (copy == row.answerCopy) far.SendLater(120, kAnswer);
        return QByteArray();
    });
    QString answer;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, true), row.result);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(answer, QLatin1String(row.response));
    EXPECT_EQ(con.ResponseReceived(), row.result);
    // Gives the last copy written time to reach the far side before the copies are counted.
    WaitMs(20);
    EXPECT_EQ(far.Commands(), QList<QByteArray>(row.copiesWritten, kVersion));
    EXPECT_EQ(con.LastCommandSent(), QString::fromLatin1(kVersion));
    // Windows run to their end, answer or not; no window when there are no retries.
    EXPECT_GE(elapsed, row.windows * 400);
    // Upper bound is windows of 400 ms plus 60 ms per copy and 100 ms slack; for Silent that is
    // 1200 <= elapsed < 1200 + 240 + 100 = 1540 ms.
    EXPECT_LT(elapsed, row.windows * 400 + row.copiesWritten * 60 + 100);
    if (row.result) {
        EXPECT_GE(con.ResponseTime(), 115);
        EXPECT_LE(con.ResponseTime(), 200);
    }
    EXPECT_TRUE(prompter.messages.isEmpty());
    EXPECT_FALSE(busy);
}

// Silent with three retries writes four copies but runs three windows; with no retries one copy
// goes out and no window runs, so the answer to copy 1 is never read.
INSTANTIATE_TEST_SUITE_P(
    Rows, SerialExchange,
    ::testing::Values(ExchangeRow{"AnswerToFirstCopy", 1, 3, true, "*V1.00\r\n", 1, 1},
                      ExchangeRow{"AnswerToSecondCopyOnly", 2, 3, true, "*V1.00\r\n", 2, 2},
                      ExchangeRow{"Silent", 0, 3, false, "<No Response>", 4, 3},
                      ExchangeRow{"NoRetries", 1, 0, false, "<No Response>", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The stale line must already sit in the port's input buffer when the command goes out, so the
// answer checked afterwards proves it was dropped rather than prefixed.
TEST_F(SerialConnection, TextBetweenCommandsIsDiscardedBeforeTheNextCommand) {
    ASSERT_TRUE(Open());
    con.SetResponseWaitTime(60);
    far.Send("stale text\r\n");
    ASSERT_TRUE(WaitUntil([&] { return port.InBufferCount() > 0; }, 5, 1000));
    far.SetAnswer([](const QByteArray&, int) { return kAnswer; });
    QString answer;
    EXPECT_TRUE(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, true));
    EXPECT_EQ(answer, QString::fromLatin1(kAnswer));
}

// A port held by another program fails the open with no message and no dialog; the failure is
// reported only when a send finds the port closed.
TEST_F(SerialConnection, PortHeldElsewhereFailsQuietlyThenEverySendSaysSo) {
    test::PortHolder other(far.SlavePath());
    ASSERT_TRUE(other.Holding());
    EXPECT_FALSE(Open());
    EXPECT_TRUE(prompter.messages.isEmpty());
    EXPECT_EQ(prompter.dialogOpenings, 0);

    con.SetResponseWaitTime(20);
    // Starts true so the check below fails if the message callback never saw the pointer normal.
    bool busyDuringMessage = true;
    prompter.onMessage = [&](const test::RecordedMessage&) { busyDuringMessage = busy; };
    QString answer;
    EXPECT_FALSE(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, true));
    EXPECT_EQ(answer, "<No Response>");
    ASSERT_FALSE(prompter.messages.isEmpty());
    const test::RecordedMessage& m = prompter.messages.first();
    EXPECT_EQ(m.text, "Could Not Open Com 5\rCheck Port Settings");
    EXPECT_EQ(m.title, "TernlinkDiagN2 -  Serial Port Error");
    EXPECT_EQ(m.icon, MsgIcon::Exclamation);
    EXPECT_EQ(m.buttons, MsgButtons::Ok);
    // One send and one resend per window, each on the closed port.
    EXPECT_EQ(prompter.messages.size(), 4);
    EXPECT_FALSE(busyDuringMessage) << "the pointer is normal while a message shows";
    EXPECT_FALSE(busy);
    WaitMs(20);
    EXPECT_TRUE(far.Received().isEmpty());
}

// Unlike a held port, a port that does not exist is reported at open with a critical message
// carrying error 8002, and the port dialog is opened once.
TEST_F(SerialConnection, NoSuchPortShowsInvalidPortAndOpensTheDialog) {
    EXPECT_FALSE(con.ComOpenWithParams(7, 9600, QStringLiteral("N"), 8, 1, true));
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(prompter.messages[0].text, "Select a Valid Serial Port");
    EXPECT_EQ(prompter.messages[0].title,
              "TernlinkDiagN2 -  Error:  8002 Invalid Serial Port Selected");
    EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Critical);
    EXPECT_EQ(prompter.dialogOpenings, 1);
}

// The far side hangs up 150 ms into the first window; the exchange must end with the port closed
// and LineLost, within 3 windows of 400 ms plus 300 ms.
TEST_F(SerialConnection, UnplugInTheMiddleOfAWindow) {
    ASSERT_TRUE(Open());
    far.SetAnswer([&](const QByteArray&, int copy) {
        if (copy == 1) far.HangupLater(150);
        return QByteArray();
    });
    QString answer;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, true));
    EXPECT_EQ(answer, "<No Response>");
    EXPECT_FALSE(con.ComPortOpen());
    EXPECT_EQ(port.LastError(), CommError::LineLost);
    EXPECT_LT(clock.elapsed(), 3 * 400 + 300) << "no hang";
    // The resends found the port closed and said so, as any later send does.
    ASSERT_FALSE(prompter.messages.isEmpty());
    for (const auto& m : prompter.messages)
        EXPECT_EQ(m.text, "Could Not Open Com 5\rCheck Port Settings");

    // With no retries and a 10 ms window the next send gives exactly one closed-port message.
    prompter.Clear();
    con.SetResponseWaitTime(10);
    con.SetRetries(0);
    EXPECT_FALSE(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, true));
    EXPECT_EQ(prompter.Texts(), QStringList{"Could Not Open Com 5\rCheck Port Settings"});
    // A window on the closed port collects nothing.
    EXPECT_EQ(con.ComResponse(), QString());
}

// The adapter answers, then its port is lost before the next command: that exchange fails and
// never hands back the previous answer, whether the port is seen lost before the send or the
// program reopens it and finds nothing.
TEST_F(SerialConnection, AnExchangeOnALostPortNeverReturnsThePreviousAnswer) {
    ASSERT_TRUE(Open());
    con.SetResponseWaitTime(30);
    far.SetAnswer([](const QByteArray&, int) { return QByteArray("*R\r\n"); });
    QString answer;
    ASSERT_TRUE(con.ComSendAndReceive(QStringLiteral("#TRNLKR\r"), answer, true));
    EXPECT_EQ(answer, "*R\r\n");
    EXPECT_FALSE(con.PortLost());

    // The answer is preset to a marker so the test sees that the failed exchange overwrites it.
    far.Hangup();
    answer = QStringLiteral("stale");
    EXPECT_FALSE(con.ComSendAndReceive(QStringLiteral("#TRNLKM\r"), answer, true));
    EXPECT_EQ(answer, "<No Response>");
    EXPECT_EQ(con.ResponseData(), QString());
    EXPECT_FALSE(con.ResponseReceived());
    EXPECT_TRUE(con.PortLost());

    // A command that does not wait is no exchange done either.
    EXPECT_FALSE(con.ComSendAndReceive(QStringLiteral("\r"), answer, false));
    EXPECT_EQ(answer, "<No Response>");
    EXPECT_TRUE(con.PortLost());
}

// While the program is ending nothing goes out, except the work that must finish; a second end
// request stops that too.
TEST_F(SerialConnection, AfterAnEndRequestOnlyFinishingWorkSends) {
    // The far side answers only the second copy of a command, so an answer proves the resend and
    // its window ran.
    ASSERT_TRUE(Open());
    con.SetResponseWaitTime(30);
    far.SetAnswer([](const QByteArray&, int copy) {
        return copy == 2 ? QByteArray("*X\r\n") : QByteArray();
    });
    // With an end requested and no finishing work, the version command is never written, as the
    // final list of commands shows.
    RequestAbort();
    QString answer;
    EXPECT_FALSE(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, true));
    {
        // FinishingWork lets sends through only while this scope lives; a further request inside
        // it stops them again.
        FinishingWork finishing;
        // The second copy is answered: the resend and its window ran despite the request.
        EXPECT_TRUE(con.ComSendAndReceive(QStringLiteral("#TRNLKX\r"), answer, true));
        EXPECT_EQ(answer, "*X\r\n");
        RequestAbort();
        EXPECT_FALSE(con.ComSendAndReceive(QStringLiteral("#TRNLKX\r"), answer, true));
    }
    ResetAbort();
    WaitMs(30);
    // Exactly the two copies of the first #TRNLKX exchange went out; the version command and the
    // third exchange wrote nothing.
    EXPECT_EQ(far.Commands(), (QList<QByteArray>{"#TRNLKX\r", "#TRNLKX\r"}));
}

TEST_F(SerialConnection, EndingTheProgramEndsAWindowEarly) {
    ASSERT_TRUE(Open());
    // The end request arrives 100 ms into the first 400 ms window; a single-shot timer can fire
    // only while the Qt event loop runs during the wait.
    QTimer::singleShot(100, [] { RequestAbort(); });
    QString answer;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(con.ComSendAndReceive(QString::fromLatin1(kVersion), answer, true));
    EXPECT_LT(clock.elapsed(), 300);
    EXPECT_EQ(answer, "<No Response>");
    EXPECT_EQ(far.Commands().size(), 1) << "no further copies once the program ends";
    EXPECT_FALSE(busy);
}

// The default file holds Bits, Stop, Baud and Parity in that order and no Port key, so opening
// from it asks the user to update the port and opens the dialog.
TEST_F(SerialConnection, DefaultSettingsFileAndOpeningFromIt) {
    QFile::remove(IniPath());
    con.CreateDefaultIniFile();
    QFile file(IniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    file.close();
    const qsizetype bits = text.indexOf("Bits=8"), stop = text.indexOf("Stop=1"),
                    baud = text.indexOf("Baud=9600"), parity = text.indexOf("Parity=None");
    EXPECT_TRUE(text.contains("[Serial Port]")) << text.toStdString();
    EXPECT_TRUE(bits >= 0 && bits < stop && stop < baud && baud < parity) << text.toStdString();
    EXPECT_FALSE(text.contains("Port=")) << text.toStdString();

    con.SetComPortOpen(true);
    EXPECT_FALSE(port.PortOpen());
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(prompter.messages[0].text, "Please Update Serial Port Information");
    EXPECT_EQ(prompter.messages[0].title, "TernlinkDiagN2 - Unable to Initialize Serial Port");
    EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(prompter.dialogOpenings, 1);

    // Once the file names the port, the file's own "None" parity opens it.
    prompter.Clear();
    // Parity stays the file's word None in the port settings, which the line-settings parser
    // accepts.
    WriteIni({{"Port", "5"}});
    con.SetComPortOpen(true);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(port.Settings(), "9600,None,8,1");
    EXPECT_TRUE(prompter.messages.isEmpty());

    // An existing file is never changed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Serial Port]\r\nPort=3\r\n");
    file.close();
    con.CreateDefaultIniFile();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[Serial Port]\r\nPort=3\r\n"));
}

// Each row writes a settings file, tries to open from it, and expects exactly one message with its
// title and a given count of dialog openings: a missing baud rate opens none, a bad or absent port
// opens one.
TEST_F(SerialConnection, BadSettingsFilesAreReported) {
    struct Row {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> keys;
        const char* text;
        const char* title;
        int dialogs;
    };
    const Row rows[] = {
        {"NoBaud",
         {{"Parity", "N"}, {"Bits", "8"}, {"Stop", "1"}, {"Port", "5"}},
         "Serial Port Settings are Incorrect",
         "TernlinkDiagN2 -  Connect Error",
         0},
        {"PortNotANumber",
         {{"Baud", "9600"}, {"Parity", "N"}, {"Bits", "8"}, {"Stop", "1"}, {"Port", "E"}},
         "Select a Valid Serial Port",
         "TernlinkDiagN2 -  Error:  8002 Invalid Serial Port Selected",
         1},
        {"NoSuchPort",
         {{"Baud", "9600"}, {"Parity", "N"}, {"Bits", "8"}, {"Stop", "1"}, {"Port", "9"}},
         "Select a Valid Serial Port",
         "TernlinkDiagN2 -  Error:  8002 Invalid Serial Port Selected",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(IniPath());
        prompter.Clear();
        // COM 5 is linked to the pseudo-terminal, so falling back to this earlier port number
        // would open it and fail the check below.
        port.SetCommPort(5);  // a previous port that must not be opened instead
        WriteIni(row.keys);
        con.SetComPortOpen(true);
        EXPECT_FALSE(port.PortOpen());
        // Comparing with a one-element list requires exactly one message, with this text.
        EXPECT_EQ(prompter.Texts(), QStringList{QString::fromLatin1(row.text)});
        if (!prompter.messages.isEmpty()) {
            EXPECT_EQ(prompter.messages[0].title, QString::fromLatin1(row.title));
            EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Critical);
        }
        EXPECT_EQ(prompter.dialogOpenings, row.dialogs);
    }
}

}  // namespace
}  // namespace tl
