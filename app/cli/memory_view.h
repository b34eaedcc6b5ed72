/*
 * Keeps everything a ResultsView is told in plain members, so headless runs and tests can read it
 * back afterwards. That covers the result tree, the run log, panel-1 status with its history, the
 * progress text and the two menu flags. Nothing is drawn: each setter only stores its value, and
 * each accessor returns what the last call left.
 */
#pragma once

#include <QStringList>

#include "app/engine/result_tree.h"
#include "app/engine/results_view.h"

namespace tl {

// The results view of headless runs and tests: the tree kept as data, the log as text.
class MemoryResultsView : public ResultsView {
  public:
    void AddResultNode(const QString& parentKey, const QString& key, const QString& text,
                       const QString& image) override;
    void SetNodeColour(const QString& key, quint32 colour) override;
    void ResetNodeColour(const QString& key) override;
    std::optional<quint32> NodeColour(const QString& key) const override;
    void ExpandNode(const QString& key) override;
    void RemoveResultNode(const QString& key) override;
    void ClearResults() override { tree_.Clear(); }
    void AppendToRunLog(const QString& text, bool newLine, bool clear) override;
    QString RunLog() const override { return log_; }
    void AddTextToStatusBar(const QString& text, int panel) override;
    void SetProgress(const QString& text) override { progress_ = text; }
    void SetTestMenuEnabled(bool enabled) override { testMenuEnabled_ = enabled; }
    void SetDriverTestEnabled(bool enabled) override { driverTestEnabled_ = enabled; }

    const ResultTree& Tree() const { return tree_; }
    // Any panel other than 1 reads as empty, since only panel 1 is stored.
    QString StatusText(int panel = 1) const { return panel == 1 ? status1_ : QString(); }
    QStringList StatusHistory() const { return statusHistory_; }
    QString Progress() const { return progress_; }
    bool TestMenuEnabled() const { return testMenuEnabled_; }
    bool DriverTestEnabled() const { return driverTestEnabled_; }

  private:
    ResultTree tree_;
    QString log_;
    QString status1_;
    QStringList statusHistory_;
    QString progress_;
    // Both menus read as enabled until the engine turns them off.
    bool testMenuEnabled_ = true;
    bool driverTestEnabled_ = true;
};

}  // namespace tl
