/*
 * The main diagnostics window. It builds the menus, three tabs (Results tree, Project fields,
 * Report text), a voltage dock and two status-bar panels. The DiagEngine it creates calls back
 * into this window to add and colour result nodes by string key, append to the run log and write
 * status text. Runs and bus monitoring start from the menus and run synchronously. runActive_
 * blocks a second start, and closing during a run asks for an abort and defers the close through
 * ending_ until the run returns. The report is printed or saved from log_. resultsSaved_ and
 * askedOnClose_ decide whether closing first asks to save.
 */
#include "app/ui/frm_top.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/engine/adapter_commands.h"
#include "app/engine/report_file.h"
#include "app/engine/results_json.h"
#include "app/engine/system_routines.h"
#include "app/report/report_pdf.h"
#include "app/ui/frm_about.h"
#include "app/ui/frm_config_serial.h"
#include "app/ui/frm_monitor.h"
#include "app/ui/layout_rule.h"
#include "app/ui/mod_shell.h"
#include "app/ui/voltage_pane.h"
#include "core/version.h"
#include "obd/cls_n2_voltages.h"
#include "serial/com_port_list.h"
#include "settings/app_paths.h"

namespace tl {

namespace {

// The layout rule works in twips. Pixel sizes are multiplied by 15 going in and divided by 15
// coming out; for example, 760 px becomes 11400 twips.
constexpr int kTwipsPerPixel = 15;
// The voltage pane's width beside the results.
constexpr int kVoltagePaneWidth = 320;

// Maps the image names used by result nodes to standard style icons. An unknown name gives an
// empty icon, so the node shows none.
QIcon IconFor(const QString& image) {
    QStyle* s = QApplication::style();
    if (image == QLatin1String("tln2")) return s->standardIcon(QStyle::SP_ComputerIcon);
    if (image == QLatin1String("img_n2analyze"))
        return s->standardIcon(QStyle::SP_FileDialogContentsView);
    if (image == QLatin1String("info")) return s->standardIcon(QStyle::SP_FileDialogInfoView);
    if (image == QLatin1String("img_info"))
        return s->standardIcon(QStyle::SP_MessageBoxInformation);
    if (image == QLatin1String("img_checkmark"))
        return s->standardIcon(QStyle::SP_DialogApplyButton);
    if (image == QLatin1String("img_warning")) return s->standardIcon(QStyle::SP_MessageBoxWarning);
    if (image == QLatin1String("img_alert")) return s->standardIcon(QStyle::SP_MessageBoxCritical);
    return QIcon();
}

// Captions of the project fields, by field index; 7 and 8 share the city row.
const char* const kFieldCaptions[] = {
    "Project:",  "Contract:",    "Number:",    "Operator:",
    "Location:", "Address 1:",   "Address 2:", "City, Province/State:",
    nullptr,     "Postal Code:", "Telephone:"};

}  // namespace

// The low byte is red, the next is green and the third is blue; the top byte is ignored. For
// example, 0x0000FF is red (255,0,0) and 0xFF0000 is blue.
QColor ColourFromWord(quint32 word) {
    return QColor(static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                  static_cast<int>((word >> 16) & 0xFF));
}

frmTop::frmTop(const WindowOptions& options, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmTop"));
    qtPrompter_ = std::make_unique<QtPrompter>(this);
    // The QtPrompter is always created, but a prompter passed in the options replaces it for every
    // message. The engine and the update flow are then built on whichever one is chosen.
    prompter_ = options.prompter ? options.prompter : qtPrompter_.get();
    options_ = options;
    engine_ = std::make_unique<DiagEngine>(*this, *prompter_);
    autoUpdate_ = std::make_unique<clsAutoUpdate>();
    autoUpdate_->LoadSettings();
    updateFlow_ = std::make_unique<UpdateFlow>(*this, *prompter_, *autoUpdate_, &OpenWithShell);
    // Update prompts wait while a test or monitor run holds runActive_.
    updateFlow_->deferWhile = [this] { return runActive_; };

    setWindowTitle(QStringLiteral("Ternlink N2 Diagnostics"));
    BuildMenus();
    BuildTabs();
    // Must follow BuildTabs, because txtInfoLabel_ is created there.
    engine_->Commands().infoLabelChanged = [this](const QString& text) {
        txtInfoLabel_->setPlainText(text);
    };
    // Each request builds a fresh modal dialog from the current global port list.
    qtPrompter_->serialDialog = [this](QWidget* parent) {
        frmConfigSerial dialog(GlobalPortList().Ports(), *prompter_, parent);
        dialog.exec();
    };

    statusPanel1_ = new QLabel(this);
    statusPanel1_->setObjectName(QStringLiteral("sbTopPanel1"));
    statusPanel2_ = new QLabel(this);
    statusPanel2_->setObjectName(QStringLiteral("sbTopPanel2"));
    statusBar()->setObjectName(QStringLiteral("sbTop"));
    statusBar()->addWidget(statusPanel1_, 1);
    statusBar()->addPermanentWidget(statusPanel2_);

    // The splash display, then the serial settings file and the COM port scan.
    if (options_.splash) ShowAbout(true);
    engine_->StartUp();
    // txtInfoLabel_ sits in no layout or tab; it only receives the engine's info text and stays
    // hidden.
    txtInfoLabel_->hide();
    // The version is added to the title only when the running executable's file is found.
    if (FileExists(QCoreApplication::applicationFilePath()))
        setWindowTitle(windowTitle() + QStringLiteral(" - Version ") + VersionText());
    // The results keep their own 760 pixels; the voltage pane stands beside them, not in them,
    // so captions are not cut off.
    resize(760 + (dockVoltages_ && !dockVoltages_->isHidden() ? kVoltagePaneWidth : 0), 560);
    engine_->ShowIdleTree();
    updateFlow_->StartUpTimer();
    // The timer is always started and then switched off when the options disable update checks.
    if (!options_.updateCheck) updateFlow_->SetTimerEnabled(false);
    // Starts with an empty log and summary and no report, so the unsaved-results prompt and the
    // data-changes notice have nothing to act on.
    log_.clear();
    rtfSummary_->clear();
    engine_->SetReportPresent(false);
    lblReportDataChanges_->hide();
}

frmTop::~frmTop() {
    // The engine and the update flow hold references to this window; let them go first.
    updateFlow_.reset();
    engine_.reset();
}

// The mark is removed before it is added, so repeated calls never stack " - Demonstration". The
// status label is created on the first switch-on and only shown or hidden after that.
void frmTop::SetDemonstration(bool on) {
    engine_->SetVirtualAdapters(on);
    const QString mark = QStringLiteral(" - Demonstration");
    QString title = windowTitle();
    if (title.endsWith(mark)) title.chop(mark.size());
    setWindowTitle(on ? title + mark : title);
    if (on && !demoMark_) {
        demoMark_ = new QLabel(QStringLiteral("Demonstration on virtual adapters"), this);
        demoMark_->setObjectName(QStringLiteral("sbTopDemo"));
        demoMark_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
        statusBar()->addPermanentWidget(demoMark_);
    }
    if (demoMark_) demoMark_->setVisible(on);
}

// The run happens inside this call. A second pick while runActive_ is set returns at once.
// Selector 4 is the driver test; every other selector goes to RunFromMenu.
void frmTop::RunTestMenu(qint16 selector) {
    if (runActive_) return;
    runActive_ = true;
    mnuCheckForUpdate_->setEnabled(false);
    // The setup check opens ports to ask about them: never while a run uses them.
    mnuCheckSetup_->setEnabled(false);
    if (selector == 4)
        engine_->mnuTicklePort_Click();
    else
        engine_->RunFromMenu(selector);
    mnuCheckForUpdate_->setEnabled(true);
    mnuCheckSetup_->setEnabled(true);
    runActive_ = false;
    // Closed while the run was ending: the window goes now.
    if (ending_) close();
}

// An empty which asks the user; the choice "COMn" becomes "n" and the first entry becomes "all".
// Unlike a test run, monitoring also disables the test menu.
void frmTop::MonitorBusMenu(const QString& which) {
    if (runActive_) return;
    QString port = which;
    if (port.isEmpty()) {
        QStringList items{QStringLiteral("All Ternlink Devices")};
        for (const int n : GlobalPortList().Ports()) items << QStringLiteral("COM%1").arg(n);
        bool ok = false;
        const QString item =
            QInputDialog::getItem(this, QStringLiteral("Monitor N2 Bus"),
                                  QStringLiteral("Listen to:"), items, 0, false, &ok);
        if (!ok) return;
        port = item.startsWith(QStringLiteral("COM")) ? item.mid(3) : QStringLiteral("all");
    }
    runActive_ = true;
    SetTestMenuEnabled(false);
    mnuCheckForUpdate_->setEnabled(false);
    mnuCheckSetup_->setEnabled(false);
    // The old window holds a reference to the old monitor, so the window is deleted before
    // monitor_ is replaced.
    delete monitorWindow_;
    monitor_ = std::make_unique<BusMonitor>();
    monitorWindow_ = new frmMonitor(*monitor_, this);
    // The window is not deleted when closed; it stays readable until the next monitor replaces it.
    monitorWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    monitorWindow_->show();
    // Returns only when monitoring has ended. After that, Ended turns the window's Stop into
    // Close.
    engine_->MonitorBus(*monitor_, port, -1, QString());
    monitorWindow_->Ended();
    SetTestMenuEnabled(true);
    mnuCheckForUpdate_->setEnabled(true);
    mnuCheckSetup_->setEnabled(true);
    runActive_ = false;
    if (ending_) close();
}

// The website root is passed only when an update server is configured, otherwise an empty string.
// The close callback captures the flow pointer rather than this.
void frmTop::ShowAbout(bool splash) {
    UpdateFlow* flow = updateFlow_.get();
    frmAbout::Open(this, splash,
                   autoUpdate_->ServerConfigured() ? autoUpdate_->WebsiteRoot() : QString(),
                   &OpenWithShell, [flow] { flow->AboutUnloaded(); });
}

void frmTop::mnuAbout_Click() {
    ShowAbout(false);
}

void frmTop::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    // Every action gets an object name so it can be found by name.
    auto add = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    connect(add(file, "mnuPrint", QStringLiteral("Print")), &QAction::triggered, this,
            &frmTop::PrintReport);
    connect(add(file, "mnuSave", QStringLiteral("Save")), &QAction::triggered, this,
            &frmTop::SaveReport);
    connect(add(file, "mnuSavePdf", QStringLiteral("Save as PDF...")), &QAction::triggered, this,
            &frmTop::SaveReportPdf);
    connect(add(file, "mnuSaveJson", QStringLiteral("Save Results as JSON...")),
            &QAction::triggered, this, &frmTop::SaveResultsJson);
    connect(add(file, "mnuCompare", QStringLiteral("Compare with Earlier Results...")),
            &QAction::triggered, this, &frmTop::CompareWithEarlier);
    file->addSeparator()->setObjectName(QStringLiteral("mnuDash333"));
    connect(add(file, "mnuFileEnd", QStringLiteral("End")), &QAction::triggered, this,
            &frmTop::mnuFileEnd_Click);

