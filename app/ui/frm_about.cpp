/*
 * Draws the About box's banner and logo at run time and builds the dialog that shows them, with
 * labels and buttons at fixed positions. The constructor creates every widget, fills the version
 * line from the executable's date, then calls LayOut, which sizes the dialog from the banner width
 * and the font. One close timer, restarted at 5000 ms on showing, on activation and on a Website
 * click, closes the box through Unload. closeEvent and done share the unloaded_ flag, so Unloaded
 * fires once per showing, and showEvent clears that flag.
 */
#include "app/ui/frm_about.h"

#include "app/ui/window_on_top.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "app/ui/about_info.h"

namespace tl {

namespace {

// Integer division truncates: Px(120) is 8, Px(100) is 6 and Px(200) is 13, not 13.33.
constexpr int Px(int twips) {
    return twips / frmAbout::kTwipsPerPixel;
}

// A stretch of N2 bus: the two wires of the differential pair as gentle waves.
void DrawBusWires(QPainter& p, const QRectF& r, double amplitude, double phase) {
    const QColor plus(255, 176, 64);
    const QColor minus(120, 200, 255);
    for (int wire = 0; wire < 2; ++wire) {
        QPainterPath path;
        // Wire 0 sits amplitude above the centre line and wire 1 amplitude below, and their sines
        // have opposite signs, so the two waves mirror each other.
        const double mid = r.center().y() + (wire == 0 ? -amplitude : amplitude);
        // One point every 2 px; x / 18 gives a wave period of about 113 px (2π × 18).
        for (int x = 0; x <= static_cast<int>(r.width()); x += 2) {
            const double y = mid + (wire == 0 ? -1 : 1) * amplitude * std::sin(phase + x / 18.0);
            if (x == 0)
                path.moveTo(r.left() + x, y);
            else
                path.lineTo(r.left() + x, y);
        }
        p.setPen(QPen(wire == 0 ? plus : minus, 2.5));
        p.drawPath(path);
    }
}

}  // namespace

QPixmap AboutBanner() {
    QPixmap pm(480, 72);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, pm.width(), 0);
    g.setColorAt(0, QColor(12, 40, 90));
    g.setColorAt(1, QColor(20, 110, 130));
    p.fillRect(pm.rect(), g);
    DrawBusWires(p, QRectF(0, 16, pm.width(), 40), 6, 0.0);
    // Devices on the bus.
    p.setPen(QPen(Qt::white, 1.5));
    // Boxes at x = 40, 115 … 415, each 22 px wide, so the last ends at 437, inside the 480 px
    // banner; only the first takes the plus wire's colour.
    for (int i = 0; i < 6; ++i) {
        const QRectF box(40 + i * 75, 26, 22, 20);
        p.setBrush(i == 0 ? QColor(255, 176, 64) : QColor(40, 70, 120));
        p.drawRoundedRect(box, 3, 3);
    }
    return pm;
}

QPixmap AboutLogo() {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(12, 40, 90));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    DrawBusWires(p, QRectF(6, 20, 52, 24), 4, 1.2);
    // The adapter: a plug on the bus.
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(QColor(255, 176, 64));
    p.drawEllipse(QPointF(32, 32), 7, 7);
    return pm;
}

