// The update checker against a loopback HTTP server: connectivity probes, download limits and
// the version comparison.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include "settings/app_paths.h"
#include "support/loopback_http_server.h"
#include "update/cls_auto_update.h"

namespace tl {
namespace {

// This is the server path the checker requests for the version file; tests serve files there and
// compare the request log against it.
const QString kVerPath = QStringLiteral("/secure/securefiles/ternlinkdiagn2.ver");

// This list serves as the interface source, so the checker sees a network through eth0 whatever
// the machine's real interfaces are.
QList<NetInterfaceState> OneLan() {
    return {{"lo", true, true, true, true}, {"eth0", true, true, false, true}};
}

// --- Connectivity ---------------------------------------------------------------------------

TEST(LanConnection, NeedsAnInterfaceUpRunningNotLoopbackWithAddress) {
    // As the rows show, a state lists the name, up, running, loopback and has-address, plus an
    // optional flag set only on the modem and tunnel rows.
    struct Row {
        const char* name;
        NetInterfaceState state;
        bool connected;
    };
    const Row rows[] = {
        {"lan", {"eth0", true, true, false, true}, true},
        {"loopback", {"lo", true, true, true, true}, false},
        {"down", {"eth0", false, false, false, true}, false},
        {"up, cable out", {"eth0", true, false, false, true}, false},
        {"no address", {"eth0", true, true, false, false}, false},
        // A modem or a tunnel alone is no network connection.
        {"modem (ppp)", {"ppp0", true, true, false, true, true}, false},
        {"tunnel (tun)", {"tun0", true, true, false, true, true}, false},
    };
    for (const Row& r : rows) {
        // The name starts non-empty so each row also proves that a negative answer clears it
        // rather than leaving it.
        QString name = "stale";
        EXPECT_EQ(HasLanConnection({r.state}, &name), r.connected) << r.name;
        EXPECT_EQ(name, r.connected ? r.state.name : QString()) << r.name;
    }
    QString name;
    // With a loopback listed first, the name returned is that of the qualifying interface, not the
    // loopback.
    EXPECT_TRUE(HasLanConnection(
        {{"lo", true, true, true, true}, {"wlan0", true, true, false, true}}, &name));
    EXPECT_EQ(name, QStringLiteral("wlan0"));
}

TEST(LanConnection, MachineListShowsTheLoopbackAsLoopback) {
    // This reads the real machine's interfaces and assumes one of them is named "lo".
    const auto list = SystemInterfaces();
    const auto lo =
        std::find_if(list.begin(), list.end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(lo, list.end());
    EXPECT_TRUE(lo->loopback);
}

TEST(Ping, LoopbackAnswersTheEchoWithThePayload) {
    IcmpEchoReply reply;
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(PingAddress("127.0.0.1", QByteArray(kPingPayload), reply), kIpSuccess);
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(reply.Address, 0x7f000001u);
    // Over ICMP the payload comes back; the TCP fallback has none to echo.
    if (reply.DataSize > 0) {
        EXPECT_EQ(reply.Data, QByteArray(kPingPayload));
    }
    EXPECT_EQ(QByteArray(kPingPayload).size(), 36);
}

TEST(Ping, AddressesThatAreNotDottedIPv4FailWithoutSending) {
    for (const char* address : {"", "localhost", "127.0.0", "127.0.0.256", "::1", "1.2.3.4 ",
                                "0x7f000001", "127.0.0.1/8"}) {
        IcmpEchoReply reply;
        QElapsedTimer clock;
        clock.start();
        // Each string is rejected by parsing alone: hostnames, IPv6, hex form, a prefix length and
        // a trailing blank all count as not dotted IPv4.
        EXPECT_EQ(PingAddress(QString::fromLatin1(address), "x", reply), kIpBadAddress) << address;
        // The 50 ms bound shows that nothing was sent or waited on.
        EXPECT_LT(clock.elapsed(), 50) << address;
    }
}

TEST(Ping, TcpFallbackCountsAnAcceptOrARefusalAsAnAnswer) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The port is freed by close(), so a connection to it is refused; both the listening port and
    // the refused one must count as success.
    const quint16 closedPort = closed.serverPort();
    closed.close();
    for (quint16 port : {listening.serverPort(), closedPort}) {
        IcmpEchoReply reply;
        // The arguments after reply are a 500 ms time-out, the forced TCP method and the target
        // port.
        EXPECT_EQ(PingAddress("127.0.0.1", kPingPayload, reply, 500, PingMethod::Tcp, port),
                  kIpSuccess)
            << port;
    }
}

// --- Version file ---------------------------------------------------------------------------

class UpdateCheckerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.Listening());
        AppPaths::SetDataDir(dir.path());
        au.SetSettings({server.BaseUrl(), "127.0.0.1"});
        au.SetInterfaceSource(OneLan);
        au.SetUpdateAppFileName("ternlinkdiagn2");
        au.SetUpdateAppFileVersion("1.4.7");
    }
    // The data folder is cleared so later tests do not write into a removed directory.
    void TearDown() override { AppPaths::SetDataDir(QString()); }
    QString Local() const { return dir.filePath("ternlinkdiagn2.ver"); }
    // The check downloads the served version file to Local() and compares it with 1.4.7.
    bool Check() { return au.UpdatePresent(au.VersionFileAddress(), Local()); }

    QTemporaryDir dir;
    test::LoopbackHttpServer server;
    clsAutoUpdate au;
};

