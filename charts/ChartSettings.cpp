#include "ChartSettings.h"

#include "Config.h"

#include <cstdio>
#include <vector>

namespace {

struct RangeKey {
    const char* key;
    const char* def;
    float ChartRanges::*field;
};

constexpr RangeKey kRangeKeys[] = {
    {chartini::kTMin, chartini::kTMinDefault, &ChartRanges::TMin},
    {chartini::kTMax, chartini::kTMaxDefault, &ChartRanges::TMax},
    {chartini::kAMax, chartini::kAMaxDefault, &ChartRanges::AMax},
    {chartini::kVMax, chartini::kVMaxDefault, &ChartRanges::VMax},
    {chartini::kDMax, chartini::kDMaxDefault, &ChartRanges::DMax},
};

std::string OneDecimal(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%1.1f", static_cast<double>(value));
    return buf;
}

} // namespace

std::string ChartSection(int sensorIndex) {
    return "CH" + std::to_string(sensorIndex + 1);
}

std::string ChartShowKey(int channel) {
    return "SHOW" + std::to_string(channel);
}

ChartSettings LoadChartSettings(const CIniFile& file, int sensorIndex) {
    const IniSnapshot ini = file.Load();
    const std::string section = ChartSection(sensorIndex);
    ChartSettings s;
    for (const RangeKey& k : kRangeKeys) {
        s.ranges.*k.field = static_cast<float>(ParseLeadingDouble(ini.ReadString(section, k.key, k.def)));
    }
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        s.show[static_cast<std::size_t>(ch)] = ini.ReadInt(section, ChartShowKey(ch));
    }
    AddNotice(s.notices, ini.Problem());
    return s;
}

FileResult SaveChartRanges(const CIniFile& ini, int sensorIndex, const ChartRanges& ranges) {
    const std::string section = ChartSection(sensorIndex);
    std::vector<IniEntry> entries;
    for (const RangeKey& k : kRangeKeys) {
        entries.push_back({section, k.key, OneDecimal(ranges.*k.field)});
    }
    return ini.WriteEntries(entries);
}

FileResult SaveChartShowFlags(const CIniFile& ini, int sensorIndex, const ChartShowFlags& show) {
    const std::string section = ChartSection(sensorIndex);
    std::vector<IniEntry> entries;
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        entries.push_back({section, ChartShowKey(ch), std::to_string(show[static_cast<std::size_t>(ch)])});
    }
    return ini.WriteEntries(entries);
}
