// The journal of isolated buses: whose run an entry belongs to, and which device root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "devices/cls_ternlink.h"
#include "devices/isolation_journal.h"
#include "settings/app_paths.h"

namespace tl {
namespace {

class IsolationJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AppPaths::SetDataDir(state_.path());
        AppPaths::SetDeviceRoot(root_.path());
        adapter_.SetDeviceID(UsbId(0x0403, 0xDCBA));
        adapter_.SetLocationID(0x1001);
        adapter_.SetSerialNumber(QStringLiteral("TL000001"));
    }
    void TearDown() override {
        AppPaths::SetDataDir(QString());
        AppPaths::SetDeviceRoot(QString());
    }
    // Rewrites the one entry's process fields, as another run would have left them.
    void SetRun(qint64 pid, qint64 startTime) {
        const QList<IsolationEntry> entries = IsolationJournal::Entries();
        ASSERT_EQ(entries.size(), 1);
        QFile f(entries[0].file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        o["pid"] = static_cast<double>(pid);
        o["start_time"] = static_cast<double>(startTime);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(o).toJson());
    }

    QTemporaryDir state_, root_;
    clsTernlink adapter_;
};

TEST_F(IsolationJournalTest, AnEntryIsTheAdaptersOwnAndGoesWithTheReconnect) {
    ASSERT_TRUE(IsolationJournal::Record(adapter_, 3));
    ASSERT_TRUE(IsolationJournal::Record(adapter_, 3)) << "written again over its own";
    const QList<IsolationEntry> entries = IsolationJournal::Entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].comPort, 3);
    EXPECT_EQ(entries[0].serial, "TL000001");
    EXPECT_TRUE(entries[0].Names(adapter_));
    clsTernlink other = adapter_;
    other.SetSerialNumber(QStringLiteral("TL000002"));
    EXPECT_FALSE(entries[0].Names(other));
    // This process runs: its entry is of a run still going, but this process's own runs never
    // overlap, so a new run of it takes the entry as left by an earlier one.
    EXPECT_TRUE(entries[0].RunGoing());
    EXPECT_EQ(IsolationJournal::LeftByEndedRuns().size(), 1);

    // Another device root (the demo's, a test's) has entries of its own.
    AppPaths::SetDeviceRoot(state_.path());
    EXPECT_TRUE(IsolationJournal::Entries().isEmpty());
    AppPaths::SetDeviceRoot(root_.path());

    IsolationJournal::Forget(adapter_);
    EXPECT_TRUE(IsolationJournal::Entries().isEmpty());
    EXPECT_TRUE(QDir(state_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(IsolationJournalTest, AnEndedRunsEntryUnderARootThatIsGoneIsCleared) {
    {
        QTemporaryDir gone;
        AppPaths::SetDeviceRoot(gone.path());
        ASSERT_TRUE(IsolationJournal::Record(adapter_, 1));
        SetRun(1, 1);  // a run that ended
        AppPaths::SetDeviceRoot(root_.path());
        ASSERT_TRUE(IsolationJournal::Record(adapter_, 2));  // this root's own, of a live run
    }
    // The demonstration's root is gone now: its entry goes; this root's stays.
    const QList<IsolationEntry> entries = IsolationJournal::Entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].comPort, 2);
    EXPECT_EQ(QDir(state_.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(IsolationJournalTest, OnlyARunThatStillGoesKeepsItsEntry) {
    ASSERT_TRUE(IsolationJournal::Record(adapter_, 1));
    const qint64 start = IsolationJournal::ProcessStartTime(::getpid());
    ASSERT_GT(start, 0);

    // A process that ended and was reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    SetRun(gone, start);
    EXPECT_FALSE(IsolationJournal::Entries().value(0).RunGoing());

    // Killed, its parent not yet told: it holds no port any more.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ::usleep(100 * 1000);
    SetRun(zombie, IsolationJournal::ProcessStartTime(zombie));
    EXPECT_FALSE(IsolationJournal::Entries().value(0).RunGoing());
    ::waitpid(zombie, nullptr, 0);

    // A live process that reuses the id is not the run.
    SetRun(1, 1);
    EXPECT_FALSE(IsolationJournal::Entries().value(0).RunGoing());
    // A live run: left alone.
    SetRun(::getppid(), IsolationJournal::ProcessStartTime(::getppid()));
    EXPECT_TRUE(IsolationJournal::Entries().value(0).RunGoing());
    EXPECT_TRUE(IsolationJournal::LeftByEndedRuns().isEmpty());
}

TEST_F(IsolationJournalTest, WhatIsNotAnEntryIsLeftAlone) {
    const QDir dir(state_.path());
    const struct {
        const char* name;
        QByteArray content;
    } files[] = {
        {"isolated-garbage.json", "\x01\x02not json"},
        {"isolated-nopid.json", R"({"device_root":"ROOT","com":1})"},
        {"isolated-nocom.json", R"({"device_root":"ROOT","pid":99999999})"},
        {"isolated-huge.json",
         R"({"device_root":"ROOT","pid":1e300,"com":-4e38,"device_id":1e99})"},
    };
    for (const auto& f : files) {
        QFile file(dir.filePath(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(f.content).replace("ROOT", root_.path().toUtf8()));
    }
    ASSERT_TRUE(QDir().mkpath(dir.filePath("isolated-folder.json")));
    EXPECT_TRUE(IsolationJournal::Entries().isEmpty());
    EXPECT_EQ(dir.entryList(QDir::Files).size(), 4) << "nothing removed";
}

}  // namespace
}  // namespace tl
