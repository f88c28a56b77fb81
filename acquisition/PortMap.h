// Which device each of COM1..COM20 opens, and how the port lists show it.
//
// A number maps to a device by, in order: $LINKPORT_COM<n>; the entry COM<n> of "Config.ini"
// [PORTS]; else a number given on first sight: an on-board UART /dev/ttyS<k> whose driver reports
// a port type keeps COM<k+1>, and each USB or ACM adapter, under its /dev/serial/by-id name (its
// kernel name when it has none), takes the lowest free number, which goes to [PORTS] so that it
// keeps it when it comes back, on whatever USB socket and under whatever ttyUSB name.
#pragma once

#include "BusTransport.h"
#include "IniFile.h"

#include <array>
#include <string>
#include <vector>

inline constexpr int kPortCount = 20;
inline constexpr const char* kNoDeviceText = "该端口没有对应的串口设备";

// One serial device present on the machine.
struct SerialDevice {
    std::string path;    // what is opened and kept: its /dev/serial/by-id name, else /dev/<node>
    std::string node;    // the kernel's name, e.g. "ttyUSB0"
    std::string product; // the USB product name, "" when there is none
    int uart = -1;       // k of an on-board UART /dev/ttyS<k>, else -1
};

// The devices under `root`, which stands in for "/" in /dev/serial/by-id, /dev and
// /sys/class/tty: on-board UARTs with a port type, then adapters in the order of their paths.
std::vector<SerialDevice> DiscoverSerialDevices(const std::string& root);

enum class PortSource { None, Environment, Saved, Uart, FirstSight };

struct PortSlot {
    PortSource source = PortSource::None;
    std::string device;   // what the number opens; "" when it maps to nothing
    bool present = false; // the device is there now
    std::string node;     // its name in the list: the kernel's, else the file name of `device`
    std::string product;
};

struct PortTable {
    std::array<PortSlot, kPortCount> ports; // COM1 first
    std::vector<IniEntry> added;            // numbers given now, to keep in [PORTS]
    SettingsNotices refused;                // what could not be read or kept, in words for the user

    // n in 1..kPortCount.
    const PortSlot& Slot(int n) const { return ports[static_cast<std::size_t>(n - 1)]; }
    // "COM3 (ttyUSB0: FT232R USB UART)", "COM4 (未连接: usb-…)", "COM5 (无设备)".
    std::string ItemText(int n) const;
};

// The numbering from the values of $LINKPORT_COM<n> and [PORTS] COM<n> ("" when unset, COM1
// first) and the devices present. Looks at the file system only to tell whether a mapped device
// is there and whether two names are one device.
PortTable AssignPorts(const std::array<std::string, kPortCount>& env,
                      const std::array<std::string, kPortCount>& saved,
                      const std::vector<SerialDevice>& devices);

// The numbering as the program sees it now: the process environment, [PORTS] of `config` (each
// device path whole, however long) and the devices under $KORVANE_DEV_ROOT (else /). Numbers
// given now are written to [PORTS]; `saved` says whether that worked.
PortTable LoadPortTable(const CIniFile& config, FileResult& saved);

// What opening port n needs; its device is "" when the number maps to none.
PortTarget PortTargetOf(const PortTable& table, int n, bool rs485);
// The failed open of a number that maps to no device.
PortOpenResult NoPortDevice(int n);
// The open failure's prompt: what failed and where, and for a device the user may not open,
// how to get the right.
std::string PortOpenFailureText(const PortOpenResult& result);
// Said when an open line was lost: "串口连接已断开: <device> <reason>".
std::string LineLostText(const std::string& device, const std::string& reason);
// Said when it came back: "串口已重新连接: <device>".
std::string LineBackText(const std::string& device);