    mnuTest_ = menuBar()->addMenu(QStringLiteral("&Diagnostic Tests"));
    mnuTest_->setObjectName(QStringLiteral("mnuTest"));
    auto test = [&](const char* name, const QString& caption, qint16 selector) {
        QAction* a = add(mnuTest_, name, caption);
        connect(a, &QAction::triggered, this, [this, selector] { RunTestMenu(selector); });
        return a;
    };
    // Selectors: 100 runs all tests; 1 to 3 run single groups; 4 is routed to the driver test in
    // RunTestMenu.
    test("mnuTestAll", QStringLiteral("All"), 100);
    test("mnuTestHVACPro", QStringLiteral("HVACPro COM Ports"), 1);
    test("mnuTestSupervisory", QStringLiteral("Supervisory"), 2);
    test("mnuTestOBD", QStringLiteral("OBD"), 3);
    mnuTest_->addSeparator()->setObjectName(QStringLiteral("mnuDash255"));
    mnuTicklePort_ = test("mnuTicklePort", QStringLiteral("Ternlink Driver Test"), 4);
    connect(add(mnuTest_, "mnuMonitor", QStringLiteral("Monitor N2 Bus...")), &QAction::triggered,
            this, [this] { MonitorBusMenu(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    mnuCheckForUpdate_ = add(help, "mnuCheckForUpdate", QStringLiteral("&Check For Update"));
    connect(mnuCheckForUpdate_, &QAction::triggered, this,
            [this] { updateFlow_->mnuCheckForUpdate_Click(); });
    mnuCheckSetup_ = add(help, "mnuCheckSetup", QStringLiteral("Check &Setup"));
    connect(mnuCheckSetup_, &QAction::triggered, this, [this] {
        // Besides being disabled during runs, the action does nothing if runActive_ is set.
        if (!runActive_) engine_->mnuCheckSetup_Click();
    });
    connect(add(help, "mnuAbout", QStringLiteral("&About")), &QAction::triggered, this,
            &frmTop::mnuAbout_Click);
}

// Tab indices are fixed: 0 Results, 1 Project, 2 Report. OnTabChanged, ShowResultsTab, PrintReport
// and SaveReport rely on them.
void frmTop::BuildTabs() {
    tabDiag_ = new QTabWidget(this);
    tabDiag_->setObjectName(QStringLiteral("tabDiag"));

    pnlResults_ = new QWidget;
    pnlResults_->setObjectName(QStringLiteral("pnlResults"));
    // Lets eventFilter run ApplyLayout whenever the panel is resized.
    pnlResults_->installEventFilter(this);
    trvTLN2_ = new QTreeWidget(pnlResults_);
    trvTLN2_->setObjectName(QStringLiteral("trvTLN2"));
    trvTLN2_->setHeaderHidden(true);
    trvTLN2_->setColumnCount(1);
    // A caption longer than the tree is wide scrolls sideways instead of ending in "...".
    trvTLN2_->header()->setStretchLastSection(false);
    trvTLN2_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    trvTLN2_->setTextElideMode(Qt::ElideNone);
    trvTLN2_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The tree is in no layout: it is placed at (20,10) and ApplyLayout sets its size.
    trvTLN2_->move(20, 10);
    tabDiag_->addTab(pnlResults_, QStringLiteral("Results"));

    auto* pnlProject = new QWidget;
    pnlProject->setObjectName(QStringLiteral("pnlProject"));
    auto* projectLayout = new QVBoxLayout(pnlProject);
    auto* pnlInfo = new QWidget;
    pnlInfo->setObjectName(QStringLiteral("pnlInfo"));
    auto* grid = new QGridLayout(pnlInfo);
    // Eleven fields, indices 0 to 10, matching kFieldCaptions.
    for (int i = 0; i <= 10; ++i) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("txtInfo%1").arg(i));
        // Every change the technician makes, typed, pasted (keys, menu or middle button),
        // dropped or undone; keys that change nothing (Escape, Tab, the arrows) are none.
        connect(edit, &QLineEdit::textEdited, this, [this] { txtInfo_KeyPress(); });
        txtInfo_.append(edit);
    }
    int row = 0;
    // Eleven fields fill ten rows. Field 7 and field 8 share row 7, field 9 is on row 8 and field
    // 10 on row 9.
    for (int i = 0; i <= 10; ++i) {
        if (i == 8) continue;  // the province box shares the city row
        auto* label = new QLabel(QString::fromLatin1(kFieldCaptions[i]));
        label->setBuddy(txtInfo_[i]);
        grid->addWidget(label, row, 0);
        if (i == 7) {
            grid->addWidget(txtInfo_[7], row, 1);
            grid->addWidget(txtInfo_[8], row, 2);
        } else {
            grid->addWidget(txtInfo_[i], row, 1, 1, 2);
        }
        ++row;
    }
    // The city box takes three parts of the width for every one part of the province box.
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 1);
    projectLayout->addWidget(pnlInfo);
    // Placeholder text. txtInfo_KeyPress sets the real notice before showing it, and the
    // constructor hides the label.
    lblReportDataChanges_ = new QLabel(QStringLiteral("DataChanges"));
    lblReportDataChanges_->setObjectName(QStringLiteral("lblReportDataChanges"));
    lblReportDataChanges_->setWordWrap(true);
    lblReportDataChanges_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    projectLayout->addWidget(lblReportDataChanges_);
    projectLayout->addStretch(1);
    tabDiag_->addTab(pnlProject, QStringLiteral("Project"));

