// The adapter inventory: which devices are listed, how many usable adapters there are, and which
// COM ports exist; against virtual adapters, and against a scripted device list where an old
// library version is needed.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "app/cli/memory_view.h"
#include "app/engine/diag_engine.h"
#include "serial/c_serial_com_v2.h"
#include "serial/com_port_list.h"
#include "serial/comm_port.h"
#include "settings/app_paths.h"
#include "sim/demo_session.h"
#include "support/d2xx_script.h"
#include "support/demo_engine_fixture.h"
#include "support/pty_far_side.h"
#include "support/recording_prompter.h"
#include "tty/tty_lock.h"

namespace tl::test {
namespace {

// Pads to 64 columns, the width at which the tests compare descriptions: "Ternlink N2 Adapter" (19
// characters) gets 45 trailing spaces, and longer text is kept whole.
QString Padded(const char* text) {
    return QString::fromLatin1(text).leftJustified(64, QLatin1Char(' '));
}

// The id packs the vendor into the upper 16 bits and the product into the lower, as in 0x0403DCBA;
// all other fields keep their defaults.
D2xxScript::Device Device(quint32 id, const char* description) {
    D2xxScript::Device d;
    d.id = id;
    d.description = description;
    return d;
}

// A virtual adapter on COM `com` answering with product id `pid`; the held and silent flags stay
// at their defaults.
AdapterScenario Adapter(int com, quint16 pid) {
    AdapterScenario a;
    a.com = com;
    a.pid = pid;
    return a;
}

class InventoryTest : public DemoEngineTest {};

// --- FindTernlinkDevices -------------------------------------------------------------------

struct Listed {
    quint16 pid;
    // Zero-based position in the whole device list, so it keeps counting devices that were left
    // out of the collection.
    int deviceIndex;
    int comPort;
    bool obd;
};

// Four adapters, but 0x1234 is never listed, and 0x6001 only when generic devices are asked for;
// with it left out, the second record still reports device index 2 and COM3.
TEST_F(InventoryTest, FindListsAdaptersInDeviceOrderAndGenericDevicesOnlyWhenAsked) {
    ASSERT_TRUE(StartDemo(
        {Adapter(1, 0xDCBA), Adapter(2, 0x6001), Adapter(3, 0xDCB8), Adapter(4, 0x1234)}));
    struct Row {
        const char* name;
        bool includeGeneric;
        QList<Listed> listed;
    };
    const Row rows[] = {
        {"AdaptersOnly", false, {{0xDCBA, 0, 1, true}, {0xDCB8, 2, 3, false}}},
        {"WithGeneric", true, {{0xDCBA, 0, 1, true}, {0x6001, 1, 2, false}, {0xDCB8, 2, 3, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh collection per row, so the second row's records don't follow the first row's.
        colTernlink found;
        ASSERT_TRUE(found.FindTernlinkDevices(row.includeGeneric));
        ASSERT_EQ(found.Count(), row.listed.size());
        for (int i = 0; i < row.listed.size(); ++i) {
            const Listed& want = row.listed[i];
            // Records are numbered from 1.
            const clsTernlink* t = found.Item(i + 1);
            EXPECT_EQ(t->DeviceID(), UsbId(0x0403, want.pid)) << i;
            EXPECT_EQ(t->DeviceIndex(), want.deviceIndex) << i;
            EXPECT_EQ(t->ComPort(), want.comPort) << i;
            EXPECT_EQ(t->OBDDevice(), want.obd) << i;
            // Every listed product except the generic 0x6001 counts as an adapter.
            EXPECT_EQ(t->TernlinkDevice(), want.pid != 0x6001) << i;
            EXPECT_EQ(t->Description(), Padded("Ternlink N2 Adapter")) << i;
        }
    }
}

// --- CheckNumberOfTernlinkDevices ----------------------------------------------------------

struct CountCase {
    const char* name;
    QList<AdapterScenario> adapters;
    // What the check returns, the usable adapters; this can fall below `count`, as in
    // GenericSilent, where one record is kept but 0 is returned.
    int result;
    int count;
    // The first record, when there is one.
    const char* description;
    int comPort;
    bool obd;
    int versionAttempts;  // unlocks the adapter on COM1 received
};
// Gives each case's name to gtest's output instead of a byte dump of the struct.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

// In these cases a held adapter is listed as "Device is already Opened" with COM port -1.
AdapterScenario Held(AdapterScenario a) {
    a.held = true;
    return a;
}
AdapterScenario Silent(AdapterScenario a) {
    a.silent = true;
    return a;
}

class CountTest : public InventoryTest, public ::testing::WithParamInterface<CountCase> {};

// The check may query a generic device for its version; the answer decides whether the device is
// usable and whether it is marked OBD.
TEST_P(CountTest, CountsUsableAdaptersAndAsksAGenericDeviceForItsVersion) {
    const CountCase& c = GetParam();
    ASSERT_TRUE(StartDemo(c.adapters));

    EXPECT_EQ(engine_->CheckNumberOfTernlinkDevices(), c.result);
    const colTernlink& adapters = engine_->Adapters();
    ASSERT_EQ(adapters.Count(), c.count);
    if (c.count > 0) {
        const clsTernlink* first = adapters.Item(1);
        EXPECT_EQ(first->Description(), Padded(c.description));
        EXPECT_EQ(first->ComPort(), c.comPort);
        EXPECT_EQ(first->OBDDevice(), c.obd);
        // The version query sent to COM1: once for an answering device, 3 tries for a silent one,
        // none when no port is known.
        EXPECT_EQ(demo_->Adapters().AdapterOnCom(1)->Protocol().Commands().count("#KBDHOB\r"),
                  c.versionAttempts);
    }
    // An adapter check shows nothing by itself: no box, no configuration dialog.
    EXPECT_TRUE(prompter_.messages.isEmpty()) << prompter_.Texts().join("|").toStdString();
    EXPECT_EQ(prompter_.dialogOpenings, 0);
    // The check leaves the serial port closed behind it.
    EXPECT_FALSE(engine_->Serial().ComPortOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CountTest,
    ::testing::Values(
        CountCase{"NoDevice", {}, 0, 0, "", 0, false, 0},
        CountCase{"AdapterHeldElsewhereCounts",
                  {Held(Adapter(1, 0xDCB8))},
                  1,
                  1,
                  "Device is already Opened",
                  -1,
                  false,
                  0},
        CountCase{
            "GenericThatAnswers", {Adapter(1, 0x6001)}, 1, 1, "Ternlink N2 Adapter", 1, true, 1},
        CountCase{"GenericSilent",
                  {Silent(Adapter(1, 0x6001))},
                  0,
                  1,
                  "Ternlink N2 Adapter",
                  1,
                  false,
                  3},
        // No port to ask: no query, no invalid-port box and dialog.
        CountCase{"GenericHeldElsewhereIsNotAsked",
                  {Held(Adapter(1, 0x6001))},
                  0,
                  1,
                  "Device is already Opened",
                  -1,
                  false,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// With this library version in the script, the generic device's record gets COM port -2, so it is
// never queried, counts as 0 and raises no box or dialog.
TEST_F(InventoryTest, GenericDeviceWithAnUnreportedPortIsNotAskedUnderAnOldLibrary) {
    D2xxScript script;
    script.libraryVersion = 0x30114;
    script.devices = {Device(0x04036001, "FT232R USB UART")};
    ScopedD2xxProvider provider(&script);

    EXPECT_EQ(engine_->CheckNumberOfTernlinkDevices(), 0);
    ASSERT_EQ(engine_->Adapters().Count(), 1);
    EXPECT_EQ(engine_->Adapters().Item(1)->ComPort(), -2);
    EXPECT_TRUE(prompter_.messages.isEmpty()) << prompter_.Texts().join("|").toStdString();
    EXPECT_EQ(prompter_.dialogOpenings, 0);
}

// --- Ports at a fixture root ---------------------------------------------------------------

// The port layer's own log, for which ports a search opened and closed.
class SerialLog {
  public:
    // A single live log at a time: the handler is a plain function and finds its log through the
    // static pointer. While it exists, `Handle` prints nothing and passes nothing on to the
    // previous handler.
    SerialLog() {
        instance_ = this;
        Category().setEnabled(QtDebugMsg, true);
        previous_ = qInstallMessageHandler(&SerialLog::Handle);
    }
    // Undoes the constructor's steps in reverse order, so later messages go to the handler that
    // was there before.
    ~SerialLog() {
        qInstallMessageHandler(previous_);
        Category().setEnabled(QtDebugMsg, false);
        instance_ = nullptr;
    }
    // Applies the pattern to each captured line in log order and keeps capture group 1 as a
    // number; for example "COM5 open on …" yields 5, and lines that don't match are skipped.
    QList<int> Ports(const QString& pattern) const {
        QList<int> out;
        const QRegularExpression re(pattern);
        for (const QString& line : lines_)
            if (const auto m = re.match(line); m.hasMatch()) out << m.captured(1).toInt();
        return out;
    }
    QList<int> Opened() const { return Ports(QStringLiteral("^COM(\\d+) open on ")); }
    // Closing is logged as "COM 5", with a space, unlike the opening line.
    QList<int> Closed() const { return Ports(QStringLiteral("^COM (\\d+) closed")); }

  private:
    // The category is exposed as const, but enabling debug output needs a mutable one.
    static QLoggingCategory& Category() { return const_cast<QLoggingCategory&>(lcSerial()); }
    static void Handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
        // Keeps only the port layer's messages; all others are dropped.
        if (instance_ && context.category && qstrcmp(context.category, "ternlink.serial") == 0)
            instance_->lines_ << text;
    }
    static inline SerialLog* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// A scripted device list whose devices hold a tty while they are open, as a real adapter holds
// its own COM port.
class HoldingScript : public D2xxScript {
  public:
    QMap<int, QString> holds;  // device number -> tty it holds while open

    // Once the base open succeeds, a device listed in `holds` locks its tty, keyed by the new
    // handle, so the port is busy exactly while the device is open.
    quint32 FT_Open(int deviceNumber, quintptr& handle) override {
        const quint32 status = D2xxScript::FT_Open(deviceNumber, handle);
        if (status == FT_OK && holds.contains(deviceNumber)) {
            auto tty = std::make_unique<LockedTty>();
            EXPECT_TRUE(tty->Open(holds.value(deviceNumber))) << tty->Reason().toStdString();
            held_[handle] = std::move(tty);
        }
        return status;
    }
    // Releases the tty before the base close; a handle that holds nothing erases nothing.
    quint32 FT_Close(quintptr handle) override {
        held_.erase(handle);
        return D2xxScript::FT_Close(handle);
    }

  private:
    std::map<quintptr, std::unique_ptr<LockedTty>> held_;
};

class PortsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_ = std::make_unique<DiagEngine>(view_, prompter_);
        engine_->Serial().SetResponseWaitTime(100);
    }
    void TearDown() override { engine_.reset(); }
    // COM n lives at ttyUSB(n-1) under the fixture root; for example COM1 is /dev/ttyUSB0.
    QString Com(int n) const { return root_.Root() + QStringLiteral("/dev/ttyUSB%1").arg(n - 1); }
    // Makes COM n's path a link to the pseudo-terminal's slave end.
    bool Place(int n, PtyFarSide& far) { return root_.LinkCom(n, far.SlavePath()); }

    DeviceRootFixture root_;  // also the data folder
    MemoryResultsView view_;
    RecordingPrompter prompter_;
    std::unique_ptr<DiagEngine> engine_;
};

TEST_F(PortsTest, OldLibraryFindsTheAdapterPortByOpeningItsDevice) {
    PtyFarSide com1, com3, com5;
    ASSERT_TRUE(Place(1, com1) && Place(3, com3) && Place(5, com5));
    // Registers COM1, COM3 and COM5 in the global port list, which the adapter search below works
    // from.
    engine_->ScanPortsAtStartUp();
    ASSERT_EQ(GlobalPortList().Ports(), (QList<int>{1, 3, 5}));

    struct Row {
        const char* name;
        QList<D2xxScript::Device> devices;
        QMap<int, int> holds;  // device number -> COM it holds while open
        int adapterIndex;
    };
    const D2xxScript::Device adapter = Device(0x0403DCBA, "Ternlink N2 Adapter");
    const D2xxScript::Device generic = Device(0x04036001, "FT232R USB UART");
    const Row rows[] = {
        {"OnlyTheAdapter", {adapter}, {{0, 5}}, 0},
        // The generic device is left out of the collection, so the adapter is the first record
        // but the second device; opening the first device would find the generic one's port.
        {"BehindAGenericDevice", {generic, adapter}, {{0, 3}, {1, 5}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HoldingScript script;
        script.libraryVersion = 0x30114;
        script.devices = row.devices;
        // Turns each COM number into its tty path under the root.
        for (auto it = row.holds.cbegin(); it != row.holds.cend(); ++it)
            script.holds.insert(it.key(), Com(it.value()));
        ScopedD2xxProvider provider(&script);

        SerialLog log;
        // The search compares the free ports before and while the adapter's device is open; the
        // port that turns busy (COM5) is the adapter's.
        EXPECT_EQ(engine_->CheckNumberOfTernlinkDevices(), 1);
        ASSERT_EQ(engine_->Adapters().Count(), 1);
        const clsTernlink* t = engine_->Adapters().Item(1);
        EXPECT_EQ(t->DeviceIndex(), row.adapterIndex);
        EXPECT_EQ(t->ComPort(), 5);
        // Each free port is probed before and while the device is open; COM5 is busy the second
        // time, so it is opened once.
        EXPECT_EQ(log.Opened(), (QList<int>{1, 1, 3, 3, 5}));
        EXPECT_EQ(log.Closed(), (QList<int>{1, 1, 3, 3, 5}));
        // Every device the search opened has been closed again.
        EXPECT_TRUE(script.openHandles.isEmpty());
    }
    EXPECT_TRUE(prompter_.messages.isEmpty());
}

TEST_F(PortsTest, ScanListsPortsThatExistFreeOrHeldUnderTheirNumbers) {
    PtyFarSide com1, com3;
    ASSERT_TRUE(Place(1, com1) && Place(3, com3));
    // COM3 is kept busy for the whole test, so the scan has to list a port it cannot use.
    PortHolder holder(Com(3));
    ASSERT_TRUE(holder.Holding());
    struct Row {
        const char* name;
        qint16 first, last;
    };
    // A number below 1 is no port; it must not be reported under the previous port's name.
    const Row rows[] = {{"OneToThree", 1, 3}, {"FromZero", 0, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScanComPorts(engine_->Comm(), row.first, row.last);
        // Ports are keyed by their number as decimal text.
        EXPECT_EQ(GlobalPortList().Keys(), (QStringList{"1", "3"}));
        EXPECT_EQ(GlobalPortList().Ports(), (QList<int>{1, 3}));
        EXPECT_EQ(GlobalPortList().Item(QStringLiteral("3"))->Port(), 3);
        EXPECT_FALSE(engine_->Comm().PortOpen());
    }
    // Only the held port counts as in use; a free port and a missing one (COM2) do not.
    EXPECT_TRUE(PortInUse(engine_->Comm(), 3));
    EXPECT_FALSE(PortInUse(engine_->Comm(), 1));
    EXPECT_FALSE(PortInUse(engine_->Comm(), 2));
}

}  // namespace
}  // namespace tl::test