TEST_F(UpdateCheckerTest, AnyOtherVersionOfThisProgramIsAnUpdate) {
    struct Row {
        const char* name;
        QByteArray file;
        bool update;
    };
    // The rows show the rule: any version other than 1.4.7 counts, older ones included; blanks and
    // extra CRs are trimmed; the name must match exactly, case included; a line without comma,
    // name or version is no update.
    const Row rows[] = {
        {"newer", "ternlinkdiagn2,1.4.8\r\n", true},
        {"older", "ternlinkdiagn2,1.3.0\r\n", true},
        {"equal", "ternlinkdiagn2,1.4.7\r\n", false},
        {"equal with blanks and CR", "ternlinkdiagn2, 1.4.7 \r\r\n", false},
        {"newer with blanks", "ternlinkdiagn2 , 1.4.8 \r\n", true},
        {"empty name part", ",1.4.8\r\n", false},
        {"other program", "otherprogram,1.4.8\r\n", false},
        {"name in other case", "TernlinkDiagN2,1.4.8\r\n", false},
        {"no comma", "ternlinkdiagn2\r\n", false},
        {"no version", "ternlinkdiagn2,\r\n", false},
        {"empty file", "", false},
    };
    for (const Row& r : rows) {
        server.SetFile(kVerPath, r.file);
        EXPECT_EQ(Check(), r.update) << r.name;
        // Even when the answer is no update, the downloaded file stays at Local().
        EXPECT_TRUE(QFile::exists(Local())) << r.name;
    }
}

TEST_F(UpdateCheckerTest, FailedDownloadsAreNoUpdateAndLeaveNoFile) {
    struct Row {
        const char* name;
        QByteArray body;
        int status;
        bool withLength;
    };
    // A 22-byte line plus 71680 bytes of padding makes 71702 bytes, over the 65536-byte cap.
    const QByteArray big = "ternlinkdiagn2,1.4.8\r\n" + QByteArray(70 * 1024, 'x');
    const Row rows[] = {
        {"oversized, announced", big, 200, true},
        {"oversized, not announced", big, 200, false},
        {"not found", "ternlinkdiagn2,1.4.8\r\n", 404, true},
        {"server error", "ternlinkdiagn2,1.4.8\r\n", 500, true},
    };
    // Each row first writes a stale file claiming 9.9.9, so a failed download must remove it
    // rather than leave the old version to be read.
    for (const Row& r : rows) {
        QFile stale(Local());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("ternlinkdiagn2,9.9.9\r\n");
        stale.close();
        // The last two arguments are the HTTP status and whether a Content-Length is sent; without
        // one, the cap has to be enforced while reading.
        server.SetFile(kVerPath, r.body, r.status, r.withLength);
        EXPECT_FALSE(Check()) << r.name;
        EXPECT_FALSE(QFile::exists(Local())) << r.name;
        // Not "no update": the check could not be made, and says why.
        EXPECT_FALSE(au.LastFailure().isEmpty()) << r.name;
    }
    // Right at the cap is still a version file.
    QByteArray atCap = "ternlinkdiagn2,1.4.8\r\n";
    // The 22-byte line plus 65514 padding bytes is exactly 65536 bytes, sent without a length, and
    // it is still accepted.
    atCap += QByteArray(64 * 1024 - atCap.size(), 'x');
    server.SetFile(kVerPath, atCap, 200, false);
    EXPECT_TRUE(Check());
}

TEST_F(UpdateCheckerTest, ServerThatNeverAnswersEndsAtTheTimeOut) {
    server.SetNeverAnswer(true);
    // With an 800 ms time-out, the check must not end early (790 allows for timer slack) nor hang
    // past 2 s, and the server sees exactly one request.
    au.SetDownloadTimeoutMs(800);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Check());
    EXPECT_GE(clock.elapsed(), 790);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(server.Requests(), QStringList{kVerPath});
    EXPECT_FALSE(QFile::exists(Local()));
}

