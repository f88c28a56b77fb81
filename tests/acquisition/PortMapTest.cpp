// Port numbers from a device tree standing in for /dev and /sys: what each number opens and
// what the lists show, and numbers that stay with an adapter whatever its ttyUSB name.
#include "PortMap.h"
#include "Config.h"
#include "DeviceTree.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr const char* kFtdi = "usb-FTDI_FT232R_USB_UART_A10K5XYZ-if00-port0";
constexpr const char* kCh340 = "usb-1a86_USB_Serial-if00-port0";
constexpr const char* kGone = "usb-Prolific_USB-Serial_Controller-if00-port0";

struct SlotCase {
    int n;
    const char* text;
    std::string device; // "" for none; "@x" is x under the tree's root
    PortSource source;
};

TEST(PortMap, NumbersFromEnvironmentKeptEntriesUartsAndFirstSight) {
    DeviceTree tree;
    tree.AddUart(0, 4); // a 16550A: COM1
    tree.AddUart(1, 0); // listed by the driver, nothing behind it
    tree.AddAdapter("ttyUSB0", "FT232R USB UART", "", kFtdi);
    tree.AddAdapter("ttyUSB1", "USB Serial", "", kCh340);
    tree.AddAdapter("ttyACM0", "RS485 Bridge"); // no by-id name
    std::array<std::string, kPortCount> env;
    std::array<std::string, kPortCount> saved;
    saved[2] = tree.ById(kGone);  // COM3 kept for an adapter that is not plugged in
    env[4] = "/nonexistent/ttyX"; // COM5 set by hand, nothing there
    env[6] = tree.Dev("ttyUSB0"); // COM7 set by hand to the FTDI adapter's kernel name
    saved[6] = tree.ById(kCh340); // ...which overrides what was kept for COM7

    const PortTable table = AssignPorts(env, saved, DiscoverSerialDevices(tree.Root()));

    const SlotCase cases[] = {
        {1, "COM1 (ttyS0)", "@/dev/ttyS0", PortSource::Uart},
        {2, "COM2 (ttyUSB1: USB Serial)", "@/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
         PortSource::FirstSight},
        {3, "COM3 (未连接: usb-Prolific_USB-Serial_Controller-if00-port0)",
         "@/dev/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0", PortSource::Saved},
        {4, "COM4 (ttyACM0: RS485 Bridge)", "@/dev/ttyACM0", PortSource::FirstSight},
        {5, "COM5 (未连接: ttyX)", "/nonexistent/ttyX", PortSource::Environment},
        {6, "COM6 (无设备)", "", PortSource::None},
        // One device, two names: the FTDI adapter is not given a number of its own.
        {7, "COM7 (ttyUSB0: FT232R USB UART)", "@/dev/ttyUSB0", PortSource::Environment},
        {8, "COM8 (无设备)", "", PortSource::None},
        {20, "COM20 (无设备)", "", PortSource::None},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string device = c.device.rfind('@', 0) == 0 ? tree.Root() + c.device.substr(1) : c.device;
        EXPECT_EQ(table.ItemText(c.n), c.text);
        EXPECT_EQ(table.Slot(c.n).device, device);
        EXPECT_EQ(table.Slot(c.n).source, c.source);
        EXPECT_EQ(PortTargetOf(table, c.n, false).device, device);
    }
    ASSERT_EQ(table.added.size(), 2u);
    EXPECT_EQ(table.added[0].section, "PORTS");
    EXPECT_EQ(table.added[0].key, "COM2");
    EXPECT_EQ(table.added[1].key, "COM4");
    EXPECT_EQ(table.added[1].value, tree.Dev("ttyACM0"));
}

// A UART whose number is set by hand to another device moves aside for this run only: nothing
// is kept that would hold it away from its own number later.
TEST(PortMap, UartDisplacedByASettingIsNotKept) {
    DeviceTree tree;
    tree.AddUart(0, 4);
    tree.AddAdapter("ttyUSB0", "FT232R USB UART", "", kFtdi);
    std::array<std::string, kPortCount> env;
    env[0] = "/tmp/ttySIM";
    const PortTable table = AssignPorts(env, {}, DiscoverSerialDevices(tree.Root()));
    EXPECT_EQ(table.ItemText(2), "COM2 (ttyS0)");
    EXPECT_EQ(table.Slot(2).source, PortSource::Uart);
    EXPECT_EQ(table.ItemText(3), "COM3 (ttyUSB0: FT232R USB UART)");
    ASSERT_EQ(table.added.size(), 1u);
    EXPECT_EQ(table.added[0].key, "COM3");
}

class PortTableFile : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KORVANE_DEV_ROOT", tree.Root().c_str(), 1);
        m_config.SetPath(tree.Root() + "/Config.ini");
    }
    void TearDown() override { unsetenv("KORVANE_DEV_ROOT"); }

    PortTable Load() {
        FileResult saved;
        PortTable table = LoadPortTable(m_config, saved);
        EXPECT_TRUE(saved.ok) << saved.reason;
        return table;
    }

    DeviceTree tree;
    CIniFile m_config;
};

