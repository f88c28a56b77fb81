/*
 * Turns the "Config.ini" keys into a ConfigValues and the branding file into a window title.
 * LoadConfig takes one snapshot of the file, reads every key from it, clamps the numbers with
 * ClampConfig and records any read problem as a notice. The trend interval is stored as text:
 * ParseLeadingDouble reads it and FormatDaqInterval writes it.
 */
#include "Config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::string SensorIdKey(int index) {
    return "ID" + std::to_string(index + 1);
}

std::string PortKey(int n) {
    return "COM" + std::to_string(n);
}

double ParseLeadingDouble(const std::string& text) {
    return std::atof(text.c_str());
}

void ClampConfig(ConfigValues& cfg) {
    // A missing key reads as 0, so an absent OVERTIME ends at 50 ms; 400 ends at 300.
    if (cfg.busTimeout < 50) {
        cfg.busTimeout = 50;
    } else if (cfg.busTimeout > 300) {
        cfg.busTimeout = 300;
    }
    // Only a lower bound here: 0 or 200 becomes 500, while 5000 stays.
    if (cfg.pollInterval < 500) {
        cfg.pollInterval = 500;
    }
    // Written so that NaN from the text also ends at the lower bound.
    cfg.keepDays = std::max(cfg.keepDays, 0);
    cfg.keepSummaryDays = std::max(cfg.keepSummaryDays, 0);
    // Worked example: "0.1" becomes 0.3, "5000" becomes 1800 and "2.5" stays.
    if (!(cfg.daqInterval >= 0.3f)) {
        cfg.daqInterval = 0.3f;
    } else if (cfg.daqInterval > 1800.0f) {
        cfg.daqInterval = 1800.0f;
    }
}

ConfigValues LoadConfig(const CIniFile& file) {
    const IniSnapshot ini = file.Load();
    ConfigValues cfg;
    cfg.baud = ini.ReadInt(ini::kComm, ini::kBaud);
    cfg.port = ini.ReadInt(ini::kComm, ini::kPort);
    cfg.parity = ini.ReadInt(ini::kComm, ini::kParity);
    cfg.rs485 = ini.ReadInt(ini::kComm, ini::kRs485) != 0;
    cfg.pollInterval = ini.ReadInt(ini::kMb, ini::kInterval);
    cfg.busTimeout = ini.ReadInt(ini::kMb, ini::kOvertime);
    // Read as text, not as an integer, so fractions such as "2.5s" give 2.5; the default "0.3"
    // applies only when the key is absent.
    cfg.daqInterval =
        static_cast<float>(ParseLeadingDouble(ini.ReadString(ini::kDaq, ini::kInterval, "0.3")));
    cfg.keepDays = ini.ReadInt(ini::kDaq, ini::kKeepDays);
    cfg.keepSummaryDays = ini.ReadInt(ini::kDaq, ini::kKeepSummaryDays);
    for (int i = 0; i < 6; ++i) {
        // Keys ID1..ID6 fill ids[0..5]; a missing or non-numeric ID reads as 0.
        cfg.ids[static_cast<std::size_t>(i)] = ini.ReadInt(ini::kSensor, SensorIdKey(i));
    }
    ClampConfig(cfg);
    // The snapshot's problem is empty when the file was read or is simply absent, and AddNotice
    // ignores empty text.
    AddNotice(cfg.notices, ini.Problem());
    return cfg;
}

std::string FormatDaqInterval(double seconds) {
    char buf[64];
    // Example: 12.34 is stored as "12.3".
    std::snprintf(buf, sizeof buf, "%1.1f", seconds);
    return buf;
}

std::string LoadTitle(const CIniFile& info, SettingsNotices& notices) {
    const IniSnapshot ini = info.Load();
    AddNotice(notices, ini.Problem());
    return ini.ReadString(ini::kTitle, ini::kName, kDefaultTitle);
}
