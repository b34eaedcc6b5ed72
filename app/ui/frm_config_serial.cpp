/*
 * Lets the user edit the serial settings kept in one section of an ini file, through five lists:
 * port, parity, data bits, stop bits and baud rate. Construction fills the lists, points ini_ at
 * the file and selects each stored value or its default. Only the port list starts enabled; a
 * double-click unlocks the others and shows the Default button. OK validates every list and writes
 * the settings; Cancel writes nothing.
 */
#include "app/ui/frm_config_serial.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/prompter.h"
#include "serial/serial_ini.h"

namespace tl {

namespace {

const QString kHardCoded = QStringLiteral("These Value Is Hard-Coded");

// "None", "Odd", "Even" and their letters, any case, as the file's letter; other text unchanged.
QString ParityLetter(const QString& text) {
    // "odd" and "o" both give "O"; "Mark" matches nothing and comes back as written.
    const QString upper = text.toUpper();
    if (upper == QLatin1String("NONE") || upper == QLatin1String("N")) return QStringLiteral("N");
    if (upper == QLatin1String("ODD") || upper == QLatin1String("O")) return QStringLiteral("O");
    if (upper == QLatin1String("EVEN") || upper == QLatin1String("E")) return QStringLiteral("E");
    return text;
}

// The file's parity, letter or word in any case, as the list shows it.
QString ParityWord(const QString& text) {
    // Goes through the letter, so "e", "EVEN" and "Even" all give "Even"; unknown text passes
    // through and then matches no list item.
    const QString letter = ParityLetter(text);
    if (letter == QLatin1String("N")) return QStringLiteral("None");
    if (letter == QLatin1String("O")) return QStringLiteral("Odd");
    if (letter == QLatin1String("E")) return QStringLiteral("Even");
    return text;
}

// A port entry names a port only as "COM" followed by a number; the "NONE" entry of an empty
// port list names none.
bool IsPortEntry(const QString& text) {
    // The prefix test is case-sensitive: "COM3" passes; "COM0", "COMX" and "NONE" fail.
    if (!text.startsWith(QLatin1String("COM"))) return false;
    bool ok = false;
    const int n = text.mid(3).toInt(&ok);
    return ok && n > 0;
}

}  // namespace

frmConfigSerial::frmConfigSerial(QList<int> ports, Prompter& prompter, QWidget* parent)
    : QDialog(parent), ports_(std::move(ports)), prompter_(prompter) {
    setWindowTitle(QStringLiteral("Serial Port Configuration"));
    setModal(true);

    lblCaption_ = new QLabel(QStringLiteral("Please supply the following information "), this);
    label1_ = new QLabel(QStringLiteral("Serial Port Configuration"), this);
    QFont heading = label1_->font();
    heading.setBold(true);
    label1_->setFont(heading);

    static const char* const kLabels[] = {
        "Port:", "Parity:", "Data Bits:", "Stop Bits:", "Baudrate:"};
    auto* grid = new QGridLayout;
    // Row i of the grid pairs label i with list i; list 0 is the port, the only one left enabled.
    for (int i = 0; i < 5; ++i) {
        lblData_[i] = new QLabel(QLatin1String(kLabels[i]), this);
        cmbPort_[i] = new QComboBox(this);
        cmbPort_[i]->setObjectName(QStringLiteral("cmbPort%1").arg(i));
        lblData_[i]->setBuddy(cmbPort_[i]);
        grid->addWidget(lblData_[i], i, 0);
        grid->addWidget(cmbPort_[i], i, 1);
        if (i > 0) {
            cmbPort_[i]->setEnabled(false);
            cmbPort_[i]->setToolTip(kHardCoded);
        }
    }

    cmdOK_[0] = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK_[1] = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdDefault_ = new QPushButton(QStringLiteral("Default"), this);
    cmdDefault_->setToolTip(QStringLiteral("Set to Default Parameters"));
    // Hidden until a double-click unlocks the lists; cmdDefault_Click checks this too.
    cmdDefault_->setVisible(false);
    cmdOK_[0]->setDefault(true);
    connect(cmdOK_[0], &QPushButton::clicked, this, [this] { cmdOK_Click(0); });
    connect(cmdOK_[1], &QPushButton::clicked, this, [this] { cmdOK_Click(1); });
    connect(cmdDefault_, &QPushButton::clicked, this, [this] { cmdDefault_Click(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdDefault_);
    buttons->addStretch();
    buttons->addWidget(cmdOK_[0]);
    buttons->addWidget(cmdOK_[1]);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label1_);
    layout->addWidget(lblCaption_);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // Load: fill the lists, take the file (created empty when missing), select its values.
    InitComboBoxes();
    ini_.SetCommand(1);
    ini_.SetFileName(SerialIni::FileName());
    // Must follow InitComboBoxes and the file set-up, since it selects among the lists' items and
    // reads through ini_.
    PortInfoRetrieve();
}

void frmConfigSerial::InitComboBoxes() {
    for (QComboBox* list : cmbPort_) list->clear();
    for (int port : ports_) cmbPort_[0]->addItem(QStringLiteral("COM%1").arg(port));
    // An empty port list gets the single entry "NONE", which IsPortEntry rejects, so OK cannot
    // save it.
    if (ports_.isEmpty()) cmbPort_[0]->addItem(QStringLiteral("NONE"));
    cmbPort_[1]->addItems({QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd")});
    cmbPort_[2]->addItems({QStringLiteral("8"), QStringLiteral("7")});
    cmbPort_[3]->addItems({QStringLiteral("1"), QStringLiteral("2")});
    cmbPort_[4]->addItems({QStringLiteral("115200"), QStringLiteral("57600"),
                           QStringLiteral("38400"), QStringLiteral("19200"), QStringLiteral("9600"),
                           QStringLiteral("4800"), QStringLiteral("2400"), QStringLiteral("1200"),
                           QStringLiteral("600")});
    // No list starts with a selection. A value not found later leaves its list blank, and a blank
    // list fails validation on OK.
    for (QComboBox* list : cmbPort_) list->setCurrentIndex(-1);
}

void frmConfigSerial::FindComboItem(QComboBox* objControl, const QString& sText) {
    for (int i = 0; i < objControl->count(); ++i) {
        // Whole-text match that ignores case, and the first match wins, so "even" selects "Even".
        if (objControl->itemText(i).compare(sText, Qt::CaseInsensitive) == 0) {
            objControl->setCurrentIndex(i);
            return;
        }
    }
    // No match clears the selection rather than keeping the previous one.
    objControl->setCurrentIndex(-1);
}

QString frmConfigSerial::StoredOrDefault(const QString& key) {
    const QString stored = ini_.DataRetrieve(key);
    if (!stored.isEmpty()) return stored;
    if (key == SerialIni::PortKey()) return SerialIni::DefaultPort();
    // Other keys fall back to their line default. A key with none gives an empty string, which
    // selects nothing.
    for (const auto& [k, value] : SerialIni::LineDefaults())
        if (k == key) return value;
    return QString();
}

void frmConfigSerial::PortInfoRetrieve() {
    // A file without a port shows the defaults; nothing is written until the person presses OK,
    // so a cancelled dialog leaves the file as it was.
    ini_.SetSection(SerialIni::Section());
    // The file keeps only the port number, so "COM" goes back in front: a stored 4 selects "COM4".
    FindComboItem(cmbPort_[0], QStringLiteral("COM") + StoredOrDefault(SerialIni::PortKey()));
    FindComboItem(cmbPort_[2], StoredOrDefault(SerialIni::BitsKey()));
    FindComboItem(cmbPort_[3], StoredOrDefault(SerialIni::StopKey()));
    FindComboItem(cmbPort_[4], StoredOrDefault(SerialIni::BaudKey()));
    // Parity is stored as a letter and shown as a word.
    FindComboItem(cmbPort_[1], ParityWord(StoredOrDefault(SerialIni::ParityKey())));
}

bool frmConfigSerial::PortInfoSave() {
    // The lists are checked from 0 to 4, and the first invalid one stops the save with a message.
    for (int i = 0; i < 5; ++i) {
        const bool valid =
            cmbPort_[i]->currentIndex() >= 0 && (i != 0 || IsPortEntry(cmbPort_[0]->currentText()));
        if (!valid) {
            prompter_.MessageBox(QStringLiteral("Please select valid Port Data"),
                                 QStringLiteral("VER2U - Port Configuration"), MsgIcon::Critical,
                                 MsgButtons::Ok);
            // A locked list cannot take the focus; the person unlocks it first.
            cmbPort_[i]->setFocus();
            return false;
        }
    }
    // Port "COM12" is written as "12" and parity "Even" as "E", the forms PortInfoRetrieve reads
    // back.
    ini_.SetSection(SerialIni::Section());
    // Each key is written on its own; the first that fails stops the rest and is reported.
    const bool saved =
        ini_.DataSave(SerialIni::PortKey(), cmbPort_[0]->currentText().mid(3)) &&
        ini_.DataSave(SerialIni::BitsKey(), cmbPort_[2]->currentText()) &&
        ini_.DataSave(SerialIni::StopKey(), cmbPort_[3]->currentText()) &&
        ini_.DataSave(SerialIni::BaudKey(), cmbPort_[4]->currentText()) &&
        ini_.DataSave(SerialIni::ParityKey(), ParityLetter(cmbPort_[1]->currentText()));
    // A failed write is reported with the file's path, and the function still returns true, so OK
    // closes the dialog.
    if (!saved) SerialIni::ReportNotSaved(prompter_, ini_.FullPath());
    return true;
}

void frmConfigSerial::cmdOK_Click(int index) {
    if (index == 0) {
        // Index 0 is OK, which closes the dialog only when PortInfoSave returns true; any other
        // index is Cancel.
        if (PortInfoSave()) accept();
    } else {
        reject();
    }
}

void frmConfigSerial::cmdDefault_Click() {
    // Does nothing until a double-click has shown the button.
    if (cmdDefault_->isHidden()) return;
    FindComboItem(cmbPort_[0], QStringLiteral("COM1"));
    FindComboItem(cmbPort_[1], QStringLiteral("None"));
    FindComboItem(cmbPort_[2], QStringLiteral("8"));
    FindComboItem(cmbPort_[3], QStringLiteral("1"));
    FindComboItem(cmbPort_[4], QStringLiteral("9600"));
}

void frmConfigSerial::mouseDoubleClickEvent(QMouseEvent* event) {
    // Unlocks lists 1 to 4 for the rest of this dialog's life; no code here locks them again.
    for (int i = 1; i < 5; ++i) cmbPort_[i]->setEnabled(true);
    cmdDefault_->setVisible(true);
    QDialog::mouseDoubleClickEvent(event);
}

}  // namespace tl
