// The supervisory controller check: whole headless runs against ternlink-sim, and the engine with
// a scripted D2XX provider for the exact byte counts and what happens during the window.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "n2/n2_decoder.h"
#include "settings/app_paths.h"
#include "support/d2xx_script.h"
#include "support/recording_prompter.h"
#include "support/whole_run.h"

namespace tl::test {
namespace {

// --- Whole runs ------------------------------------------------------------------------------

struct SupervisoryRun {
    const char* name;
    const char* scenario;
    int listenMs;  // 0: the program's own 5000 ms (and 400 ms response windows)
    int windows;   // listening windows the run takes: one for every adapter with a port together
    int exitCode;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const SupervisoryRun& row, std::ostream* os) {
    *os << row.name;
}

class SupervisoryRuns : public ::testing::TestWithParam<SupervisoryRun> {};

TEST_P(SupervisoryRuns, LogAndTreeMatchTheGoldenFilesAndTheRunTakesOneWindow) {
    const SupervisoryRun& run = GetParam();
    SimProcess sim;
    QString error;
    ASSERT_TRUE(sim.Start(run.scenario, &error)) << error.toStdString();
    QElapsedTimer clock;
    clock.start();
    const ProgramResult r = RunProgram({"--run", "supervisory", "--tree"}, sim.Root(), run.listenMs,
                                       run.listenMs ? 100 : 0);
    const qint64 took = clock.elapsed();
    sim.Stop();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, run.exitCode) << r.err.toStdString();
    const QString diff = CompareGolden(QString::fromLatin1(run.name) + ".txt", MaskDate(r.out));
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    // Start-up and the adapter check take well under one window; a second window would show.
    const int window = run.listenMs ? run.listenMs : 5000;
    EXPECT_GE(took, qint64(run.windows) * window);
    EXPECT_LT(took, qint64(run.windows + 1) * window);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SupervisoryRuns,
    ::testing::Values(
        // The program's own figures: a 5000 ms window on a bus with a controller talking.
        SupervisoryRun{"supervisory_traffic_on_com1",
                       R"({"adapters":[{"com":1,"bus_bytes_per_second":200}]})", 0, 1, 1},
        SupervisoryRun{"supervisory_silent_bus", R"({"adapters":[{"com":1}]})", 1000, 1, 0},
        // The held adapter gets its warning without a window and without a log line.
        SupervisoryRun{"supervisory_first_adapter_held",
                       R"({"adapters":[{"com":1,"held":true},{"com":2}]})", 1500, 1, 1},
        // Four buses in one window; only the third carries a controller's traffic, and the
        // verdicts stand in adapter order.
        SupervisoryRun{"supervisory_four_adapters_one_window",
                       R"({"adapters":[{"com":1},{"com":2},)"
                       R"({"com":3,"bus_bytes_per_second":200},{"com":4}]})",
                       1500, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The engine with scripted byte counts -----------------------------------------------------

class ScriptedRun : public ::testing::Test {
  protected:
    ScriptedRun() : scope_(&script_) {
        AppPaths::SetDataDir(data_.path());
        ResetAbort();
        D2xxScript::Device adapter;
        adapter.serial = "TL000001";
        adapter.description = "Ternlink N2 Adapter";
        adapter.comPort = 1;
        script_.devices = {adapter};
        engine_ = std::make_unique<DiagEngine>(view_, prompter_);
        engine_->dateLine = [] { return QStringLiteral("12/12/2026 - 1:02:03 PM"); };
        engine_->listeningWindowMs = 300;
    }
    // Bytes reach the driver's queue during the window (after the purge that opens it): the
    // run processes events only inside its waits.
    // The bytes themselves are a controller's polls and their acknowledgements (as many as the
    // driver would hold), so the check decodes them too; the verdict must stay the count's.
    void BytesArriveDuringTheWindow(quint32 count) {
        QTimer::singleShot(50, [this, count] {
            script_.queueLevel = count;
            QByteArray bytes;
            while (bytes.size() < qsizetype(std::min<quint32>(count, 4096)))
                bytes += n2::MakeRequest(5, "0A") + n2::MakeAck();
            script_.heard = bytes.left(std::min<quint32>(count, 4096));
        });
    }
    const ResultNode* Node(const char* key) const { return view_.Tree().Find(key); }

    QTemporaryDir data_;
    D2xxScript script_;
    ScopedD2xxProvider scope_;
    MemoryResultsView view_;
    RecordingPrompter prompter_;
    std::unique_ptr<DiagEngine> engine_;
};

struct Threshold {
    const char* name;
    quint32 bytes;
    bool found;
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const Threshold& row, std::ostream* os) {
    *os << row.name;
}

class SupervisoryThreshold : public ScriptedRun, public ::testing::WithParamInterface<Threshold> {};

TEST_P(SupervisoryThreshold, MoreThanFiveBytesInTheWindowMeanAController) {
    BytesArriveDuringTheWindow(GetParam().bytes);
    engine_->TernlinkTestAll(2);
    const ResultNode* verdict = Node("TEST21");
    ASSERT_NE(verdict, nullptr) << view_.Tree().Format().toStdString();
    const QString text = GetParam().found ? "Warning: COM  1 - Supervisory Controller Found"
                                          : "Pass: COM  1 - Supervisory Controller Not Found";
    EXPECT_EQ(verdict->caption, text);
    EXPECT_EQ(verdict->colour, GetParam().found ? kColourRed : kColourGreen);
    // What was heard stands beneath a Found verdict only, after its log line.
    const ResultNode* heard = Node("TEST21N2L1");
    EXPECT_EQ(heard != nullptr, GetParam().found);
    EXPECT_TRUE(view_.RunLog().contains("...  " + text + "\r\n" +
                                        (heard ? "...     " + heard->caption + "\r\n" : "")))
        << view_.RunLog().toStdString();
    // Only bytes that arrive after the window opens count: the purge comes before the first query.
    const QString calls = script_.calls.join(' ');
    EXPECT_LT(calls.indexOf("FT_Purge("), calls.indexOf("FT_GetQueueStatus("))
        << calls.toStdString();
    EXPECT_TRUE(script_.openHandles.isEmpty());  // the device is closed after its window
}

INSTANTIATE_TEST_SUITE_P(Counts, SupervisoryThreshold,
                         ::testing::Values(Threshold{"nothing", 0, false},
                                           Threshold{"five_bytes", 5, false},
                                           Threshold{"six_bytes", 6, true},
                                           Threshold{"overflowing_count", 20001, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRun, AnAdapterBehindAGenericDeviceIsListenedToOnItsOwnDevice) {
    // A plain USB-serial cable (generic identity) sits first in the device list; the adapter is
    // the first record of the inventory but the second device.
    D2xxScript::Device cable;
    cable.id = 0x04036001;
    cable.comPort = 4;
    D2xxScript::Device adapter = script_.devices[0];
    script_.devices = {cable, adapter};
    engine_->TernlinkTestAll(2);
    ASSERT_EQ(engine_->Adapters().Count(), 1);
    QStringList opens = script_.calls.filter("FT_Open(");
    // The inventory opens both devices once; the listening window opens the adapter's own.
    EXPECT_EQ(opens.value(opens.size() - 1), "FT_Open(1)") << script_.calls.join(' ').toStdString();
}

TEST_F(ScriptedRun, ScanNodeBlinksAndProgressCountsDownOnlyWhileListening) {
    engine_->listeningWindowMs = 1300;
    struct Sample {
        bool scanNode;
        bool blinking;
        std::optional<quint32> colour;
        QString progress;
    };
    QList<Sample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const ResultNode* scan = Node("TEST2SCAN");
        samples.append({scan != nullptr, engine_->Timer1().Enabled(),
                        scan ? scan->colour : std::nullopt, view_.Progress()});
    });
    sampler.start(50);
    QElapsedTimer clock;
    clock.start();
    engine_->TernlinkTestAll(2);
    const qint64 took = clock.elapsed();
    sampler.stop();

    EXPECT_GE(took, 1300);
    ASSERT_GE(samples.size(), 20);
    QSet<QString> progress;
    bool sawRed = false, sawDefault = false;
    for (const Sample& s : samples) {
        EXPECT_TRUE(s.scanNode);
        EXPECT_TRUE(s.blinking);
        sawRed |= s.colour == kColourRed;
        sawDefault |= !s.colour.has_value();
        progress.insert(s.progress);
    }
    EXPECT_TRUE(sawRed && sawDefault) << "the scan node alternates between its colour and red";
    EXPECT_EQ(progress,
              (QSet<QString>{"Listening on COM 1: 2 s left", "Listening on COM 1: 1 s left"}));
    // After the check: no scan node, the blink timer stopped, the progress cleared.
    EXPECT_EQ(Node("TEST2SCAN"), nullptr);
    EXPECT_FALSE(engine_->Timer1().Enabled());
    EXPECT_TRUE(view_.Progress().isEmpty());
    EXPECT_EQ(view_.StatusHistory().value(1), "Checking for Supervisory Controller on N2 bus");
}

TEST_F(ScriptedRun, AnAdapterThatDoesNotOpenGetsNoVerdictAndTheOthersAreStillListenedTo) {
    D2xxScript::Device second = script_.devices[0];
    second.serial = "TL000002";
    second.comPort = 2;
    script_.devices.append(second);
    ASSERT_EQ(engine_->CheckNumberOfTernlinkDevices(), 2);
    script_.devices[0].held = true;  // taken by another program after the inventory
    BytesArriveDuringTheWindow(50);
    using Traffic = DiagEngine::BusTraffic;
    EXPECT_EQ(engine_->ListenForSupervisoryControllers({1, 2}),
              (QList<Traffic>{Traffic::NotListened, Traffic::Found}));
    EXPECT_TRUE(script_.openHandles.isEmpty());
}

TEST_F(ScriptedRun, EndingTheProgramDuringTheWindowReleasesEveryAdapterAtOnce) {
    for (int i = 2; i <= 3; ++i) {
        D2xxScript::Device more = script_.devices[0];
        more.serial = QByteArray("TL00000") + QByteArray::number(i);
        more.comPort = i;
        script_.devices.append(more);
    }
    engine_->listeningWindowMs = 5000;
    int openDuringWindow = 0;
    QTimer::singleShot(300, [&] {
        openDuringWindow = static_cast<int>(script_.openHandles.size());
        RequestAbort();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(engine_->TernlinkTestAll(2), DiagEngine::RunOutcome::Aborted);
    EXPECT_LT(clock.elapsed(), 1500);
    ResetAbort();
    EXPECT_EQ(openDuringWindow, 3);  // all three listened to at once
    EXPECT_TRUE(script_.openHandles.isEmpty());
    EXPECT_EQ(Node("TEST21"), nullptr);  // a window cut short gives no verdict
    EXPECT_EQ(Node("TEST2SCAN"), nullptr);
    EXPECT_FALSE(engine_->Timer1().Enabled());
}

TEST_F(ScriptedRun, AnyOtherSelectorRunsTheAdapterCheckAndClosesTheRun) {
    engine_->TernlinkTestAll(0);
    QStringList keys;
    for (const auto& [depth, node] : view_.Tree().PreOrder()) keys << node->key;
    EXPECT_EQ(keys, (QStringList{"APPL", "OBD--", "OBD--1", "COMPLETE"}));
    EXPECT_EQ(Node("COMPLETE")->caption, "All Tests Completed");
    EXPECT_FALSE(view_.RunLog().contains("Test - "));
    // The adapter list with its closing empty line is the log's end.
    const QStringList lines = view_.RunLog().split("\r\n");
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].startsWith("...  COM 1 - Ternlink N2 Adapter"));
    EXPECT_TRUE(view_.RunLog().endsWith("\r\n\r\n"));
    EXPECT_EQ(view_.StatusText(), "Finshed");
    EXPECT_TRUE(engine_->ReportPresent());
}

}  // namespace
}  // namespace tl::test