frmAbout::frmAbout(QWidget* parent, const QString& version, const QString& executablePath)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("About TernlinkDiagN2 - Ternlink JCI N2 Bus Diagnostics"));
    setModal(false);

    image2_ = new QLabel(this);
    image2_->setObjectName(QStringLiteral("Image2"));
    image2_->setPixmap(AboutBanner());
    image1_ = new QLabel(this);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setPixmap(AboutLogo());

    // Each label gets the design's control name as its object name, so it can be found by name.
    auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    lblTitle_ = label("lblTitle", QStringLiteral("TernlinkDiagN2 - Ternlink N2 Bus Diagnostics"));
    QFont bold = lblTitle_->font();
    bold.setBold(true);
    lblTitle_->setFont(bold);
    lblCopyright_ =
        label("lblCopyright", QStringLiteral("Copyright (C) Ternlink. All rights reserved."));
    lblVersion_ = label("lblVersion", QStringLiteral("Version"));
    lblDescription_ = label(
        "lblDescription",
        QStringLiteral("This program uses the Ternlink device to perform Diagnostics on a N2 Bus"));
    lblDescription_->setWordWrap(true);
    lblDisclaimer_ = label(
        "lblDisclaimer",
        QStringLiteral("Warning: this program is protected by copyright law. Copying or "
                       "distributing it, or any part of it, without the permission of Ternlink "
                       "is prohibited."));
    lblDisclaimer_->setWordWrap(true);

    cmdWebsite_ = new QPushButton(QStringLiteral("&Website"), this);
    cmdWebsite_->setObjectName(QStringLiteral("cmdWebsite"));
    cmdOK_ = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdOK_->setDefault(true);
    // The OK button passes index 0, the only index cmdOK_Click acts on.
    connect(cmdOK_, &QPushButton::clicked, this, [this] { cmdOK_Click(0); });
    connect(cmdWebsite_, &QPushButton::clicked, this, &frmAbout::cmdWebsite_Click);

    tmrClose_.setObjectName(QStringLiteral("tmrClose"));
    tmrClose_.setTimerType(Qt::PreciseTimer);
    connect(&tmrClose_, &QTimer::timeout, this, &frmAbout::tmrClose_Timer);

    // An empty executablePath means the running program's own file; when no line results, the
    // label keeps its placeholder "Version".
    const QString line = ExecutableVersionLine(
        version,
        executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath);
    if (!line.isEmpty()) lblVersion_->setText(line);

    // Runs last, because the label heights depend on the texts set above, the version line
    // included.
    LayOut();
}

// The design places everything below the banner at T = banner height + 100 twips: the logo at
// the left, the title at T, the copyright 200 twips lower, the version 400 and the description
// 800. One design step of 200 twips is one text line, so the step grows with the font.
void frmAbout::LayOut() {
    // With the 480 x 72 banner: margin 8, top 72 + 6 = 78, the logo at (8, 78) with right edge 71,
    // textLeft 71 + 8 + 8 = 87 and textWidth 480 - 87 - 8 = 385.
    const int margin = Px(120);
    const int width = image2_->pixmap().width();
    image2_->setGeometry(0, 0, width, image2_->pixmap().height());
    const int top = image2_->pixmap().height() + Px(100);
    const int step = std::max(Px(200), fontMetrics().height() + 2);
    image1_->setGeometry(margin, top, image1_->pixmap().width(), image1_->pixmap().height());

    const int textLeft = image1_->geometry().right() + margin + Px(120);
    const int textWidth = width - textLeft - margin;
    auto place = [&](QLabel* l, int y) {
        // Wrapping labels take the height their text needs at textWidth; the others take their
        // single-line hint.
        const int h = l->wordWrap() ? l->heightForWidth(textWidth) : l->sizeHint().height();
        l->setGeometry(textLeft, y, textWidth, h);
        return y + h;
    };
    place(lblTitle_, top);
    place(lblCopyright_, top + step);
    place(lblVersion_, top + 2 * step);
    int bottom = place(lblDescription_, top + 4 * step);
    // The disclaimer starts one step below the lower of the description and the logo.
    bottom = std::max(bottom, image1_->geometry().bottom()) + step;

    // The legal notice across the whole width, the buttons on their own row beneath it: a
    // column beside the buttons would squeeze it into a narrow strip down to the edge.
    const QSize button = cmdOK_->sizeHint().expandedTo(cmdWebsite_->sizeHint());
    const int disclaimerWidth = width - 2 * margin;
    const int disclaimerHeight = lblDisclaimer_->heightForWidth(disclaimerWidth);
    lblDisclaimer_->setGeometry(margin, bottom, disclaimerWidth, disclaimerHeight);
    const int buttonTop = bottom + disclaimerHeight + step / 2;
    // Both buttons take the larger of the two size hints; OK sits against the right margin, and
    // Website sits one margin to its left.
    cmdOK_->setGeometry(width - margin - button.width(), buttonTop, button.width(),
                        button.height());
    cmdWebsite_->setGeometry(width - 2 * margin - 2 * button.width(), buttonTop, button.width(),
                             button.height());
    // Every child has an absolute geometry, so the dialog's size is fixed to fit them.
    setFixedSize(width, buttonTop + button.height() + margin);
}

