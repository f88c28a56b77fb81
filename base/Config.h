// The settings of "Config.ini" and the branding title of "vela_Info.ini".
#pragma once

#include "IniFile.h"

#include <array>
#include <string>

// INI names, declared once.
namespace ini {
inline constexpr const char* kConfigFile = "Config.ini";
inline constexpr const char* kInfoFile = "vela_Info.ini";
inline constexpr const char* kComm = "COMM";
inline constexpr const char* kPort = "PORT";
inline constexpr const char* kBaud = "BAUD";
inline constexpr const char* kParity = "PARITY";
inline constexpr const char* kRs485 = "RS485";
inline constexpr const char* kPorts = "PORTS"; // COM<n>=<device>: numbers kept for adapters
inline constexpr const char* kMb = "MB";
inline constexpr const char* kInterval = "INTERVAL";
inline constexpr const char* kOvertime = "OVERTIME";
inline constexpr const char* kDaq = "DAQ";
inline constexpr const char* kKeepDays = "KEEP_DAYS";                // [DAQ]: rows kept, 0 = all
inline constexpr const char* kKeepSummaryDays = "KEEP_SUMMARY_DAYS"; // [DAQ]: summaries, 0 = for ever
inline constexpr const char* kSensor = "SENSOR";
// Per sensor n = 1..6: its machine group and the zone boundaries in effect.
inline constexpr const char* kAlarm = "ALARM";
inline constexpr const char* kGroup = "GROUP";
inline constexpr const char* kAB = "AB";
inline constexpr const char* kBC = "BC";
inline constexpr const char* kCD = "CD";
inline constexpr const char* kDeadBand = "DEADBAND";
inline constexpr const char* kOnDelay = "ONDELAY";
inline constexpr const char* kOffDelay = "OFFDELAY";
inline constexpr const char* kTempHigh = "TEMPHI";
inline constexpr const char* kTempHighHigh = "TEMPHIHI";
inline constexpr const char* kTitle = "TITLE";
inline constexpr const char* kName = "NAME";
} // namespace ini

inline constexpr const char* kDefaultTitle = "三轴振动温度智能传感器 V3.0";

struct ConfigValues {
    int port = 0;          // 0 = none, 1..20 = COM1..COM20
    int baud = 0;          // index into BaudTable
    int parity = 0;        // index into ParityTable
    bool rs485 = false;    // the driver's RS-485 direction control when opening
    int pollInterval = 0;  // ms, >= 500 after load
    int busTimeout = 0;    // ms, 50..300 after load
    float daqInterval = 0; // s, 0.3..1800 after load
    std::array<int, 6> ids{};
    int keepDays = 0;        // days of rows kept; 0 = every row
    int keepSummaryDays = 0; // days of the history's summaries kept; 0 = for ever
    SettingsNotices notices; // what the file could not give
};

// Reads every key, from one read of the file, with the defaults and clamps of the program's
// configuration.
ConfigValues LoadConfig(const CIniFile& ini);
// Clamps only; what LoadConfig applies after reading.
void ClampConfig(ConfigValues& cfg);
// The trend interval as stored: one decimal ("%1.1f").
std::string FormatDaqInterval(double seconds);
// Leading decimal number of a text, 0 when there is none (the C library's atof).
double ParseLeadingDouble(const std::string& text);
// Main window title: TITLE/NAME of the branding file, or the default title; a file that is
// there but not read is said in `notices`.
std::string LoadTitle(const CIniFile& info, SettingsNotices& notices);
// Key "ID1".."ID6" for sensor index 0..5.
std::string SensorIdKey(int index);
// Key "COM1".."COM20" of [PORTS] for port n.
std::string PortKey(int n);
