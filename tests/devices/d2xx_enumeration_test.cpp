/*
 * Checks the Linux D2XX layer against a device tree built on disk by DeviceRootFixture: each test
 * points AppPaths at the fixture's root before using D2xxLinux and clears it afterwards, so later
 * tests see the default root. Parameterized rows build USB and plain ttys, then compare the device
 * count and each index's id, location, serial, description, handle and flags with the row's
 * expected list. Further tests cover driver presence and library version, opens with no device
 * node, refused handles, and how a location id is composed.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <functional>

#include "device_root_fixture.h"
#include "devices/d2xx_linux.h"
#include "settings/app_paths.h"

namespace {

using tl::D2xxLinux;

// What the detail call reports for one device.
struct Detail {
    quint32 id;
    quint32 locId;
    QByteArray serial;       // expected 16-byte buffer
    QByteArray description;  // expected 64-byte buffer
};

// Pads with NULs up to the fixed buffer size, e.g. Padded("A", 16) is "A" followed by 15 zero
// bytes.
QByteArray Padded(const QByteArray& text, int size) {
    return text + QByteArray(size - text.size(), '\0');
}

struct EnumerationCase {
    const char* name;
    std::function<void(DeviceRootFixture&)> build;
    // Order matters: index i of the detail call must match element i.
    std::vector<Detail> expected;  // in device-list order
};

// Rows print by their name in listings and failure messages, never as raw bytes.
void PrintTo(const EnumerationCase& row, std::ostream* os) {
    *os << row.name;
}

// Exactly fills the 64-byte description buffer, so the expected value carries no padding.
const QByteArray k64(64, 'D');

class Enumeration : public ::testing::TestWithParam<EnumerationCase> {
  protected:
    // Runs before each row's build, so the fixture's entries are what D2xxLinux reads.
    void SetUp() override { tl::AppPaths::SetDeviceRoot(fixture_.Root()); }
    void TearDown() override { tl::AppPaths::SetDeviceRoot(QString()); }
    DeviceRootFixture fixture_;
};

TEST_P(Enumeration, ListsUsbSerialDevicesInTtyNumberOrder) {
    GetParam().build(fixture_);
    D2xxLinux d2xx;
    // Starts at 99 so a call that leaves the count untouched fails the size check.
    quint32 n = 99;
    ASSERT_EQ(d2xx.FT_CreateDeviceInfoList(n), tl::FT_OK);
    ASSERT_EQ(n, GetParam().expected.size());
    for (quint32 i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const Detail& want = GetParam().expected[i];
        // Non-zero starting values for flags and handle prove the detail call overwrites them with
        // 0.
        quint32 flags = 9, type = 0, id = 0, locId = 0;
        QByteArray serial, description;
        quintptr handle = 7;
        ASSERT_EQ(
            d2xx.FT_GetDeviceInfoDetail(i, flags, type, id, locId, serial, description, handle),
            tl::FT_OK);
        EXPECT_EQ(id, want.id);
        EXPECT_EQ(locId, want.locId);
        EXPECT_EQ(serial, want.serial);
        EXPECT_EQ(description, want.description);
        EXPECT_EQ(handle, 0u);  // not open
        EXPECT_EQ(flags, 0u);
    }
    quint32 flags, type, id, locId;
    QByteArray serial, description;
    quintptr handle;
    // One past the last index must be refused.
    EXPECT_NE(d2xx.FT_GetDeviceInfoDetail(n, flags, type, id, locId, serial, description, handle),
              tl::FT_OK);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceRoots, Enumeration,
    ::testing::Values(
        EnumerationCase{
            "AdapterWithSerialAndDescription",
            [](DeviceRootFixture& f) { f.AddUsbTty("ttyUSB0", {}); },
            {{0x0403DCBA, 0x11, Padded("TL000001", 16), Padded("Ternlink N2 Adapter", 64)}}},
        EnumerationCase{
            "AdapterWithoutSerial",
            [](DeviceRootFixture& f) {
                // A missing serial comes back as 16 zero bytes, not as an error.
                f.AddUsbTty("ttyUSB0", {.pid = "dcb8", .serial = nullptr});
            },
            {{0x0403DCB8, 0x11, QByteArray(16, '\0'), Padded("Ternlink N2 Adapter", 64)}}},
        EnumerationCase{
            "NonUsbTtyIgnored",
            [](DeviceRootFixture& f) {
                f.AddPlainTty("ttyS0");
                f.AddUsbTty("ttyUSB0", {.pid = "6001", .product = "FT232R USB UART"});
            },
            {{0x04036001, 0x11, Padded("TL000001", 16), Padded("FT232R USB UART", 64)}}},
        EnumerationCase{"TwoAdaptersNumericOrder",
                        [](DeviceRootFixture& f) {
                            // Made in the other order, and ttyUSB10 sorts before ttyUSB2 as text.
                            f.AddUsbTty("ttyUSB10", {.serial = "B", .devpath = "2"});
                            // Listed first although made second: ordering is by tty number, and
                            // devpath 1 gives location 0x11 while devpath 2 gives 0x12.
                            f.AddUsbTty("ttyUSB2", {.pid = "dcb8", .serial = "A", .devpath = "1"});
                        },
                        {{0x0403DCB8, 0x11, Padded("A", 16), Padded("Ternlink N2 Adapter", 64)},
                         {0x0403DCBA, 0x12, Padded("B", 16), Padded("Ternlink N2 Adapter", 64)}}},
        EnumerationCase{"DescriptionOfExactly64Characters",
                        [](DeviceRootFixture& f) {
                            f.AddUsbTty("ttyUSB0", {.product = QString::fromLatin1(k64)});
                        },
                        {{0x0403DCBA, 0x11, Padded("TL000001", 16), k64}}},
        EnumerationCase{"LongSerialAndDescriptionCutToTheirBuffers",
                        [](DeviceRootFixture& f) {
                            // The 18-character serial keeps only its first 16 bytes and the
                            // 70-character product its first 64, with no terminator left.
                            f.AddUsbTty("ttyUSB0", {.serial = "0123456789ABCDEFGH",
                                                    .product = QString(70, 'x')});
                        },
                        {{0x0403DCBA, 0x11, "0123456789ABCDEF", QByteArray(64, 'x')}}},
        EnumerationCase{
            "KernelLayoutWithPortDeviceAndHubPath",
            [](DeviceRootFixture& f) {
                // Bus 2 with hub path 1.4 gives location 0x214.
                f.AddUsbTty("ttyUSB0", {.busnum = 2, .devpath = "1.4", .portDevice = true});
            },
            {{0x0403DCBA, 0x214, Padded("TL000001", 16), Padded("Ternlink N2 Adapter", 64)}}},
        EnumerationCase{
            "NothingAttached", [](DeviceRootFixture& f) { f.AddPlainTty("ttyS0"); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(D2xxLinux, PresentWhenTheFtdiDriverIsLoadedAndReportsANewEnoughLibrary) {
    DeviceRootFixture fixture;
    tl::AppPaths::SetDeviceRoot(fixture.Root());
    D2xxLinux d2xx;
    // No driver in the fixture yet, so the layer reports absent.
    EXPECT_FALSE(d2xx.Present());
    fixture.AddDriver();
    EXPECT_TRUE(d2xx.Present());
    quint32 version = 0;
    EXPECT_EQ(d2xx.FT_GetLibraryVersion(version), tl::FT_OK);
    EXPECT_GE(version, 0x30115u);
    tl::AppPaths::SetDeviceRoot(QString());
}

TEST(D2xxLinux, OpenWithoutDeviceNodeFailsAndUnknownHandlesAreRefused) {
    DeviceRootFixture fixture;
    fixture.AddUsbTty("ttyUSB0", {});  // sysfs entry, but no dev/ttyUSB0
    tl::AppPaths::SetDeviceRoot(fixture.Root());
    D2xxLinux d2xx;
    quintptr handle = 0;
    // Index 0 has no node, index 1 is past the list and -1 is negative; all three give
    // device-not-found.
    EXPECT_EQ(d2xx.FT_Open(0, handle), tl::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(d2xx.FT_Open(1, handle), tl::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(d2xx.FT_Open(-1, handle), tl::FT_DEVICE_NOT_FOUND);
    quint32 n = 0;
    qint32 com = 0;
    // No open ever succeeded, so handles 0 and 1 are unknown to every call.
    EXPECT_EQ(d2xx.FT_GetQueueStatus(0, n), tl::FT_INVALID_HANDLE);
    EXPECT_EQ(d2xx.FT_Purge(1, tl::FT_PURGE_RX), tl::FT_INVALID_HANDLE);
    EXPECT_EQ(d2xx.FT_GetComPortNumber(1, com), tl::FT_INVALID_HANDLE);
    EXPECT_EQ(d2xx.FT_Close(1), tl::FT_INVALID_HANDLE);
    tl::AppPaths::SetDeviceRoot(QString());
}

TEST(D2xxLinux, LocationIdIsBusThenOneDigitPerPort) {
    // The bus is the leading hex digit and each port in the path adds one hex digit: bus 3 with
    // "2.1.7" gives 0x3217, and an empty path leaves the bus alone.
    EXPECT_EQ(tl::LocationIdFor(1, "1"), 0x11u);
    EXPECT_EQ(tl::LocationIdFor(2, "1.4"), 0x214u);
    EXPECT_EQ(tl::LocationIdFor(3, "2.1.7"), 0x3217u);
    EXPECT_EQ(tl::LocationIdFor(1, ""), 0x1u);
}

}  // namespace
