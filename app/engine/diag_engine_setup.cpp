// The setup check in the results tree: why an adapter is missing or cannot be opened.
#include "app/engine/diag_engine.h"
#include "devices/setup_check.h"

namespace tl {

void DiagEngine::ShowSetupFindings(const QString& parentKey, const QString& keyPrefix) {
    view_.SetBusy(true);
    const SetupReport report = CheckSetup();
    view_.SetBusy(false);
    int n = 0;
    for (const SetupFinding& f : report.findings) {
        const QString key = keyPrefix + QString::number(++n);
        view_.AddResultNode(
            parentKey, key, f.text,
            f.NeedsAttention() ? QStringLiteral("img_warning") : QStringLiteral("img_checkmark"));
        view_.SetNodeColour(key, f.NeedsAttention() ? kColourRed : kColourGreen);
    }
}

void DiagEngine::mnuCheckSetup_Click() {
    const QString section = QStringLiteral("SETUP");
    view_.RemoveResultNode(section);
    view_.ShowResultsTab();
    view_.AddTextToStatusBar(QStringLiteral("Checking the Setup"), 1);
    view_.AddResultNode(
        QStringLiteral("APPL"), section,
        QStringLiteral("Setup Check - Why an Adapter is Missing or Cannot be Opened"),
        QStringLiteral("info"));
    ShowSetupFindings(section, section);
    view_.ExpandNode(section);
    view_.RefreshTree();
}

}  // namespace tl
