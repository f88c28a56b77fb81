// Axis ranges and curve visibility of the six sensor charts in "Chart.ini",
// one section "CH1".."CH6" per sensor page.
#pragma once

#include "ChartLayout.h"
#include "IniFile.h"

#include <string>

// INI names, declared once.
namespace chartini {
inline constexpr const char* kFile = "Chart.ini";
inline constexpr const char* kTMin = "TMin";
inline constexpr const char* kTMax = "TMax";
inline constexpr const char* kAMax = "AMax";
inline constexpr const char* kVMax = "VMax";
inline constexpr const char* kDMax = "DMax";
// Defaults of a missing key, as the file would hold them.
inline constexpr const char* kTMinDefault = "0";
inline constexpr const char* kTMaxDefault = "80";
inline constexpr const char* kAMaxDefault = "10";
inline constexpr const char* kVMaxDefault = "20";
inline constexpr const char* kDMaxDefault = "50";
} // namespace chartini

// "CH%d" for sensor index 0..5.
std::string ChartSection(int sensorIndex);
// "SHOW0".."SHOW9".
std::string ChartShowKey(int channel);

struct ChartSettings {
    ChartRanges ranges;
    ChartShowFlags show{};
    SettingsNotices notices; // a file that is there but was not read
};

// Reads the five ranges (leading number of the text, defaults when absent) and the
// ten SHOW flags (absent: shown for the three velocities, hidden for the rest) of the
// sensor's section, from one read of the file.
ChartSettings LoadChartSettings(const CIniFile& ini, int sensorIndex);
// Writes TMin, TMax, AMax, VMax, DMax in that order, each "%1.1f", in one replacement of the file.
FileResult SaveChartRanges(const CIniFile& ini, int sensorIndex, const ChartRanges& ranges);
// Writes SHOW0..SHOW9 in that order, each "%d", in one replacement of the file.
FileResult SaveChartShowFlags(const CIniFile& ini, int sensorIndex, const ChartShowFlags& show);
