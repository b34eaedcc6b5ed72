/*
 * Shows what a BusMonitor hears, as a table of per-address counts and a scrolling list of
 * formatted frames. The constructor builds the header, a splitter holding the table and the frame
 * view, and the Stop button. It then gives the monitor two callbacks: a frame sink that formats
 * each frame into pending_, and a tick that calls Refresh every kRefreshMs. Refresh empties
 * pending_ into the view in one append and rewrites the table from the monitor's per-port
 * statistics. Ended runs a last Refresh and turns Stop into Close. Closing the window before that
 * stops the monitor.
 */
#include "app/ui/frm_monitor.h"

#include <QCloseEvent>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "devices/cls_ftdi.h"

namespace tl {

namespace {

// Every word is padded to seven characters so the hex column lines up. Unrecognised frames, and
// any kind not listed, fall through to "?".
QString Direction(const n2::Frame& f) {
    switch (f.kind) {
        case n2::FrameKind::Request:
            return QStringLiteral("request");
        case n2::FrameKind::Ack:
        case n2::FrameKind::AckData:
        case n2::FrameKind::Nak:
            return QStringLiteral("reply  ");
        case n2::FrameKind::UartError:
            return QStringLiteral("errors ");
        case n2::FrameKind::Unrecognised:
            break;
    }
    return QStringLiteral("?      ");
}

// A CR shows as "<CR>", bytes 32 to 126 show as themselves, and every other byte shows as '.'. For
// example, the bytes 'A', 0x0D, 0x01 give "A<CR>.".
QString Text(const QByteArray& raw) {
    QString t;
    for (const char c : raw) {
        if (c == '\r')
            t += QStringLiteral("<CR>");
        else if (c >= 32 && c < 127)
            t += QLatin1Char(c);
        else
            t += QLatin1Char('.');
    }
    return t;
}

}  // namespace

// startUs is in microseconds. The seconds are right-aligned in six places and the milliseconds are
// zero-padded to three. For example, startUs 12345678 gives ms 12345 and the time "    12.345".
QString frmMonitor::FrameLine(qint16 comPort, const n2::Frame& f) {
    const qint64 ms = f.startUs / 1000;
    QString line = QStringLiteral("%1.%2  COM%3  %4  ")
                       .arg(ms / 1000, 6)
                       .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                       .arg(comPort)
                       .arg(Direction(f));
    // A UART error line carries only the error count: no hex, no text, no checksum or retry flags.
    if (f.kind == n2::FrameKind::UartError)
        return line + QStringLiteral("%1 line errors").arg(f.uartErrors);
    // Each byte takes three characters ("0A "), so padding to 30 keeps the text column aligned for
    // frames of up to 10 bytes. leftJustified does not truncate, so a longer frame pushes the text
    // column to the right.
    line += QString::fromLatin1(f.raw.toHex(' ').toUpper()).leftJustified(30);
    line += QStringLiteral("  ") + Text(f.raw);
    if (!f.checksumGood) line += QStringLiteral("  checksum bad");
    if (f.retry) line += QStringLiteral("  retry");
    return line;
}

frmMonitor::frmMonitor(BusMonitor& monitor, QWidget* parent) : QDialog(parent), monitor_(monitor) {
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(QStringLiteral("Monitor N2 Bus"));
    resize(900, 640);
    auto* layout = new QVBoxLayout(this);
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("lblMonitorHeader"));
    header_->setWordWrap(true);
    header_->setText(QStringLiteral("Listening only: nothing is sent and the relay is not "
                                    "switched. Timestamps ") +
                     monitor.AccuracyText() + QLatin1Char('.'));
    layout->addWidget(header_);
    auto* split = new QSplitter(Qt::Vertical, this);
    table_ = new QTableWidget(0, 9, split);
    table_->setObjectName(QStringLiteral("tblMonitor"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("COM"), QStringLiteral("Address"), QStringLiteral("Polls"),
         QStringLiteral("Answers"), QStringLiteral("Errors"), QStringLiteral("Retries"),
         QStringLiteral("Time-outs"), QStringLiteral("Latency ms (min/median/max)"),
         QStringLiteral("Last heard")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    frames_ = new QPlainTextEdit(split);
    frames_->setObjectName(QStringLiteral("txtFrames"));
    frames_->setReadOnly(true);
    // Once kMaxFrameLines lines are held, the oldest lines are dropped as new ones arrive.
    frames_->setMaximumBlockCount(kMaxFrameLines);
    frames_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    frames_->setFont(mono);
    split->addWidget(table_);
    split->addWidget(frames_);
    layout->addWidget(split, 1);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("cmdStop"));
    // Before Ended, this button asks the monitor to stop; Ended is then expected to follow when
    // the run returns. After Ended, the same button closes the window.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (ended_)
            close();
        else
            monitor_.Stop();
    });
    layout->addWidget(stop_, 0, Qt::AlignRight);

    // A port index outside Ports() is shown as COM 0. Frames are only queued here; they reach the
    // view in the next Refresh.
    monitor_.SetFrameSink([this](int port, const n2::Frame& f) {
        const auto& ports = monitor_.Ports();
        const qint16 com = port < int(ports.size()) ? ports[size_t(port)]->comPort : 0;
        pending_ << FrameLine(com, f);
        // A flood between refreshes keeps only what the view would keep.
        if (pending_.size() > kMaxFrameLines) pending_.removeFirst();
    });
    monitor_.SetTick([this] { Refresh(); }, kRefreshMs);
}