    auto* pnlReport = new QWidget;
    pnlReport->setObjectName(QStringLiteral("pnlReport"));
    auto* reportLayout = new QVBoxLayout(pnlReport);
    rtfSummary_ = new QPlainTextEdit;
    rtfSummary_->setObjectName(QStringLiteral("rtfSummary"));
    rtfSummary_->setReadOnly(true);
    rtfSummary_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    reportLayout->addWidget(rtfSummary_);
    tabDiag_->addTab(pnlReport, QStringLiteral("Report"));

    txtInfoLabel_ = new QPlainTextEdit(this);
    txtInfoLabel_->setObjectName(QStringLiteral("txtInfoLabel"));

    setCentralWidget(tabDiag_);
    connect(tabDiag_, &QTabWidget::currentChanged, this, &frmTop::OnTabChanged);

    // The voltage pictures beside the tabs: seen together with the results tree.
    dockVoltages_ = new QDockWidget(QStringLiteral("N2 Bus Voltages"), this);
    dockVoltages_->setObjectName(QStringLiteral("dockVoltages"));
    // Without the closable feature, the dock can be moved or floated but not closed from its title
    // bar.
    dockVoltages_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    picVoltages_ = new VoltagePane;
    scroll->setWidget(picVoltages_);
    dockVoltages_->setWidget(scroll);
    addDockWidget(Qt::RightDockWidgetArea, dockVoltages_);
    resizeDocks({dockVoltages_}, {kVoltagePaneWidth}, Qt::Horizontal);
}

