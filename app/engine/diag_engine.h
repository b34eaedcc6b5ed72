#pragma once

#include <QObject>
#include <optional>

#include "app/engine/prompter.h"
#include "app/engine/results_view.h"
#include "app/engine/timers.h"
#include "settings/cls_data_location.h"

namespace tl {

// The main window's logic without the window: the objects it owns for the program's life and
// the routines every run shares. The window, the headless runner and the tests each give it a
// results view and a prompter.
class DiagEngine : public QObject {
    Q_OBJECT
  public:
    DiagEngine(ResultsView& view, Prompter& prompter, QObject* parent = nullptr);
    ~DiagEngine() override;

    ResultsView& View() { return view_; }
    Prompter& Ask() { return prompter_; }

    // Idle tree at start-up: the root and the prompt to pick a test.
    void ShowIdleTree();
    // The first steps of every run: results tab, tree rebuilt with its root, log restarted with
    // the caption and date lines, project block.
    void StartOfRun();
    // The end of a run that found adapters: "Finshed", closing node, root expanded, report flag.
    void EndOfRun();
    // The project block at the head of the report.
    void WriteProjectInformation();

    // The blinking scan node of the supervisory controller check.
    void BeginBlink(const QString& key);
    void StartBlinkTimer(qint32 interval, bool enabled);
    void StopBlinkTimer();
    void Timer1_Timer(qint32 milliSeconds);
    PeriodicTimer& Timer1() { return timer1_; }

    clsDataLocation& ProjectRecord() { return project_; }
    bool ReportPresent() const { return reportPresent_; }
    void SetReportPresent(bool present) { reportPresent_ = present; }

    // The date and time written in the log's "Date: " line; replaceable for tests.
    std::function<QString()> dateLine;

  private:
    ResultsView& view_;
    Prompter& prompter_;
    PeriodicTimer timer1_;
    QString blinkKey_;
    std::optional<quint32> blinkColour_;
    clsDataLocation project_;
    bool reportPresent_ = false;
};

}  // namespace tl
