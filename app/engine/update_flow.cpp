/*
 * Runs the update check, either on the technician's request or from a timer, and reports the
 * outcome through the prompter and the results view. mnuCheckForUpdate_Click probes the network
 * first and may ask whether to go on, then calls CheckForUpdate. CheckForUpdate asks clsAutoUpdate
 * whether a newer version is present and, if the technician agrees, opens the download page and
 * lists install steps. The running_ flag turns away re-entry while a check waits. interval_ and
 * enabled_ together decide whether timer_ runs, and ApplyTimer follows each change to either. Each
 * finished check disables the timer and emits CheckFinished.
 */
#include "app/engine/update_flow.h"

#include "core/timers.h"
#include "core/version.h"

namespace tl {

UpdateFlow::UpdateFlow(ResultsView& view, Prompter& prompter, clsAutoUpdate& autoUpdate,
                       std::function<bool(const QString&)> openUrl, QObject* parent)
    : QObject(parent),
      view_(view),
      prompter_(prompter),
      autoUpdate_(autoUpdate),
      openUrl_(std::move(openUrl)) {
    // Keeps each tick near the set interval, such as the one second AboutUnloaded sets.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &UpdateFlow::tmrCheckForUpdate_Timer);
}

void UpdateFlow::mnuCheckForUpdate_Click() {
    // Events run while a check waits on the network; a second request meanwhile is the same one.
    if (running_) return;
    const QString exe = ExecutableName();
    bool continueAnyway = false;
    // Checked before any probing, so a program that is ending makes no network attempt and shows
    // no box.
    if (AbortRequested()) return;
    if (!autoUpdate_.ServerConfigured()) {
        // Nothing to ask and nothing to send: the check itself says why it was not made.
        CheckForUpdate(false, true);
        return;
    }
    // With no connection at all only an information box is shown; continueAnyway stays false and
    // the check still runs with its network check.
    if (!autoUpdate_.InternetConnectionAvailable()) {
        prompter_.MessageBox(
            exe + QStringLiteral(" Requires an active Network Connection for the Update"),
            QStringLiteral("No Network Connection Available"), MsgIcon::Information,
            MsgButtons::Ok);
    } else if (!autoUpdate_.InternetAccessAvailable(autoUpdate_.Settings().pingAddress) &&
               !AbortRequested()) {
        // The probe of pingAddress failed: Yes sets continueAnyway so the check ignores the
        // network check, while No and Cancel both leave it false.
        const MsgAnswer a = prompter_.MessageBox(
            exe + QStringLiteral(
                      " Requires Access to the Internet for the Update\r\nContinue Anyway"),
            QStringLiteral("Internet Access Unavailable"), MsgIcon::Information,
            MsgButtons::YesNoCancel);
        continueAnyway = a == MsgAnswer::Yes;
    }
    CheckForUpdate(continueAnyway, true);
}

void UpdateFlow::CheckForUpdate(bool ignoreNetworkCheck, bool showIfCurrent) {
    if (running_) return;
    // Set before anything that can wait, so a click or a timer tick arriving meanwhile returns at
    // the guard above; it is cleared only at the end of this method.
    running_ = true;
    const QString exe = ExecutableName();
    view_.SetBusy(true);
    view_.AddTextToStatusBar(QStringLiteral("Attempting Internet Connection ... Please wait"), 1);

    // The comparison needs the program's own name and version, or no file could ever match.
    autoUpdate_.SetUpdateAppFileName(exe.trimmed().toLower());
    autoUpdate_.SetUpdateAppFileVersion(autoUpdate_.ProgramVersion());
    const QString localFile = clsAutoUpdate::LocalVersionFilePath(QStringLiteral(".ver"));
    const bool present =
        autoUpdate_.UpdatePresent(autoUpdate_.VersionFileAddress(), localFile, ignoreNetworkCheck);
    // A failure reason is kept only when no update was found; a present update clears any earlier
    // reason.
    lastFailure_ = present ? QString() : autoUpdate_.LastFailure();

    // When the program is ending, the wait was cut short and nobody is left to answer.
    const bool ending = AbortRequested();
    if (present && !ending) {
        view_.AddTextToStatusBar(QStringLiteral("Internet Connection Successful"), 1);
        const MsgAnswer a = prompter_.MessageBox(
            QStringLiteral("Would you like to download an updated version of ") + exe,
            QStringLiteral("An Updated version of ") + exe + QStringLiteral(" is Available"),
            MsgIcon::Question, MsgButtons::YesNo);
        // Only Yes opens the browser; openUrl_ may be empty, and the instructions are drawn either
        // way.
        if (a == MsgAnswer::Yes) {
            view_.AddTextToStatusBar(
                QStringLiteral("Opening Web Browser to ") + autoUpdate_.WebsiteRoot(), 1);
            if (openUrl_) openUrl_(autoUpdate_.DownloadPageAddress());
            ShowUpdateInstructions();
        }
    } else if (!lastFailure_.isEmpty()) {
        // A check that could not be made is never passed off as "current"; the automatic check
        // keeps quiet about it, the technician did not ask.
        if (showIfCurrent && !ending)
            prompter_.MessageBox(
                QStringLiteral("The check for an update could not be made: ") + lastFailure_,
                exe + QStringLiteral(" Update Check Failed"), MsgIcon::Exclamation, MsgButtons::Ok);
    } else if (showIfCurrent && !ending) {
        prompter_.MessageBox(QStringLiteral("You have the latest version"),
                             exe + QStringLiteral(" Version is Current"), MsgIcon::None,
                             MsgButtons::Ok);
    }

    // Whatever the outcome the timer is disabled, so an automatic check runs at most once per
    // arming.
    SetTimerEnabled(false);
    view_.SetBusy(false);
    view_.AddTextToStatusBar(QString(), 1);
    // Stored before running_ is cleared and the signal is sent, so a CheckFinished handler reads
    // this check's values and may start another.
    lastUpdatePresent_ = present;
    running_ = false;
    Q_EMIT CheckFinished(present);
}

void UpdateFlow::ShowUpdateInstructions() {
    const QString exe = ExecutableName();
    const QString root = QStringLiteral("APPL");
    const QString k = QStringLiteral("OBD--");
    // Each AddResultNode names its parent's key and its own key; the download address, keyed k +
    // "1a", hangs under step 1.
    view_.ClearResults();
    view_.AddResultNode(QString(), root, exe + QStringLiteral(" Update Instructions"),
                        QStringLiteral("tln2"));
    view_.ExpandNode(root);
    view_.AddResultNode(root, k, QStringLiteral("To Install Update Do the Following"),
                        QStringLiteral("img_info"));
    view_.AddResultNode(
        root, k + "1",
        QStringLiteral(" 1 - Select the 'Click Here to Download' button on our website"),
        QString());
    view_.AddResultNode(k + "1", k + "1a", QStringLiteral(" ") + autoUpdate_.DownloadPageAddress(),
                        QString());
    view_.ExpandNode(k + "1");
    view_.SetNodeColour(k + "1a", kColourGreen);
    view_.AddResultNode(root, k + "2", QStringLiteral(" 2 - Select 'Save File' when prompted"),
                        QString());
    view_.AddResultNode(
        root, k + "3",
        QStringLiteral(" 3 - Download the setup File and remember the File's location"), QString());
    view_.AddResultNode(root, k + "4",
                        QStringLiteral(" 4 - Close ") + exe + QStringLiteral(" uninstall it"),
                        QString());
    view_.AddResultNode(root, k + "5", QStringLiteral(" 5 - Execute the Downloaded Setup Program"),
                        QString());
    view_.AddResultNode(root, k + "6", QStringLiteral(" 6 - You are done!"), QString());
    view_.RefreshTree();
}

void UpdateFlow::SetTimerInterval(int ms) {
    // Negative intervals are clamped to 0, which ApplyTimer treats as stopped.
    interval_ = ms < 0 ? 0 : ms;
    ApplyTimer();
}

void UpdateFlow::SetTimerEnabled(bool enabled) {
    enabled_ = enabled;
    ApplyTimer();
}

void UpdateFlow::ApplyTimer() {
    // Both conditions are needed: enabled with interval 0, the start-up state, keeps the timer
    // stopped. start() restarts a running timer, so each call begins the interval afresh.
    if (enabled_ && interval_ > 0) {
        timer_.start(interval_);
    } else {
        timer_.stop();
    }
}

void UpdateFlow::StartUpTimer() {
    // Interval 0 with enabled true records that a check is wanted without letting the timer fire
    // yet.
    interval_ = 0;
    SetTimerEnabled(true);
}

void UpdateFlow::AboutUnloaded() {
    // Every finished check clears enabled_, so after a check has run the timer stays off here.
    if (enabled_) SetTimerInterval(1000);
}

void UpdateFlow::tmrCheckForUpdate_Timer() {
    // Deferring returns without touching the timer, so it keeps running and tries again at the
    // next tick.
    if (deferWhile && deferWhile()) return;
    // Interval and enabled are cleared before the check starts, so the tick cannot repeat while
    // the check waits.
    interval_ = 0;
    SetTimerEnabled(false);
    // Automatic checks never ignore the network check and stay silent when current or when the
    // check failed.
    CheckForUpdate(false, false);
}

}  // namespace tl