// The adapters come back under each other's ttyUSB names, one is then pulled out and a new one
// plugged in: every adapter keeps its number, and the new one does not take the absent one's.
TEST_F(PortTableFile, NumbersStayWithTheAdapterAcrossReplugs) {
    tree.AddAdapter("ttyUSB0", "FT232R USB UART", "", kFtdi);
    tree.AddAdapter("ttyUSB1", "USB Serial", "", kCh340);
    const PortTable first = Load();
    EXPECT_EQ(first.ItemText(1), "COM1 (ttyUSB1: USB Serial)");
    EXPECT_EQ(first.ItemText(2), "COM2 (ttyUSB0: FT232R USB UART)");
    EXPECT_EQ(m_config.ReadString("PORTS", "COM1", ""), tree.ById(kCh340));
    EXPECT_EQ(m_config.ReadString("PORTS", "COM2", ""), tree.ById(kFtdi));

    tree.Clear();
    tree.AddAdapter("ttyUSB0", "USB Serial", "", kCh340);
    tree.AddAdapter("ttyUSB1", "FT232R USB UART", "", kFtdi);
    const PortTable swapped = Load();
    EXPECT_EQ(swapped.ItemText(1), "COM1 (ttyUSB0: USB Serial)");
    EXPECT_EQ(swapped.ItemText(2), "COM2 (ttyUSB1: FT232R USB UART)");
    EXPECT_EQ(swapped.Slot(2).device, tree.ById(kFtdi));
    EXPECT_TRUE(swapped.added.empty());

    tree.Clear();
    tree.AddAdapter("ttyUSB0", "USB Serial", "", kCh340);
    tree.AddAdapter("ttyUSB1", "USB-RS485 Cable", "", kGone);
    const PortTable later = Load();
    EXPECT_EQ(later.ItemText(2), std::string("COM2 (未连接: ") + kFtdi + ")");
    EXPECT_EQ(later.ItemText(3), "COM3 (ttyUSB1: USB-RS485 Cable)");
    EXPECT_EQ(m_config.ReadString("PORTS", "COM3", ""), tree.ById(kGone));
}

TEST_F(PortTableFile, NumberWithoutADeviceOpensNothing) {
    const PortTable table = Load();
    EXPECT_EQ(table.ItemText(1), "COM1 (无设备)");
    EXPECT_EQ(PortTargetOf(table, 1, true).device, "");
    EXPECT_EQ(PortOpenFailureText(NoPortDevice(1)),
              "串口打开失败，请检查端口是否正确!\nCOM1: 该端口没有对应的串口设备");
    EXPECT_TRUE(table.added.empty());
    EXPECT_EQ(m_config.ReadString("PORTS", "COM1", "none"), "none"); // nothing written
}

// What [PORTS] keeps reads back whole, start after start: an adapter keeps its number however
// long its name (cut at 259 bytes, it took a new number at every start); a name with a line end
// is not written (it would add keys of its own), is said, and has its number for the run.
struct KeptNameCase {
    const char* name;
    std::string byId;
    bool kept;
};

class KeptNames : public PortTableFile, public ::testing::WithParamInterface<KeptNameCase> {};

TEST_P(KeptNames, KeepTheirNumberStartAfterStart) {
    tree.AddAdapter("ttyUSB0", "USB Serial", "", GetParam().byId);
    for (int start = 1; start <= 4; ++start) {
        SCOPED_TRACE(start);
        const PortTable table = Load();
        EXPECT_EQ(table.Slot(1).device, tree.ById(GetParam().byId));
        EXPECT_EQ(table.ItemText(2), "COM2 (无设备)");
        EXPECT_EQ(table.added.size(), GetParam().kept && start == 1 ? 1u : 0u);
        if (GetParam().kept) {
            EXPECT_TRUE(table.refused.empty());
        } else {
            EXPECT_EQ(table.refused, SettingsNotices{"串口设备名称含有换行符，不能记入 Config.ini，COM1 "
                                                     "只在本次运行中对应它: " +
                                                     tree.ById(GetParam().byId)});
        }
    }
    const IniSnapshot file = m_config.Load();
    EXPECT_EQ(file.ReadWholeString("PORTS", "COM1", "-"), GetParam().kept ? tree.ById(GetParam().byId) : "-");
    EXPECT_EQ(file.ReadInt("COMM", "PORT"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptNames,
    ::testing::Values(KeptNameCase{"Short", kFtdi, true},
                      KeptNameCase{"Long", "usb-" + std::string(230, 'L') + "-if00-port0", true},
                      KeptNameCase{"LineEnd", "usb-x\n[COMM]\nPORT=9\nCOM5=-if00-port0", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
