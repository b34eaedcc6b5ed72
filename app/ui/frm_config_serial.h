#pragma once

#include <QDialog>
#include <QList>
#include <array>

#include "settings/cini.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tl {

class Prompter;

// The serial port configuration dialog: the COM port and line settings kept in "Serial.ini".
// Only the port list is open at first; double-clicking the dialog's background unlocks the four
// line-setting lists and shows the Default button. The connection shows it modally (exec) when a
// port is invalid or the file names no port.
class frmConfigSerial : public QDialog {
    Q_OBJECT
  public:
    // ports: the COM numbers of the global port list, in list order. Messages go to prompter.
    frmConfigSerial(QList<int> ports, Prompter& prompter, QWidget* parent = nullptr);

    void InitComboBoxes();
    void PortInfoRetrieve();
    // Checks every list has a valid selection and writes them to the file; false (after telling
    // the person and focusing the list) when one has not.
    bool PortInfoSave();
    // Selects the first entry equal to sText ignoring letter case; no selection when none is.
    static void FindComboItem(QComboBox* objControl, const QString& sText);

    // The controls, by the names the dialog's code uses: 0 port, 1 parity, 2 data bits,
    // 3 stop bits, 4 baud; cmdOK 0 is OK, 1 is Cancel.
    QComboBox* cmbPort(int index) const { return cmbPort_[index]; }
    QLabel* lblData(int index) const { return lblData_[index]; }
    QPushButton* cmdOK(int index) const { return cmdOK_[index]; }
    QPushButton* cmdDefault() const { return cmdDefault_; }
    QLabel* lblCaption() const { return lblCaption_; }
    QLabel* Label1() const { return label1_; }

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void cmdOK_Click(int index);
    void cmdDefault_Click();
    // The file's value of key, or the default a fresh file gets when the file has none.
    QString StoredOrDefault(const QString& key);

    QList<int> ports_;
    Prompter& prompter_;
    cINI ini_;
    QLabel* lblCaption_ = nullptr;
    QLabel* label1_ = nullptr;
    std::array<QLabel*, 5> lblData_{};
    std::array<QComboBox*, 5> cmbPort_{};
    std::array<QPushButton*, 2> cmdOK_{};
    QPushButton* cmdDefault_ = nullptr;
};

}  // namespace tl
