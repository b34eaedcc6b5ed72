// The driver test command as a whole headless run: its instructions, the adapter check and the
// tickle step against ternlink-sim.
#include <gtest/gtest.h>

#include "support/whole_run.h"

namespace tl::test {
namespace {

TEST(DriverTest, TicklesEveryAdapterWithAPortAHundredTimesAndWritesNothingToTheLog) {
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(R"({"adapters":[{"com":1},{"com":2,"held":true},{"com":3}]})", &error))
        << error.toStdString();
    const ProgramResult r = RunProgram({"--run", "driver", "--tree"}, sim.Root(), 200, 100);
    const QJsonObject transcript = sim.Stop();
    ASSERT_TRUE(r.finished);
    // The held adapter could not be tickled; the reason beneath it is something to look at.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();

    // The instructions box, on standard error, before anything else happens.
    EXPECT_TRUE(r.err.startsWith(
        "Ternlink Driver Test: This Test will check the Ternlink Driver with your Computer\n\n"
        "Ensure that you have disconnected the Ternlink device from the N2 and/or RS-232 ports\n\n"
        "The Transmit (Red) Light on Ternlink device located on the side of the device between "
        "the N2 and RS-232 connectors\n"
        "should light up during the test if the driver is installed correctly\n"))
        << r.err.toStdString();

    // Tree: "TESTOBD1" and "TESTOBD3", none for the held adapter; the log ends after the
    // adapter check (the golden file holds both).
    const QString diff = CompareGolden("driver_second_adapter_held.txt", MaskDate(r.out));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    const QString log = r.out.left(r.out.indexOf("TREE\t"));
    EXPECT_FALSE(log.contains("Tickl")) << log.toStdString();

    struct Expect {
        int com;
        int bytes;
        int tickles;
    };
    for (const Expect& e : {Expect{1, 3200, 100}, Expect{2, 0, 0}, Expect{3, 3200, 100}}) {
        const QJsonObject entry = AdapterEntry(transcript, e.com);
        EXPECT_EQ(entry.value("bytes_received").toInt(), e.bytes) << "COM" << e.com;
        EXPECT_EQ(entry.value("tickles").toInt(), e.tickles) << "COM" << e.com;
    }
}

}  // namespace
}  // namespace tl::test
