#include "PortMap.h"

#include "Config.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names in a directory, sorted; none when it cannot be read.
std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The first line of a small sysfs file, without its line end; "" when there is none.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool IsAdapterNode(const std::string& node) {
    return StartsWith(node, "ttyUSB") || StartsWith(node, "ttyACM");
}

// The USB device's product name: "product" of the tty's device or of one of its parents (the
// interface, then the USB device), staying inside the sysfs tree.
std::string ProductOf(const std::string& sysRoot, const std::string& node) {
    const std::string top = Canonical(sysRoot);
    std::string dir = Canonical(sysRoot + "/class/tty/" + node + "/device");
    for (int level = 0; level < 4 && !top.empty() && StartsWith(dir, top + "/"); ++level) {
        const std::string product = FirstLine(dir + "/product");
        if (!product.empty()) {
            return product;
        }
        dir.erase(dir.rfind('/'));
    }
    return {};
}

// A port type other than 0 (no UART) from the driver: the 8250 driver lists every possible
// ttyS<k>, most of them with nothing behind.
bool UartIsReal(const std::string& sysTty, const std::string& node) {
    return std::atoi(FirstLine(sysTty + "/" + node + "/type").c_str()) != 0;
}

} // namespace

std::vector<SerialDevice> DiscoverSerialDevices(const std::string& rootDir) {
    std::string root = rootDir;
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    const std::string dev = root + "/dev";
    const std::string sys = root + "/sys";
    const std::string sysTty = sys + "/class/tty";
    std::vector<SerialDevice> uarts;
    std::vector<SerialDevice> adapters;
    std::set<std::string> named; // nodes that have a by-id name
    for (const std::string& name : DirNames(dev + "/serial/by-id")) {
        const std::string path = dev + "/serial/by-id/" + name;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        const std::string node = FileName(std::string(target, static_cast<std::size_t>(n)));
        named.insert(node);
        adapters.push_back(SerialDevice{path, node, ProductOf(sys, node), -1});
    }
    for (const std::string& node : DirNames(sysTty)) {
        if (IsAdapterNode(node) && !named.count(node)) {
            adapters.push_back(SerialDevice{dev + "/" + node, node, ProductOf(sys, node), -1});
        } else if (StartsWith(node, "ttyS") && node.size() > 4 &&
                   node.find_first_not_of("0123456789", 4) == std::string::npos && UartIsReal(sysTty, node)) {
            uarts.push_back(SerialDevice{dev + "/" + node, node, {}, std::atoi(node.c_str() + 4)});
        }
    }
    std::sort(uarts.begin(), uarts.end(), [](const auto& a, const auto& b) { return a.uart < b.uart; });
    std::sort(adapters.begin(), adapters.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    uarts.insert(uarts.end(), adapters.begin(), adapters.end());
    return uarts;
}

std::string PortTable::ItemText(int n) const {
    const PortSlot& s = Slot(n);
    const std::string name = "COM" + std::to_string(n);
    if (s.source == PortSource::None) {
        return name + " (无设备)";
    }
    if (!s.present) {
        return name + " (未连接: " + FileName(s.device) + ")";
    }
    return name + " (" + s.node + (s.product.empty() ? "" : ": " + s.product) + ")";
}

PortTable AssignPorts(const std::array<std::string, kPortCount>& env,
                      const std::array<std::string, kPortCount>& saved,
                      const std::vector<SerialDevice>& devices) {
    PortTable table;
    // The device each mapped number names, as the file system resolves it: a by-id name and
    // the ttyUSB name it points to are one device.
    std::array<std::string, kPortCount> canonical;
    for (std::size_t i = 0; i < table.ports.size(); ++i) {
        PortSlot& slot = table.ports[i];
        if (!env[i].empty()) {
            slot.source = PortSource::Environment;
            slot.device = env[i];
        } else if (!saved[i].empty()) {
            slot.source = PortSource::Saved;
            slot.device = saved[i];
        } else {
            continue;
        }
        canonical[i] = Canonical(slot.device);
        slot.present = !canonical[i].empty();
        slot.node = FileName(slot.device);
    }
    const auto freeNumber = [&](std::size_t i) { return table.ports[i].source == PortSource::None; };
    std::vector<const SerialDevice*> unnumbered;
    for (const SerialDevice& d : devices) {
        const std::string real = Canonical(d.path);
        bool mapped = false;
        for (std::size_t i = 0; i < table.ports.size(); ++i) {
            PortSlot& slot = table.ports[i];
            if (slot.source != PortSource::None &&
                (slot.device == d.path || (!real.empty() && canonical[i] == real))) {
                slot.node = d.node;
                slot.product = d.product;
                mapped = true;
            }
        }
        if (mapped) {
            continue;
        }
        const auto uartSlot = static_cast<std::size_t>(d.uart);
        if (d.uart >= 0 && uartSlot < table.ports.size() && freeNumber(uartSlot)) {
            table.ports[uartSlot] = PortSlot{PortSource::Uart, d.path, true, d.node, d.product};
        } else {
            unnumbered.push_back(&d);
        }
    }
    // After every UART has its number: adapters take what is left, lowest first.
    for (const SerialDevice* d : unnumbered) {
        std::size_t i = 0;
        while (i < table.ports.size() && !freeNumber(i)) {
            ++i;
        }
        if (i == table.ports.size()) {
            break; // more devices than numbers: the rest are not listed
        }
        if (d->uart >= 0) {
            // A UART whose own number is set to another device: a free number for now, never
            // kept, so it has its own again once that setting (often a passing $LINKPORT_COM<n>) goes.
            table.ports[i] = PortSlot{PortSource::Uart, d->path, true, d->node, d->product};
            continue;
        }
        table.ports[i] = PortSlot{PortSource::FirstSight, d->path, true, d->node, d->product};
        if (d->path.find_first_of("\r\n") != std::string::npos) {
            // It would add lines of its own to the file: a number for this run only.
            table.refused.push_back("串口设备名称含有换行符，不能记入 Config.ini，COM" +
                                    std::to_string(i + 1) + " 只在本次运行中对应它: " + d->path);
            continue;
        }
        table.added.push_back({ini::kPorts, PortKey(static_cast<int>(i) + 1), d->path});
    }
    return table;
}

PortTable LoadPortTable(const CIniFile& config, FileResult& saved) {
    const IniSnapshot ini = config.Load();
    std::array<std::string, kPortCount> env;
    std::array<std::string, kPortCount> kept;
    for (int n = 1; n <= kPortCount; ++n) {
        const char* value = std::getenv(("LINKPORT_COM" + std::to_string(n)).c_str());
        env[static_cast<std::size_t>(n - 1)] = value ? value : "";
        kept[static_cast<std::size_t>(n - 1)] = ini.ReadWholeString(ini::kPorts, PortKey(n), "");
    }
    const char* root = std::getenv("KORVANE_DEV_ROOT");
    PortTable table = AssignPorts(env, kept, DiscoverSerialDevices(root && *root ? root : "/"));
    SettingsNotices refused;
    AddNotice(refused, ini.Problem());
    AddNotices(refused, table.refused);
    table.refused = std::move(refused);
    saved = table.added.empty() ? FileResult{} : config.WriteEntries(table.added);
    return table;
}

PortTarget PortTargetOf(const PortTable& table, int n, bool rs485) {
    return PortTarget{n, n >= 1 && n <= kPortCount ? table.Slot(n).device : std::string(), rs485};
}

PortOpenResult NoPortDevice(int n) {
    return PortOpenResult{false, "COM" + std::to_string(n) + ": " + kNoDeviceText};
}

std::string PortOpenFailureText(const PortOpenResult& result) {
    std::string text = "串口打开失败，请检查端口是否正确!\n" + result.reason;
    if (result.denied) {
        text += "\n请将当前用户加入 dialout 组(sudo adduser $USER dialout)后重新登录";
    }
    return text;
}

std::string LineLostText(const std::string& device, const std::string& reason) {
    return "串口连接已断开: " + device + " " + reason;
}

std::string LineBackText(const std::string& device) {
    return "串口已重新连接: " + device;
}