TEST_F(UpdateCheckerTest, EachCheckFetchesTheFileAnew) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.7\r\n");
    EXPECT_FALSE(Check());
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.8\r\n");
    // The second check downloads again rather than reusing the first file, as the count of two
    // requests confirms.
    EXPECT_TRUE(Check());
    EXPECT_EQ(au.ExtractedAppVersion(), QStringLiteral("1.4.8"));
    EXPECT_EQ(server.Requests().size(), 2);
}

TEST_F(UpdateCheckerTest, NoNetworkOrNoAccessMeansNoRequest) {
    server.SetFile(kVerPath, "ternlinkdiagn2,1.4.8\r\n");
    // With only a loopback there is no LAN, so no request is made.
    au.SetInterfaceSource([] { return QList<NetInterfaceState>{{"lo", true, true, true, true}}; });
    EXPECT_FALSE(Check());
    au.SetInterfaceSource(OneLan);
    // An empty or unparseable ping address also stops the check before any request.
    for (const char* ping : {"", "not-an-address"}) {
        au.SetSettings({server.BaseUrl(), ping});
        EXPECT_FALSE(Check()) << ping;
    }
    EXPECT_TRUE(server.Requests().isEmpty());
    // Skipping the checks fetches anyway.
    EXPECT_TRUE(au.UpdatePresent(au.VersionFileAddress(), Local(), true));
    EXPECT_EQ(server.Requests().size(), 1);
}

TEST_F(UpdateCheckerTest, OnlyHttpAddressesAreFetched) {
    QFile local(dir.filePath("source.ver"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("ternlinkdiagn2,1.4.8\r\n");
    local.close();
    // A file URL is refused even with the checks skipped, and so are an empty address and an empty
    // local path.
    EXPECT_FALSE(au.UpdatePresent(QUrl::fromLocalFile(local.fileName()).toString(), Local(), true));
    EXPECT_FALSE(au.UpdatePresent(QString(), Local(), true));
    EXPECT_FALSE(au.UpdatePresent(au.VersionFileAddress(), QString(), true));
}

TEST_F(UpdateCheckerTest, WebAccessMeansAnyHttpAnswerFromTheServer) {
    server.SetFile("/", "<html></html>");
    EXPECT_TRUE(au.InternetAccessAvailableLong());
    server.SetFile("/", "gone", 404);
    // A 404 still counts as access, because any HTTP answer shows that the server is reachable.
    EXPECT_TRUE(au.InternetAccessAvailableLong());
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // The port was closed just before, so the connection is refused and access reports false.
    au.SetSettings({QStringLiteral("http://127.0.0.1:%1").arg(port), "127.0.0.1"});
    EXPECT_FALSE(au.InternetAccessAvailableLong());
    au.SetSettings({});  // the built-in server is a reserved name
    EXPECT_EQ(au.WebsiteRoot(), QStringLiteral("http://www.ternlink.example/"));
}

TEST_F(UpdateCheckerTest, ExtractKeepsFieldsWhenThereIsNoFile) {
    server.SetFile(kVerPath, "ternlinkdiagn2, 1.4.8 \r\n");
    ASSERT_TRUE(Check());
    // Extraction trims the blanks, so "ternlinkdiagn2, 1.4.8 " becomes a name and version joined
    // by a bare comma.
    EXPECT_EQ(au.ExtractFileNameAndVersion(), QStringLiteral("ternlinkdiagn2,1.4.8"));
    QFile::remove(Local());
    // With the file gone, extraction returns empty, yet the version parsed earlier is kept.
    EXPECT_EQ(au.ExtractFileNameAndVersion(), QString());
    EXPECT_EQ(au.ExtractedAppVersion(), QStringLiteral("1.4.8"));
}

TEST_F(UpdateCheckerTest, LocalVersionFilesHoldNameAndVersion) {
    au.SetProgramVersion("1.4.7");
    // Both a .tl and a .ver copy are written to the data folder, each holding one line of name,
    // comma, version and CRLF.
    ASSERT_TRUE(au.CreateLocalVersionFile());
    for (const char* name : {"ternlinkdiagn2.tl", "ternlinkdiagn2.ver"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.readAll(), QByteArray("ternlinkdiagn2,1.4.7\r\n")) << name;
    }
    EXPECT_EQ(clsAutoUpdate::LocalVersionFilePath(".ver"), dir.filePath("ternlinkdiagn2.ver"));
    // The program's own file is no update to itself.
    QFile own(dir.filePath("ternlinkdiagn2.ver"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    // Served back, the program's own file carries the same version, so it is no update.
    server.SetFile(kVerPath, own.readAll());
    EXPECT_FALSE(Check());
}

}  // namespace
}  // namespace tl