frmAbout* frmAbout::Open(QWidget* parent, bool splash, const QString& websiteUrl,
                         std::function<bool(const QString&)> openUrl,
                         std::function<void()> onUnload) {
    auto* box = new frmAbout(parent);
    // Closing deletes the box, so the returned pointer is good only until it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->SetWebsite(websiteUrl, std::move(openUrl));
    // The box is the connection's context, so the callback goes away with it.
    if (onUnload) connect(box, &frmAbout::Unloaded, box, std::move(onUnload));
    // The splash also gets the 5000 ms close timer, because showEvent starts it on every showing.
    if (splash) {
        SetWindowOnTop(box, true);
        box->show();
        // repaint paints at once rather than waiting for the event loop.
        box->repaint();
    } else {
        box->SetCloseInterval(5000);
        box->show();
    }
    return box;
}

void frmAbout::SetWebsite(const QString& url, std::function<bool(const QString&)> openUrl) {
    websiteUrl_ = url;
    openUrl_ = std::move(openUrl);
    // No site configured: no button that would open nothing (or a placeholder).
    cmdWebsite_->setVisible(!url.isEmpty());
}

void frmAbout::SetCloseInterval(int ms) {
    // Negative intervals count as 0. QTimer::start on a running timer restarts it, so every
    // positive call resets the countdown.
    closeInterval_ = ms > 0 ? ms : 0;
    if (closeInterval_ > 0)
        tmrClose_.start(closeInterval_);
    else
        tmrClose_.stop();
}

void frmAbout::cmdOK_Click(qint16 index) {
    if (index == 0) Unload();
}

void frmAbout::cmdWebsite_Click() {
    // Without an opener or an address, the click only restarts the countdown.
    if (openUrl_ && !websiteUrl_.isEmpty()) openUrl_(websiteUrl_);
    SetCloseInterval(5000);
}

void frmAbout::tmrClose_Timer() {
    // Stops the repeating timer before closing; closeEvent then stops it again, to no further
    // effect.
    SetCloseInterval(0);
    Unload();
}

void frmAbout::Unload() {
    // close() runs closeEvent, which emits Unloaded.
    close();
}

void frmAbout::done(int result) {
    SetCloseInterval(0);
    // Whichever of done and closeEvent runs first emits Unloaded; the flag keeps the other from
    // emitting again for this showing.
    if (!unloaded_) {
        unloaded_ = true;
        Q_EMIT Unloaded();
    }
    QDialog::done(result);
}

void frmAbout::showEvent(QShowEvent* event) {
    // Clearing the flag here lets a box that is shown again report its unload again.
    unloaded_ = false;
    SetCloseInterval(5000);
    QDialog::showEvent(event);
}

void frmAbout::changeEvent(QEvent* event) {
    // Each time the box becomes the active window, the countdown restarts at 5000 ms.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) SetCloseInterval(5000);
    QDialog::changeEvent(event);
}

void frmAbout::closeEvent(QCloseEvent* event) {
    SetCloseInterval(0);
    if (!unloaded_) {
        unloaded_ = true;
        Q_EMIT Unloaded();
    }
    QDialog::closeEvent(event);
}

void frmAbout::mouseDoubleClickEvent(QMouseEvent* event) {
    (void)event;
    // A double-click anywhere on the dialog closes it at once.
    SetCloseInterval(0);
    Unload();
}

}  // namespace tl
