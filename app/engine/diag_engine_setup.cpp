// The setup check in the results tree: why an adapter is missing or cannot be opened.
#include "app/engine/diag_engine.h"
#include "devices/setup_check.h"

namespace tl {

namespace {

// Switches the busy pointer on before CheckSetup and off after it returns, so the hourglass shows
// for as long as a setup check run from this file takes.
SetupReport CheckSetupBusy(ResultsView& view) {
    view.SetBusy(true);
    SetupReport report = CheckSetup();
    view.SetBusy(false);
    return report;
}

}  // namespace

// Runs a fresh setup check and adds its findings below parentKey. Returns the text of each
// finding, in the order of the report.
QStringList DiagEngine::ShowSetupFindings(const QString& parentKey, const QString& keyPrefix) {
    return ShowSetupFindings(CheckSetupBusy(view_), parentKey, keyPrefix);
}

QStringList DiagEngine::ShowSetupFindings(const SetupReport& report, const QString& parentKey,
                                          const QString& keyPrefix) {
    QStringList texts;
    // Keys are keyPrefix plus a 1-based count, so the prefix "SETUP" gives SETUP1, SETUP2 and so
    // on. A finding that needs attention gets the warning image and red. Any other finding gets
    // the checkmark and green.
    int n = 0;
    for (const SetupFinding& f : report.findings) {
        const QString key = keyPrefix + QString::number(++n);
        view_.AddResultNode(
            parentKey, key, f.text,
            f.NeedsAttention() ? QStringLiteral("img_warning") : QStringLiteral("img_checkmark"));
        view_.SetNodeColour(key, f.NeedsAttention() ? kColourRed : kColourGreen);
        texts.append(f.text);
    }
    return texts;
}

// Exit status 0 and exit status 2 each have their own heading. Every other value, 1 included, gets
// the general heading.
QString DiagEngine::SetupCheckTitle(int exitStatus) {
    switch (exitStatus) {
        case 0:
            return QStringLiteral("Setup Check - Every Attached Adapter is Ready");
        case 2:
            return QStringLiteral("Setup Check - No Adapter is Attached");
        default:
            return QStringLiteral("Setup Check - Why an Adapter is Missing or Cannot be Opened");
    }
}

void DiagEngine::mnuCheckSetup_Click() {
    const QString section = QStringLiteral("SETUP");
    // Removes an earlier run's SETUP node and everything below it, so that the heading and its
    // numbered findings can be added again under the same keys.
    view_.RemoveResultNode(section);
    view_.ShowResultsTab();
    view_.AddTextToStatusBar(QStringLiteral("Checking the Setup"), 1);
    const SetupReport report = CheckSetupBusy(view_);
    // The heading says what was found.
    view_.AddResultNode(QStringLiteral("APPL"), section, SetupCheckTitle(report.ExitStatus()),
                        QStringLiteral("info"));
    // The section key serves both as the parent and as the key prefix, so the findings become
    // SETUP1, SETUP2 and so on.
    ShowSetupFindings(report, section, section);
    view_.ExpandNode(section);
    view_.RefreshTree();
    // Below an earlier run's results the findings would be out of sight.
    view_.ScrollToNode(section);
    // Empty text clears status bar panel 1 once the check is shown.
    view_.AddTextToStatusBar(QString(), 1);
}

}  // namespace tl
