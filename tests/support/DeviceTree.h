// A stand-in for /dev and /sys in a temporary directory, for KORVANE_DEV_ROOT: on-board UARTs
// with the port type their driver reports, and USB adapters laid out as the kernel and udev lay
// them out (a /dev/serial/by-id link to ../../ttyUSB<n>, sysfs with the USB device's product two
// levels above the port). Device nodes are links to whatever the test gives (a pty's link makes
// an adapter that opens), else to a plain file of their own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class DeviceTree {
  public:
    DeviceTree() {
        char tmpl[] = "/tmp/korvane-devices-XXXXXX";
        if (mkdtemp(tmpl)) {
            m_root = tmpl;
        }
    }
    ~DeviceTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    const std::string& Root() const { return m_root; }
    std::string ById(const std::string& name) const { return m_root + "/dev/serial/by-id/" + name; }
    std::string Dev(const std::string& node) const { return m_root + "/dev/" + node; }

    // /dev/ttyS<k> (a link to `target`) whose driver reports port type `type` (0: nothing there).
    void AddUart(int k, int type, const std::string& target = "") {
        const std::string node = "ttyS" + std::to_string(k);
        Write(m_root + "/sys/class/tty/" + node + "/type", std::to_string(type));
        Link(target, Dev(node));
    }

    // /dev/<node> (a link to `target`) with `product` in sysfs, and /dev/serial/by-id/<byId>
    // pointing at it unless `byId` is "".
    void AddAdapter(const std::string& node, const std::string& product, const std::string& target = "",
                    const std::string& byId = "") {
        const std::string usb = "usb1/1-" + std::to_string(++m_usbDevices);
        const std::string port = usb + "/" + usb.substr(5) + ":1.0/" + node;
        Write(m_root + "/sys/devices/" + usb + "/product", product + "\n");
        std::filesystem::create_directories(m_root + "/sys/devices/" + port);
        std::filesystem::create_directories(m_root + "/sys/class/tty/" + node);
        Link("../../../devices/" + port, m_root + "/sys/class/tty/" + node + "/device");
        Link(target, Dev(node));
        if (!byId.empty()) {
            Link("../../" + node, ById(byId));
        }
    }

    // Everything unplugged: the tree is empty again.
    void Clear() {
        std::filesystem::remove_all(m_root + "/dev");
        std::filesystem::remove_all(m_root + "/sys");
        m_usbDevices = 0;
    }

  private:
    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    void Link(const std::string& target, const std::string& at) {
        std::string to = target;
        if (to.empty()) {
            to = m_root + "/nodes/" + std::filesystem::path(at).filename().string();
            Write(to, "");
        }
        std::filesystem::create_directories(std::filesystem::path(at).parent_path());
        std::filesystem::remove(at);
        std::filesystem::create_symlink(to, at);
    }

    std::string m_root;
    int m_usbDevices = 0;
};
