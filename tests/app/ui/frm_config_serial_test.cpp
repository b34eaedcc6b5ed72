// The serial configuration dialog, offscreen, driven as the person would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "app/ui/frm_config_serial.h"
#include "settings/cini.h"
#include "support/pty_far_side.h"
#include "support/recording_prompter.h"

namespace tl {
namespace {

// The combo's item texts, in list order.
QStringList Entries(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// The device root fixture supplies the data folder that holds Serial.ini. The prompter records the
// message boxes instead of showing them.
class ConfigSerialDialog : public ::testing::Test {
  protected:
    QString IniPath() const { return root.DataDir() + QStringLiteral("/Serial.ini"); }
    // Seeds Serial.ini through cINI under the "Serial Port" section, the way the program itself
    // would write it.
    void WriteIni(std::initializer_list<std::pair<const char*, const char*>> keys) {
        cINI ini;
        ini.SetCommand(1);
        ini.SetFileName(QStringLiteral("Serial.ini"));
        ini.SetSection(QStringLiteral("Serial Port"));
        for (const auto& [k, v] : keys) ini.DataSave(QLatin1String(k), QLatin1String(v));
    }
    // Reads one key straight from the file, so tests see what was written to disk rather than what
    // the dialog shows.
    QString Key(const char* key) {
        return cINI::INIRead(IniPath(), QStringLiteral("Serial Port"), QLatin1String(key));
    }
    QByteArray FileBytes() {
        QFile f(IniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList Selected(const frmConfigSerial& dlg) {
        QStringList out;
        for (int i = 0; i < 5; ++i)
            out << (dlg.cmbPort(i)->currentIndex() < 0 ? QStringLiteral("<none>")
                                                       : dlg.cmbPort(i)->currentText());
        return out;
    }
    // A double-click at (2,2) on the dialog's background, the gesture that unlocks the fixed
    // combos and reveals Default.
    void DoubleClickBackground(frmConfigSerial& dlg) {
        const QPointF at(2, 2);
        QMouseEvent ev(QEvent::MouseButtonDblClick, at, dlg.mapToGlobal(at), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &ev);
    }

    test::DeviceRootFixture root;
    test::RecordingPrompter prompter;
};

// Port numbers 1 and 3 are listed as COM1 and COM3. The other four combos are disabled. Defaults
// are shown on load, but only OK writes them, with the parity stored as its letter.
TEST_F(ConfigSerialDialog, FreshInstallationShowsDefaultsAndOkWritesThem) {
    frmConfigSerial dlg({1, 3}, prompter);
    EXPECT_EQ(dlg.windowTitle(), "Serial Port Configuration");
    EXPECT_TRUE(dlg.isModal());
    EXPECT_EQ(dlg.lblCaption()->text(), "Please supply the following information ");
    EXPECT_EQ(dlg.Label1()->text(), "Serial Port Configuration");
    const QStringList labels{"Port:", "Parity:", "Data Bits:", "Stop Bits:", "Baudrate:"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dlg.lblData(i)->text(), labels[i]);
    EXPECT_EQ(dlg.cmdOK(0)->text(), "&OK");
    EXPECT_EQ(dlg.cmdOK(1)->text(), "&Cancel");
    EXPECT_EQ(dlg.cmdDefault()->text(), "Default");
    EXPECT_EQ(dlg.cmdDefault()->toolTip(), "Set to Default Parameters");
    EXPECT_TRUE(dlg.cmdDefault()->isHidden());

    EXPECT_EQ(Entries(dlg.cmbPort(0)), QStringList({"COM1", "COM3"}));
    EXPECT_EQ(Entries(dlg.cmbPort(1)), QStringList({"None", "Even", "Odd"}));
    EXPECT_EQ(Entries(dlg.cmbPort(2)), QStringList({"8", "7"}));
    EXPECT_EQ(Entries(dlg.cmbPort(3)), QStringList({"1", "2"}));
    EXPECT_EQ(Entries(dlg.cmbPort(4)), QStringList({"115200", "57600", "38400", "19200", "9600",
                                                    "4800", "2400", "1200", "600"}));
    EXPECT_TRUE(dlg.cmbPort(0)->isEnabled());
    for (int i = 1; i < 5; ++i) {
        EXPECT_FALSE(dlg.cmbPort(i)->isEnabled()) << i;
        EXPECT_EQ(dlg.cmbPort(i)->toolTip(), "These Value Is Hard-Coded") << i;
    }

    EXPECT_EQ(Selected(dlg), QStringList({"COM1", "None", "8", "1", "9600"}));
    // Shown, not written: only OK writes them (the parity as its letter).
    EXPECT_EQ(Key("Port"), "");
    dlg.cmdOK(0)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Key("Port"), "1");
    EXPECT_EQ(Key("Bits"), "8");
    EXPECT_EQ(Key("Stop"), "1");
    EXPECT_EQ(Key("Baud"), "9600");
    EXPECT_EQ(Key("Parity"), "N");
    QFile::remove(IniPath());

    // With COM1 absent from the list, no port is selected, while the other four still show their
    // defaults.
    frmConfigSerial withoutCom1({3}, prompter);
    EXPECT_EQ(Selected(withoutCom1), QStringList({"<none>", "None", "8", "1", "9600"}));
}

// FindComboItem matches "com12" against "COM12" regardless of case. The port is saved as the bare
// number 12, and a new dialog selects COM12 again with no message.
TEST_F(ConfigSerialDialog, ChosenPortRoundTrips) {
    {
        frmConfigSerial dlg({1, 12}, prompter);
        dlg.show();
        frmConfigSerial::FindComboItem(dlg.cmbPort(0), QStringLiteral("com12"));
        dlg.cmdOK(0)->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_EQ(Key("Port"), "12");
    frmConfigSerial again({1, 12}, prompter);
    EXPECT_EQ(again.cmbPort(0)->currentText(), "COM12");
    EXPECT_TRUE(prompter.messages.isEmpty());
}

// A lower-case "e" in the file shows as Even and is saved back as "E".
TEST_F(ConfigSerialDialog, ParityLetterInAnyCaseShowsTheWordAndSavesTheLetter) {
    WriteIni({{"Port", "1"}, {"Bits", "8"}, {"Stop", "1"}, {"Baud", "9600"}, {"Parity", "e"}});
    frmConfigSerial dlg({1}, prompter);
    EXPECT_EQ(dlg.cmbPort(1)->currentText(), "Even");
    ASSERT_TRUE(dlg.PortInfoSave());
    EXPECT_EQ(Key("Parity"), "E");
}

// An empty port list gives a single NONE entry. Choosing it is refused like having no selection: a
// critical box, the dialog stays open, focus goes back to the port combo, and nothing is written.
TEST_F(ConfigSerialDialog, NoneEntryIsRefusedLikeNoSelection) {
    frmConfigSerial dlg({}, prompter);
    dlg.show();
    EXPECT_EQ(Entries(dlg.cmbPort(0)), QStringList{"NONE"});
    dlg.cmbPort(0)->setCurrentIndex(0);
    dlg.cmdOK(0)->click();
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(prompter.messages[0].text, "Please select valid Port Data");
    EXPECT_EQ(prompter.messages[0].title, "VER2U - Port Configuration");
    EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Critical);
    EXPECT_EQ(prompter.messages[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.focusWidget(), dlg.cmbPort(0));
    EXPECT_EQ(Key("Port"), "") << "nothing written at load, nor by a refused OK";
}

// While hidden, Default does nothing. After the double-click it resets all five combos to
// COM1/None/8/1/9600 without touching the file's bytes.
TEST_F(ConfigSerialDialog, DoubleClickUnlocksAndDefaultSelectsCom1WithoutWriting) {
    WriteIni({{"Port", "3"}, {"Bits", "7"}, {"Stop", "2"}, {"Baud", "19200"}, {"Parity", "O"}});
    const QByteArray before = FileBytes();
    frmConfigSerial dlg({1, 3}, prompter);
    dlg.show();
    dlg.cmdDefault()->click();  // hidden: does nothing
    EXPECT_EQ(Selected(dlg), QStringList({"COM3", "Odd", "7", "2", "19200"}));

    DoubleClickBackground(dlg);
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(dlg.cmbPort(i)->isEnabled()) << i;
    ASSERT_FALSE(dlg.cmdDefault()->isHidden());
    dlg.cmdDefault()->click();
    EXPECT_EQ(Selected(dlg), QStringList({"COM1", "None", "8", "1", "9600"}));
    EXPECT_EQ(FileBytes(), before);

    // Each opening starts locked again.
    frmConfigSerial next({1, 3}, prompter);
    EXPECT_FALSE(next.cmbPort(4)->isEnabled());
    EXPECT_TRUE(next.cmdDefault()->isHidden());
}

// Cancel changes nothing: the file a fresh start writes (no port) keeps its bytes, a missing one
// gets no settings, and no "Port=1" appears.
TEST_F(ConfigSerialDialog, CancelKeepsTheFile) {
    // The false row starts with no file. The true row starts with a file that has every key except
    // Port.
    for (const bool fresh : {false, true}) {
        QFile::remove(IniPath());
        if (fresh) WriteIni({{"Bits", "8"}, {"Stop", "1"}, {"Baud", "9600"}, {"Parity", "None"}});
        const bool existed = QFile::exists(IniPath());
        const QByteArray before = FileBytes();
        frmConfigSerial dlg({1, 3}, prompter);
        dlg.show();
        frmConfigSerial::FindComboItem(dlg.cmbPort(0), QStringLiteral("COM3"));
        dlg.cmdOK(1)->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_FALSE(dlg.isVisible());
        // A missing file is made empty, as every settings file the program opens is.
        if (existed) {
            EXPECT_EQ(FileBytes(), before) << fresh;
        }
        // Either the file existed and kept its bytes, or it is now empty apart from whitespace.
        EXPECT_TRUE(FileBytes().trimmed().isEmpty() || existed);
        EXPECT_EQ(Key("Port"), "") << fresh;
    }
}

// 14400 is not in the baud list, so the locked combo has no selection and OK is refused, leaving
// the file alone. After unlocking, choosing 19200 saves it, and the parity stays N.
TEST_F(ConfigSerialDialog, LockedListWithoutSelectionKeepsTheDialogOpen) {
    WriteIni({{"Port", "1"}, {"Bits", "8"}, {"Stop", "1"}, {"Baud", "14400"}, {"Parity", "N"}});
    frmConfigSerial dlg({1}, prompter);
    dlg.show();
    EXPECT_EQ(dlg.cmbPort(4)->currentIndex(), -1);
    dlg.cmdOK(0)->click();
    EXPECT_EQ(prompter.Texts(), QStringList{"Please select valid Port Data"});
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Key("Baud"), "14400");

    DoubleClickBackground(dlg);
    frmConfigSerial::FindComboItem(dlg.cmbPort(4), QStringLiteral("19200"));
    dlg.cmdOK(0)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Key("Baud"), "19200");
    EXPECT_EQ(Key("Parity"), "N");
}

}  // namespace
}  // namespace tl
