#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "serial/c_serial_com_v2.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/recording_prompter.h"

namespace tl::test {

// An engine with its own data folder, as the program has one, short response windows, and
// in-process virtual adapters started on demand.
class DemoEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        AppPaths::SetDataDir(data_.path());
        engine_ = std::make_unique<DiagEngine>(view_, prompter_);
        engine_->Serial().SetResponseWaitTime(100);
    }
    void TearDown() override {
        engine_.reset();
        demo_.reset();
        AppPaths::SetDataDir(QString());
    }
    bool StartDemo(const QList<AdapterScenario>& adapters) {
        Scenario s;
        s.adapters = adapters;
        QString error;
        demo_ = DemoSession::Start(s, &error);
        EXPECT_TRUE(demo_) << error.toStdString();
        return demo_ != nullptr;
    }

    QTemporaryDir data_;
    MemoryResultsView view_;
    RecordingPrompter prompter_;
    std::unique_ptr<DiagEngine> engine_;
    std::unique_ptr<DemoSession> demo_;
};

}  // namespace tl::test
