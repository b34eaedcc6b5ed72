// Whole headless runs against ternlink-sim: the adapter check and the HVACPro port check.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/whole_run.h"

namespace tl::test {
namespace {

struct GoldenRun {
    const char* name;
    const char* scenario;
    const char* test;
    int exitCode;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const GoldenRun& row, std::ostream* os) {
    *os << row.name;
}

class AdapterChecks : public ::testing::TestWithParam<GoldenRun> {};

TEST_P(AdapterChecks, LogAndTreeMatchTheGoldenFiles) {
    const GoldenRun& run = GetParam();
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(run.scenario, &error)) << error.toStdString();
    const ProgramResult r = RunProgram({"--run", run.test, "--tree"}, sim.Root(), 200, 100);
    sim.Stop();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, run.exitCode) << r.err.toStdString();
    const QString diff = CompareGolden(QString::fromLatin1(run.name) + ".txt", MaskDate(r.out));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AdapterChecks,
    ::testing::Values(
        GoldenRun{"hvacpro_one_adapter_on_com3", R"({"adapters":[{"com":3}]})", "hvacpro", 1},
        GoldenRun{"hvacpro_com2_and_com5",
                  R"({"adapters":[{"com":2,"description":"Ternlink Two"},{"com":5}]})", "hvacpro",
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterChecks, NoAdapterSaysSoOnStandardErrorAndEndsWithoutClosingNode) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(R"({"adapters":[]})"));
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("report.txt"));
    const ProgramResult r = RunProgram({"--run", "all", "--tree", "--report", saved}, sim.Root());
    sim.Stop();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(
        "No Ternlink Devices Found: This Program can only be used with Ternlink Interfaces"))
        << r.err.toStdString();
    // Where to look next, and the setup check's findings at the end of the log.
    EXPECT_TRUE(r.err.contains("--check-setup")) << r.err.toStdString();
    EXPECT_TRUE(
        r.out.contains("...This Program can only be used with Ternlink Interfaces\n"
                       "...  ->Ternlink adapters: none is attached"))
        << r.out.toStdString();
    const QString diff = CompareGolden("no_adapter.txt", MaskDate(r.out));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    // The saved report holds the setup finding too.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(
        report.contains("...This Program can only be used with Ternlink Interfaces\r\n"
                        "...  ->Ternlink adapters: none is attached"))
        << report.toStdString();
}

}  // namespace
}  // namespace tl::test
