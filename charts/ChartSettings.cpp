#include "ChartSettings.h"

#include "Config.h"

#include <cstdio>

namespace {

struct RangeKey {
    const char* key;
    const char* def;
    float ChartRanges::* field;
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

std::string ChartSection(int sensorIndex) { return "CH" + std::to_string(sensorIndex + 1); }

std::string ChartShowKey(int channel) { return "SHOW" + std::to_string(channel); }

ChartSettings LoadChartSettings(const CIniFile& ini, int sensorIndex) {
    const std::string section = ChartSection(sensorIndex);
    ChartSettings s;
    for (const RangeKey& k : kRangeKeys) {
        s.ranges.*k.field = static_cast<float>(ParseLeadingDouble(ini.ReadString(section, k.key, k.def)));
    }
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        s.show[static_cast<std::size_t>(ch)] = ini.ReadInt(section, ChartShowKey(ch));
    }
    return s;
}

void SaveChartRanges(const CIniFile& ini, int sensorIndex, const ChartRanges& ranges) {
    const std::string section = ChartSection(sensorIndex);
    for (const RangeKey& k : kRangeKeys) {
        ini.WriteString(section, k.key, OneDecimal(ranges.*k.field));
    }
}

void SaveChartShowFlags(const CIniFile& ini, int sensorIndex, const ChartShowFlags& show) {
    const std::string section = ChartSection(sensorIndex);
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        ini.WriteInt(section, ChartShowKey(ch), show[static_cast<std::size_t>(ch)]);
    }
}
