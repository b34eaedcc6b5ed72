#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>

#include "core/version.h"

class QLabel;
class QPushButton;

namespace tl {

// The About box: title, version with the executable's date, description, copyright and legal
// notice. Shown as the splash display at start-up (topmost, modeless) and from Help > About; it
// closes itself five seconds after it was shown or activated, and tells its owner when it unloads
// (which arms the automatic update check).
class frmAbout : public QDialog {
    Q_OBJECT
  public:
    // version and executablePath are the build's and the program's own file unless given.
    explicit frmAbout(QWidget* parent = nullptr, const QString& version = VersionText(),
                      const QString& executablePath = QString());

    // Loads a new box that deletes itself when it unloads and shows it modeless: topmost and
    // painted at once as the splash display, or with its close timer at 5000 ms for Help > About.
    static frmAbout* Open(QWidget* parent, bool splash, const QString& websiteUrl,
                          std::function<bool(const QString&)> openUrl,
                          std::function<void()> onUnload);

    // The address the Website button opens, and how it is opened.
    void SetWebsite(const QString& url, std::function<bool(const QString&)> openUrl);

    // tmrClose: 0 stops it; any other interval starts it anew.
    void SetCloseInterval(int ms);
    int CloseInterval() const { return closeInterval_; }
    // Milliseconds until the box closes itself; 0 while the close timer is stopped.
    int CloseTimeLeft() const { return tmrClose_.isActive() ? tmrClose_.remainingTime() : 0; }

    void cmdOK_Click(qint16 index);
    void cmdWebsite_Click();
    void tmrClose_Timer();

    // Picture and layout sizes, in pixels (the design's twips / 15).
    static constexpr int kTwipsPerPixel = 15;

  Q_SIGNALS:
    // Once per showing, however the box was closed.
    void Unloaded();

  public Q_SLOTS:
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void Unload();
    void LayOut();

    QLabel* image2_;  // banner
    QLabel* image1_;  // logo
    QLabel* lblTitle_;
    QLabel* lblCopyright_;
    QLabel* lblVersion_;
    QLabel* lblDescription_;
    QLabel* lblDisclaimer_;
    QPushButton* cmdWebsite_;
    QPushButton* cmdOK_;
    QTimer tmrClose_;
    int closeInterval_ = 0;
    bool unloaded_ = false;
    QString websiteUrl_;
    std::function<bool(const QString&)> openUrl_;
};

// The pictures, drawn at run time.
QPixmap AboutBanner();
QPixmap AboutLogo();

}  // namespace tl
