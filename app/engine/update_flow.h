#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "app/engine/results_view.h"
#include "core/prompter.h"
#include "update/cls_auto_update.h"

namespace tl {

// Help > Check For Update, the automatic check after the splash display, and the installation
// steps shown when an update exists. Owned by the main window; talks to the technician only
// through the results view and the prompter.
class UpdateFlow : public QObject {
    Q_OBJECT
  public:
    // openUrl opens an address in the default browser (the shell's "open").
    UpdateFlow(ResultsView& view, Prompter& prompter, clsAutoUpdate& autoUpdate,
               std::function<bool(const QString&)> openUrl, QObject* parent = nullptr);

    void mnuCheckForUpdate_Click();
    void CheckForUpdate(bool ignoreNetworkCheck, bool showIfCurrent);
    void ShowUpdateInstructions();

    // --- tmrCheckForUpdate: fires every Interval ms while Enabled and Interval > 0 ---
    void SetTimerInterval(int ms);
    int TimerInterval() const { return interval_; }
    void SetTimerEnabled(bool enabled);
    bool TimerEnabled() const { return enabled_; }
    // Start-up: interval 0, enabled; silent until the About box unloads.
    void StartUpTimer();
    // The About box unloaded: arms the check one second later, unless a check already ran.
    void AboutUnloaded();
    void tmrCheckForUpdate_Timer();

    // While this says so (a diagnostic run is waiting on the bus), the automatic check waits for
    // the timer's next tick instead of running in the middle of the run.
    std::function<bool()> deferWhile;

    // The last check's answer.
    bool LastUpdatePresent() const { return lastUpdatePresent_; }
    // Why the last check could not be made; empty when it was made.
    QString LastFailure() const { return lastFailure_; }
    bool CheckRunning() const { return running_; }

  Q_SIGNALS:
    void CheckFinished(bool updatePresent);

  private:
    void ApplyTimer();

    ResultsView& view_;
    Prompter& prompter_;
    clsAutoUpdate& autoUpdate_;
    std::function<bool(const QString&)> openUrl_;
    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
    bool running_ = false;
    bool lastUpdatePresent_ = false;
    QString lastFailure_;
};

}  // namespace tl