// Table rows and items are reused from one refresh to the next, so the table is updated in place
// rather than rebuilt.
void frmMonitor::Refresh() {
    if (!pending_.isEmpty()) {
        // A single append per refresh, however many frames arrived since the last one.
        frames_->appendPlainText(pending_.join(QLatin1Char('\n')));
        pending_.clear();
    }
    int row = 0;
    const qint64 nowMs = monitor_.ElapsedMs();
    for (const auto& p : monitor_.Ports()) {
        for (const auto& [address, a] : p->listener->Stats().addresses) {
            if (row >= table_->rowCount()) table_->insertRow(row);
            QStringList codes;
            for (const auto& [code, n] : a.nakCodes) codes << QString::fromLatin1(code);
            QString errors = QString::number(a.naks);
            // For example, naks 3 with two NAK codes A and B gives "3 (A,B)". With no codes
            // recorded, only the count is shown.
            if (!codes.isEmpty()) errors += QStringLiteral(" (") + codes.join(',') + ')';
            // An address with no latency samples shows "-" rather than min/median/max.
            const QString latency = a.latency.Count() ? QStringLiteral("%1 / %2 / %3")
                                                            .arg(a.latency.MinMs(), 0, 'f', 0)
                                                            .arg(a.latency.MedianMs(), 0, 'f', 0)
                                                            .arg(a.latency.MaxMs(), 0, 'f', 0)
                                                      : QStringLiteral("-");
            const QStringList cells{
                QStringLiteral("COM%1").arg(p->comPort),
                QString::number(address),
                QString::number(a.polls),
                QString::number(a.acks),
                errors,
                QString::number(a.retries),
                QString::number(a.timeouts),
                latency,
                QStringLiteral("%1 s ago")
                    .arg(double(nowMs - a.lastHeardUs / 1000) / 1000.0, 0, 'f', 1)};
            for (int c = 0; c < cells.size(); ++c) {
                QTableWidgetItem* item = table_->item(row, c);
                if (!item) table_->setItem(row, c, item = new QTableWidgetItem);
                // Only cells whose text differs are set; unchanged cells are left as they are.
                if (item->text() != cells[c]) item->setText(cells[c]);
            }
            ++row;
        }
    }
    // Removes the rows left over when an earlier refresh had more addresses than this one.
    table_->setRowCount(row);
}

// The final Refresh flushes any frames still waiting in pending_.
void frmMonitor::Ended() {
    ended_ = true;
    Refresh();
    stop_->setText(QStringLiteral("Close"));
}

void frmMonitor::closeEvent(QCloseEvent* event) {
    // Once ended there is nothing left to stop; before that, closing the window ends the monitor.
    if (!ended_) monitor_.Stop();
    event->accept();
}

}  // namespace tl