// --- Layout --------------------------------------------------------------------------------

void frmTop::resizeEvent(QResizeEvent* event) {
    // For example, a window 1200 px wide gives the pane 400 px; at 760 px, 760/3 = 253 is below
    // 320, so it stays 320.
    QMainWindow::resizeEvent(event);
    // The voltage pane grows with the window: a third of its width, never below its own.
    if (dockVoltages_ && !dockVoltages_->isHidden() && !dockVoltages_->isFloating())
        resizeDocks({dockVoltages_}, {qMax(kVoltagePaneWidth, width() / 3)}, Qt::Horizontal);
    ApplyLayout();
}

// Returns until the results panel has a real width. Negative tree sizes from the rule keep the
// tree's current size.
void frmTop::ApplyLayout() {
    if (!pnlResults_ || pnlResults_->width() <= 0) return;
    const int treeTop = trvTLN2_->mapTo(this, QPoint(0, 0)).y();
    // The space below the tree that is not the status bar: the panel's own 10 pixels and what
    // lies between the panel and the status bar, as the window is laid out now. A margin taken
    // once, before the tabs and the status bar had their real sizes, left an empty band under
    // the tree for good.
    const int panelBottom = pnlResults_->mapTo(this, QPoint(0, pnlResults_->height())).y();
    // For example, height 560, panelBottom 530 and a 20 px status bar give (560 - 530 - 20 + 10) *
    // 15 = 300 twips. The margin is recomputed on every call.
    layoutMargin_ = (height() - panelBottom - statusBar()->height() + 10) * kTwipsPerPixel;
    const LayoutInput in{width() * kTwipsPerPixel,
                         height() * kTwipsPerPixel,
                         pnlResults_->width() * kTwipsPerPixel,
                         pnlResults_->height() * kTwipsPerPixel,
                         treeTop * kTwipsPerPixel,
                         statusBar()->height() * kTwipsPerPixel,
                         *layoutMargin_};
    const LayoutResult r = ApplyLayoutRule(in);
    if (r.windowWidth != in.windowWidth || r.windowHeight != in.windowHeight)
        resize(r.windowWidth / kTwipsPerPixel, r.windowHeight / kTwipsPerPixel);
    const int w = r.treeWidth >= 0 ? r.treeWidth / kTwipsPerPixel : trvTLN2_->width();
    const int h = r.treeHeight >= 0 ? r.treeHeight / kTwipsPerPixel : trvTLN2_->height();
    trvTLN2_->resize(qMax(0, w), qMax(0, h));
}

