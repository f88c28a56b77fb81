/*
 * Loads and saves one sensor page's five axis ranges and ten SHOW flags in its own "CHn" section.
 * The kRangeKeys table ties each key and its default to a ChartRanges field through a member
 * pointer, so loading and saving walk the same list in the same order. Loading reads every key
 * from one file snapshot and gathers any file problem as a notice. Each save first builds all of
 * its entries and then hands them to a single WriteEntries call.
 */
#include "ChartSettings.h"

#include "Config.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct RangeKey {
    const char* key;
    const char* def;
    // Pointer to the ChartRanges member that this key loads and saves.
    float ChartRanges::*field;
};

// The order here is the order in which SaveChartRanges writes the keys.
constexpr RangeKey kRangeKeys[] = {
    {chartini::kTMin, chartini::kTMinDefault, &ChartRanges::TMin},
    {chartini::kTMax, chartini::kTMaxDefault, &ChartRanges::TMax},
    {chartini::kAMax, chartini::kAMaxDefault, &ChartRanges::AMax},
    {chartini::kVMax, chartini::kVMaxDefault, &ChartRanges::VMax},
    {chartini::kDMax, chartini::kDMaxDefault, &ChartRanges::DMax},
};

// A page without its keys shows the velocity curves, which the zones judge: an empty chart on
// a first start looks like no data.
bool ShownByDefault(int channel) {
    // Channels 4..6 are the three on the velocity axis (AxisOfChannel gives 2).
    return channel >= 4 && channel <= 6;
}

// Leading decimal number of the text (optional sign), 0 when there is none, as the file's
// integers are read everywhere.
int LeadingInt(const std::string& text) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return 0;
    }
    // Values beyond int are clamped, so "99999999999" reads as INT_MAX, not a wrapped number.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

std::string OneDecimal(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%1.1f", static_cast<double>(value));
    return buf;
}

} // namespace

std::string ChartSection(int sensorIndex) {
    // Sensor index 0 gives "CH1".
    return "CH" + std::to_string(sensorIndex + 1);
}

std::string ChartShowKey(int channel) {
    return "SHOW" + std::to_string(channel);
}

ChartSettings LoadChartSettings(const CIniFile& file, int sensorIndex) {
    // A single snapshot, so all fifteen keys come from the same read of the file.
    const IniSnapshot ini = file.Load();
    const std::string section = ChartSection(sensorIndex);
    ChartSettings s;
    for (const RangeKey& k : kRangeKeys) {
        s.ranges.*k.field = static_cast<float>(ParseLeadingDouble(ini.ReadString(section, k.key, k.def)));
    }
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        s.show[static_cast<std::size_t>(ch)] =
            LeadingInt(ini.ReadString(section, ChartShowKey(ch), ShownByDefault(ch) ? "1" : "0"));
    }
    AddNotice(s.notices, ini.Problem());
    return s;
}

FileResult SaveChartRanges(const CIniFile& ini, int sensorIndex, const ChartRanges& ranges) {
    const std::string section = ChartSection(sensorIndex);
    std::vector<IniEntry> entries;
    for (const RangeKey& k : kRangeKeys) {
        // The member pointer selects the field; each range is written with one decimal, so 20
        // becomes "20.0".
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
