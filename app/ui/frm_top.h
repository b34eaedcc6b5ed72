#pragma once

#include <QMainWindow>
#include <QMap>
#include <functional>
#include <memory>

#include "app/engine/bus_monitor.h"
#include "app/engine/diag_engine.h"
#include "app/engine/results_view.h"
#include "app/engine/update_flow.h"
#include "app/ui/qt_prompter.h"
#include "update/cls_auto_update.h"

class QAction;
class QPrinter;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class QDockWidget;

namespace tl {

struct WindowOptions {
    bool updateCheck = true;
    // The About box as splash display at start-up.
    bool splash = true;
    // Message boxes go here instead of real boxes when set (tests).
    Prompter* prompter = nullptr;
};

// The main window: results tree, project fields, report, menus and status bar. It is the
// results view and the prompter of the runs it starts.
class frmTop : public QMainWindow, public ResultsView {
    Q_OBJECT
  public:
    explicit frmTop(const WindowOptions& options = {}, QWidget* parent = nullptr);
    ~frmTop() override;

    DiagEngine& Engine() { return *engine_; }
    // Virtual adapters (--demo): the runs say so, and so do the title and the status bar.
    void SetDemonstration(bool on);
    UpdateFlow& Update() { return *updateFlow_; }
    // A diagnostic run is in progress.
    bool RunActive() const { return runActive_; }
    // A diagnostic menu command: the run for its selector (4: the driver test with its
    // instructions).
    void RunTestMenu(qint16 selector);
    // Diagnostic Tests > Monitor N2 Bus: which is "all" or a COM number; empty asks.
    void MonitorBusMenu(const QString& which = QString());
    class frmMonitor* MonitorWindow() const {
        return monitorWindow_;
    }

    // ResultsView
    void AddResultNode(const QString& parentKey, const QString& key, const QString& text,
                       const QString& image) override;
    void SetNodeColour(const QString& key, quint32 colour) override;
    void ResetNodeColour(const QString& key) override;
    std::optional<quint32> NodeColour(const QString& key) const override;
    void ExpandNode(const QString& key) override;
    void RemoveResultNode(const QString& key) override;
    void ClearResults() override;
    void RefreshTree() override;
    void ScrollToNode(const QString& key) override;
    void AppendToRunLog(const QString& text, bool newLine, bool clear) override;
    QString RunLog() const override;
    void AddTextToStatusBar(const QString& text, int panel) override;
    void SetProgress(const QString& text) override;
    void SetTestMenuEnabled(bool enabled) override;
    void SetDriverTestEnabled(bool enabled) override;
    void ShowResultsTab() override;
    void SetBusy(bool busy) override;
    void ReportWritten() override;

    // Copies the project fields into the project record.
    void ProjectDataSave();
    // File > Print and File > Save.
    void PrintReport();
    void SaveReport();
    // File > Save as PDF, Save Results as JSON, Compare with Earlier Results.
    void SaveReportPdf();
    void SaveResultsJson();
    void CompareWithEarlier();

    // The file and print dialogs; replaceable so tests can answer them. An empty file name or a
    // false result is a cancelled dialog.
    std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                          const QString& filter, const QString& defaultSuffix)>
        chooseSaveFile;
    std::function<bool(QPrinter& printer, QWidget* parent)> choosePrinter;
    std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                          const QString& filter)>
        chooseOpenFile;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildMenus();
    void BuildTabs();
    void ApplyLayout();
    void OnTabChanged(int index);
    void txtInfo_KeyPress();
    void mnuFileEnd_Click();
    void mnuAbout_Click();
    void ShowAbout(bool splash);
    QTreeWidgetItem* Item(const QString& key) const;
    // Scrolls the tree so a run's newest node is in sight.
    void FollowRun(QTreeWidgetItem* item);
    QString AskSaveFile(const QString& title, const QString& filter, const QString& suffix);
    QString StartFolder() const;
    void RememberFolder(const QString& file);
    // Closing with results not saved (or a run going): asks once; true keeps the window.
    bool KeepOpenForUnsavedResults();

    std::unique_ptr<QtPrompter> qtPrompter_;
    Prompter* prompter_ = nullptr;
    std::unique_ptr<DiagEngine> engine_;
    std::unique_ptr<clsAutoUpdate> autoUpdate_;
    std::unique_ptr<UpdateFlow> updateFlow_;
    WindowOptions options_;
    bool runActive_ = false;
    QAction* mnuCheckForUpdate_ = nullptr;
    QAction* mnuCheckSetup_ = nullptr;
    QTabWidget* tabDiag_ = nullptr;
    QWidget* pnlResults_ = nullptr;
    QTreeWidget* trvTLN2_ = nullptr;
    QDockWidget* dockVoltages_ = nullptr;
    class VoltagePane* picVoltages_ = nullptr;
    QPlainTextEdit* rtfSummary_ = nullptr;
    QPlainTextEdit* txtInfoLabel_ = nullptr;
    QLabel* lblReportDataChanges_ = nullptr;
    QLabel* statusPanel1_ = nullptr;
    QLabel* statusPanel2_ = nullptr;
    QLabel* demoMark_ = nullptr;
    QList<QLineEdit*> txtInfo_;
    QMenu* mnuTest_ = nullptr;
    QAction* mnuTicklePort_ = nullptr;
    std::unique_ptr<BusMonitor> monitor_;
    class frmMonitor* monitorWindow_ = nullptr;
    QMap<QString, QTreeWidgetItem*> items_;
    QString log_;
    // The space below the tree that is not the status bar, in twips; known once the window has
    // its first real size.
    std::optional<int> layoutMargin_;
    int previousTab_ = 0;
    bool ending_ = false;
    QString lastFolder_;
    bool resultsSaved_ = false;
    bool askedOnClose_ = false;
};

// Colour word (red in the low byte) to a colour.
QColor ColourFromWord(quint32 word);

}  // namespace tl