// --- Results view --------------------------------------------------------------------------

QTreeWidgetItem* frmTop::Item(const QString& key) const {
    // An unknown key gives nullptr; every caller below checks for it.
    return items_.value(key, nullptr);
}

// A duplicate key, or a parent key not in items_, adds nothing. The key goes in UserRole, the
// image name in UserRole+1, and SetNodeColour's word in UserRole+2.
void frmTop::AddResultNode(const QString& parentKey, const QString& key, const QString& text,
                           const QString& image) {
    if (items_.contains(key)) return;
    QTreeWidgetItem* item = nullptr;
    if (parentKey.isEmpty()) {
        item = new QTreeWidgetItem(trvTLN2_);
    } else {
        QTreeWidgetItem* parent = Item(parentKey);
        if (!parent) return;
        item = new QTreeWidgetItem(parent);
    }
    item->setText(0, text);
    // The whole caption, whatever the tree's width.
    item->setToolTip(0, text);
    item->setData(0, Qt::UserRole, key);
    item->setData(0, Qt::UserRole + 1, image);
    if (!image.isEmpty()) item->setIcon(0, IconFor(image));
    items_.insert(key, item);
    if (runActive_) FollowRun(item);
}

// For example, if the item's parent B is collapsed and B's parent A is expanded, B is scrolled to.
// If A is collapsed too, A is chosen: shown ends at the outermost collapsed ancestor.
void frmTop::FollowRun(QTreeWidgetItem* item) {
    // The newest node in sight, or the nearest of its parents that is open: the tree is never
    // opened further than the run opens it.
    QTreeWidgetItem* shown = item;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        if (!p->isExpanded()) shown = p;
    trvTLN2_->scrollToItem(shown, QAbstractItemView::EnsureVisible);
}

