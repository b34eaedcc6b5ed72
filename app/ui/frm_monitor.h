#pragma once

#include <QDialog>
#include <QStringList>

#include "app/engine/bus_monitor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace tl {

// Diagnostic Tests > Monitor N2 Bus: what the monitor hears, live. A table with a row per
// address heard (polls, answers, errors, retries, time-outs, latency, last heard), refreshed at
// most kRefreshMs apart, and the frames, one a line: time since the start to the millisecond,
// port, direction, hex and text. Stop ends the monitor; the window stays to be read.
class frmMonitor : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 250;
    // Frames kept in the view; older ones scroll away.
    static constexpr int kMaxFrameLines = 5000;

    frmMonitor(BusMonitor& monitor, QWidget* parent = nullptr);

    // The monitor has ended: the last refresh, and Stop becomes Close.
    void Ended();
    QTableWidget* Table() const { return table_; }
    QPlainTextEdit* Frames() const { return frames_; }
    // One frame as the view shows it.
    static QString FrameLine(qint16 comPort, const n2::Frame& frame);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Refresh();

    BusMonitor& monitor_;
    QLabel* header_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPlainTextEdit* frames_ = nullptr;
    QPushButton* stop_ = nullptr;
    QStringList pending_;  // frames not shown yet
    bool ended_ = false;
};

}  // namespace tl