// The last child is brought into view first, and then the heading is put at the top. When the
// children fit below the heading, both are seen; when they do not, the heading wins.
void frmTop::ScrollToNode(const QString& key) {
    QTreeWidgetItem* item = Item(key);
    if (!item) return;
    // The heading at the top, its findings beneath it.
    if (item->isExpanded() && item->childCount() > 0)
        trvTLN2_->scrollToItem(item->child(item->childCount() - 1),
                               QAbstractItemView::EnsureVisible);
    trvTLN2_->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

void frmTop::SetNodeColour(const QString& key, quint32 colour) {
    if (auto* item = Item(key)) {
        item->setForeground(0, ColourFromWord(colour));
        // The raw word is kept beside the QColor so that NodeColour returns exactly what was set.
        item->setData(0, Qt::UserRole + 2, colour);
    }
}

void frmTop::ResetNodeColour(const QString& key) {
    if (auto* item = Item(key)) {
        // Clearing the foreground role brings back the tree's default text colour.
        item->setData(0, Qt::ForegroundRole, QVariant());
        item->setData(0, Qt::UserRole + 2, QVariant());
    }
}

// Returns nullopt both for an unknown key and for a node never coloured or since reset.
std::optional<quint32> frmTop::NodeColour(const QString& key) const {
    const auto* item = Item(key);
    if (!item) return std::nullopt;
    const QVariant v = item->data(0, Qt::UserRole + 2);
    if (!v.isValid()) return std::nullopt;
    return v.toUInt();
}

void frmTop::ExpandNode(const QString& key) {
    auto* item = Item(key);
    if (!item) return;
    item->setExpanded(true);
    // What just opened beneath it is the run's newest word.
    if (runActive_ && item->childCount() > 0) FollowRun(item->child(item->childCount() - 1));
}

// Deleting the item also deletes its children, so every descendant's key is first removed from
// items_, walking the subtree with a stack; otherwise the map would keep pointers to deleted
// items.
void frmTop::RemoveResultNode(const QString& key) {
    QTreeWidgetItem* item = Item(key);
    if (!item) return;
    QList<QTreeWidgetItem*> stack{item};
    while (!stack.isEmpty()) {
        QTreeWidgetItem* it = stack.takeLast();
        items_.remove(it->data(0, Qt::UserRole).toString());
        for (int i = 0; i < it->childCount(); ++i) stack.append(it->child(i));
    }
    delete item;
}

void frmTop::ClearResults() {
    // The map is cleared together with the tree, so no key points to a deleted item.
    items_.clear();
    trvTLN2_->clear();
    if (picVoltages_) picVoltages_->Clear();
}

void frmTop::RefreshTree() {
    // repaint paints at once, so the tree shows progress while a run is still inside its own call.
    trvTLN2_->viewport()->repaint();
}

// For example, text "A\r\nB" with newLine gives the log "A\r\nB\r\n" and the box "A\nB\n". The
// text is inserted at the document's end, whatever the user's cursor is.
void frmTop::AppendToRunLog(const QString& text, bool newLine, bool clear) {
    if (clear) log_.clear();
    log_ += text;
    if (newLine) log_ += QStringLiteral("\r\n");
    // Only the addition goes into the box; the log itself keeps its CR LF line ends.
    if (clear) rtfSummary_->clear();
    QString shown = text + (newLine ? QStringLiteral("\n") : QString());
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor end(rtfSummary_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
}

QString frmTop::RunLog() const {
    return log_;
}

void frmTop::AddTextToStatusBar(const QString& text, int panel) {
    // Panel 2 is the right-hand panel; any other number writes to panel 1.
    QLabel* target = panel == 2 ? statusPanel2_ : statusPanel1_;
    target->setText(text);
    target->repaint();
}

void frmTop::SetProgress(const QString& text) {
    statusPanel2_->setText(text);
    statusPanel2_->repaint();
}

void frmTop::SetTestMenuEnabled(bool enabled) {
    mnuTest_->setEnabled(enabled);
}

void frmTop::SetDriverTestEnabled(bool enabled) {
    mnuTicklePort_->setEnabled(enabled);
}

void frmTop::ShowResultsTab() {
    // The tab-change rule runs while the Project tab is still the current one.
    if (tabDiag_->currentIndex() == 1) OnTabChanged(1);
    tabDiag_->setCurrentIndex(0);
}

// Qt stacks override cursors. Restoring only when one exists makes an extra SetBusy(false)
// harmless, but each SetBusy(true) needs its own SetBusy(false).
void frmTop::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// A new report is unsaved again, and the close prompt is armed again.
void frmTop::ReportWritten() {
    lblReportDataChanges_->hide();
    resultsSaved_ = false;
    askedOnClose_ = false;
    picVoltages_->SetResults(engine_->Results(), engine_->Limits());
}

// --- Project tab ---------------------------------------------------------------------------

void frmTop::ProjectDataSave() {
    // Copies fields 0 to 9 into the record and clears DataChanged, so OnTabChanged stops saving
    // until the next edit.
    clsDataLocation& p = engine_->ProjectRecord();
    p.JobName = txtInfo_[0]->text();
    p.ProjectContract = txtInfo_[1]->text();
    p.ProjectNumber = txtInfo_[2]->text();
    p.Operator = txtInfo_[3]->text();
    p.Location = txtInfo_[4]->text();
    p.Address1 = txtInfo_[5]->text();
    p.Address2 = txtInfo_[6]->text();
    p.City = txtInfo_[7]->text();
    p.Province = txtInfo_[8]->text();
    p.PostalCode = txtInfo_[9]->text();
    p.DataChanged = false;
}

void frmTop::OnTabChanged(int index) {
    // Leaving the Project tab copies edited fields into the record before anything reports them.
    if (previousTab_ == 1 && engine_->ProjectRecord().DataChanged) ProjectDataSave();
    // previousTab_ remembers the tab being left on the next change.
    previousTab_ = index;
}

void frmTop::txtInfo_KeyPress() {
    clsDataLocation& p = engine_->ProjectRecord();
    // The notice appears only on the first edit after a report exists. Later edits leave it as it
    // is until ReportWritten hides it.
    if (!p.DataChanged && engine_->ReportPresent()) {
        lblReportDataChanges_->setText(QStringLiteral(
            "Please re-reun the Diagnostic tests if you wish these Changes to be included in the "
            "Report"));
        lblReportDataChanges_->show();
    }
    p.DataChanged = true;
}

bool frmTop::eventFilter(QObject* watched, QEvent* event) {
    // The panel gets its size from the tab control after the window's own resize.
    if (watched == pnlResults_ && event->type() == QEvent::Resize) ApplyLayout();
    return QMainWindow::eventFilter(watched, event);
}

// --- Report ------------------------------------------------------------------------------

void frmTop::PrintReport() {
    // The empty check happens under the busy cursor, and the cursor is restored on every return
    // path.
    SetBusy(true);
    if (log_.isEmpty()) {
        prompter_->MessageBox(QStringLiteral("There is No data to Print"),
                              QStringLiteral("Printing - VAZ2Ezev"), MsgIcon::Information,
                              MsgButtons::Ok);
        SetBusy(false);
        return;
    }
    tabDiag_->setCurrentIndex(2);
    QPrinter printer;
    SetBusy(false);  // the technician works the dialog with the normal pointer
    // When choosePrinter is set, it decides instead of the print dialog.
    const bool chosen = choosePrinter ? choosePrinter(printer, this) : [&] {
        QPrintDialog dialog(&printer, this);
        return dialog.exec() == QDialog::Accepted;
    }();
    if (!chosen) return;
    SetBusy(true);
    // The selection when there is one, as the report box prints; otherwise the whole report.
    const QTextCursor selection = rtfSummary_->textCursor();
    // selectedText marks line breaks with U+2029, which is turned back into '\n' here.
    QString text = selection.hasSelection()
                       ? selection.selectedText().replace(QChar::ParagraphSeparator, u'\n')
                       : log_;
    // The log's CR LF pairs become plain line feeds for the document.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextDocument doc;
    doc.setDefaultFont(rtfSummary_->font());
    doc.setPlainText(text);
    doc.print(&printer);
    // When printing to a PDF file, a file that does not exist after printing counts as a failed
    // print.
    const bool pdfMissing = printer.outputFormat() == QPrinter::PdfFormat &&
                            !QFileInfo::exists(printer.outputFileName());
    SetBusy(false);
    if (printer.printerState() == QPrinter::Error || pdfMissing) {
        // The message names the output file when there is one, otherwise the printer.
        const QString target =
            printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
        prompter_->MessageBox(QStringLiteral("The Report could not be printed on %1").arg(target),
                              QStringLiteral("Printing - VAZ2Ezev"), MsgIcon::Critical,
                              MsgButtons::Ok);
    }
}

void frmTop::SaveReport() {
    SetBusy(true);
    const QString title = QStringLiteral("Saving - VAD2Avevidurar Report");
    if (log_.isEmpty()) {
        prompter_->MessageBox(QStringLiteral("Report is Empty"), title, MsgIcon::Information,
                              MsgButtons::Ok);
        SetBusy(false);
        return;
    }
    tabDiag_->setCurrentIndex(2);
    SetBusy(false);
    const QString dialogTitle = QStringLiteral("Save ZARadeD2 Report");
    const QString filter = QStringLiteral("ZARadeD2 Reports (*.rtf);;All File (*.*)");
    // An empty name means the dialog was cancelled, and nothing is written.
    const QString file = AskSaveFile(dialogTitle, filter, QStringLiteral("rtf"));
    if (file.isEmpty()) return;
    SetBusy(true);
    QString error;
    // resultsSaved_ is set only when the write succeeds; KeepOpenForUnsavedResults reads it.
    const bool saved = WriteReportFile(file, log_, &error);
    SetBusy(false);
    if (!saved) prompter_->MessageBox(error, title, MsgIcon::Critical, MsgButtons::Ok);
    if (saved) resultsSaved_ = true;
}

QString frmTop::StartFolder() const {
    // The folder the technician last used, else Documents: never the program's own folder.
    return lastFolder_.isEmpty() ? AppPaths::DocumentsDir() : lastFolder_;
}

void frmTop::RememberFolder(const QString& file) {
    // A cancelled dialog (empty name) keeps the previous folder.
    if (!file.isEmpty()) lastFolder_ = QFileInfo(file).absolutePath();
}

// When chooseSaveFile is set, it replaces the dialog. The dialog adds the suffix to a name that
// lacks one. The result is empty when cancelled.
QString frmTop::AskSaveFile(const QString& title, const QString& filter, const QString& suffix) {
    const QString folder = StartFolder();
    QString file;
    if (chooseSaveFile) {
        file = chooseSaveFile(this, title, folder, filter, suffix);
    } else {
        QFileDialog dialog(this, title, folder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() == QDialog::Accepted) file = dialog.selectedFiles().value(0);
    }
    RememberFolder(file);
    return file;
}

void frmTop::SaveReportPdf() {
    const QString title = QStringLiteral("Saving - PDF Report");
    if (log_.isEmpty()) {
        prompter_->MessageBox(QStringLiteral("Report is Empty"), title, MsgIcon::Information,
                              MsgButtons::Ok);
        return;
    }
    // Unlike SaveReport, the dialog opens without switching to the Report tab.
    const QString file =
        AskSaveFile(QStringLiteral("Save Report as PDF"),
                    QStringLiteral("PDF Documents (*.pdf);;All File (*.*)"), QStringLiteral("pdf"));
    if (file.isEmpty()) return;
    SetBusy(true);
    QString error;
    const bool saved = WriteReportPdf(file, log_, engine_->Results(), engine_->Limits(), &error);
    SetBusy(false);
    if (!saved) prompter_->MessageBox(error, title, MsgIcon::Critical, MsgButtons::Ok);
    if (saved) resultsSaved_ = true;
}

void frmTop::SaveResultsJson() {
    const QString title = QStringLiteral("Saving - Results");
    // The JSON save depends on the engine having a report, not on the log.
    if (!engine_->ReportPresent()) {
        prompter_->MessageBox(QStringLiteral("There are No Results to Save"), title,
                              MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    const QString file =
        AskSaveFile(QStringLiteral("Save Results as JSON"),
                    QStringLiteral("Results (*.json);;All File (*.*)"), QStringLiteral("json"));
    if (file.isEmpty()) return;
    QString error;
    if (!WriteResultsJson(file, engine_->Results(), engine_->ResultsTree(), &error))
        prompter_->MessageBox(error, title, MsgIcon::Critical, MsgButtons::Ok);
    else
        resultsSaved_ = true;
}

void frmTop::CompareWithEarlier() {
    const QString title = QStringLiteral("Compare with Earlier Results");
    // Refused during a run and before any report exists. Otherwise the earlier results are read
    // and handed to the engine as a comparison section.
    if (!engine_->ReportPresent() || runActive_) {
        prompter_->MessageBox(QStringLiteral("Run a Diagnostic Test first, then compare its "
                                             "results with earlier ones"),
                              title, MsgIcon::Information, MsgButtons::Ok);
        return;
    }
    const QString folder = StartFolder();
    const QString filter = QStringLiteral("Results (*.json);;All File (*.*)");
    const QString file = chooseOpenFile ? chooseOpenFile(this, title, folder, filter)
                                        : QFileDialog::getOpenFileName(this, title, folder, filter);
    if (file.isEmpty()) return;
    RememberFolder(file);
    QJsonObject earlier;
    QString error;
    if (!ReadResultsJson(file, &earlier, &error)) {
        prompter_->MessageBox(error, title, MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    engine_->ComparisonSection(earlier);
}

// --- Ending --------------------------------------------------------------------------------

void frmTop::mnuFileEnd_Click() {
    // Goes through closeEvent, so the same save question and run ending apply.
    close();
}

// Returns true to keep the window open. During a run, No keeps it and Yes goes on to end. With
// unsaved results, Cancel keeps it, Yes saves (and keeps the window if nothing was saved), and No
// closes.
bool frmTop::KeepOpenForUnsavedResults() {
    // Asked once: closing again ends, whatever was answered. An end signal asks nothing.
    if (askedOnClose_ || AbortRequested()) return false;
    const bool unsaved = runActive_ || (engine_->ReportPresent() && !resultsSaved_);
    if (!unsaved) return false;
    // Set before asking, so a second close skips the question whatever the answer was.
    askedOnClose_ = true;
    const MsgAnswer answer = prompter_->MessageBox(
        runActive_ ? QStringLiteral("A Diagnostic Test is running and its results have not been "
                                    "saved.\r\nEnd the test and close the program?")
                   : QStringLiteral("The results of the last Diagnostic Test have not been "
                                    "saved.\r\nSave the report before closing?"),
        ApplicationTitle(), MsgIcon::Question,
        runActive_ ? MsgButtons::YesNo : MsgButtons::YesNoCancel);
    if (runActive_) return answer == MsgAnswer::No;
    if (answer == MsgAnswer::Cancel) return true;
    if (answer == MsgAnswer::Yes) {
        SaveReport();
        // A cancelled save dialog keeps the window, so the results are not lost unasked.
        return !resultsSaved_;
    }
    return false;
}

void frmTop::closeEvent(QCloseEvent* event) {
    // Once ending_ is set, no further question is asked.
    if (!ending_ && KeepOpenForUnsavedResults()) {
        event->ignore();
        return;
    }
    // The first close (or an end signal) asks the run to end; asking a second time means "at
    // once". An end signal may have asked already.
    if (!ending_) {
        ending_ = true;
        if (!AbortRequested()) RequestAbort();
    } else if (runActive_) {
        RequestAbort();
    }
    if (runActive_) {
        // The run stops at its next wait and puts a bus it isolated back on line, with the
        // window still here (closing it again ends at once); the window closes when the run has
        // returned. Ending the application now would cut that reconnect's waits short too.
        AddTextToStatusBar(QStringLiteral("Ending: putting the N2 bus back on line ..."), 1);
        event->ignore();
        return;
    }
    // Reached only when no run is active: the application ends here.
    QCoreApplication::exit(0);
    event->accept();
}

}  // namespace tl
