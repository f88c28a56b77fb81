/*
 * Maps TrendSample fields to channel numbers through the member pointers in kTrendChannelTable,
 * builds samples either from a sensor's steady readings or with every channel empty, and makes
 * wall-clock stamps and their display text. Value, SetValue and FromSensor all index the table by
 * channel, so the table's shape is checked when the code is compiled.
 */
#include "TrendSample.h"

#include "SensorData.h"

#include <chrono>
#include <cstdio>
#include <ctime>

// Checked when compiling: row i must name channel i, and each record slot 0..9 must be used
// exactly once, so kRecordOrder is a full permutation; a second row with recordSlot 4, for
// example, fails the build.
static_assert(
    [] {
        bool ok = true;
        std::array<bool, kTrendChannels> slotTaken{};
        for (int i = 0; i < kTrendChannels; ++i) {
            const TrendChannel& c = kTrendChannelTable[static_cast<std::size_t>(i)];
            ok = ok && c.channel == i && c.recordSlot >= 0 && c.recordSlot < kTrendChannels &&
                 !slotTaken[static_cast<std::size_t>(c.recordSlot)];
            if (ok) {
                slotTaken[static_cast<std::size_t>(c.recordSlot)] = true;
            }
        }
        return ok;
    }(),
    "each row of kTrendChannelTable is its own channel, and each takes one record slot");

// A channel outside 0..9 reads as 0.0f, not kNoValue.
float TrendSample::Value(int channel) const {
    return (channel >= 0 && channel < kTrendChannels)
               ? this->*kTrendChannelTable[static_cast<std::size_t>(channel)].member
               : 0.0f;
}

// A channel outside 0..9 is ignored.
void TrendSample::SetValue(int channel, float v) {
    if (channel >= 0 && channel < kTrendChannels) {
        this->*kTrendChannelTable[static_cast<std::size_t>(channel)].member = v;
    }
}

TrendSample TrendSample::FromSensor(const SensorData& d, int32_t time, uint16_t ms) {
    TrendSample s;
    s.Time = time;
    s.msTime = ms;
    // Each table row pairs a sensor reading with a sample field, so a new channel needs only a new
    // row.
    for (const TrendChannel& c : kTrendChannelTable) {
        s.*c.member = d.*c.reading;
    }
    return s;
}

TrendSample TrendSample::NoValues(int32_t time, uint16_t ms) {
    TrendSample s;
    s.Time = time;
    s.msTime = ms;
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        s.SetValue(ch, kNoValue);
    }
    return s;
}

void CurrentTimeStamp(int32_t& seconds, uint16_t& ms) {
    using namespace std::chrono;
    // The milliseconds since the epoch are split, so 1234567 ms gives seconds 1234 and ms 567.
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    seconds = static_cast<int32_t>(now / 1000);
    ms = static_cast<uint16_t>(now % 1000);
}

std::string LocalTimeText(int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text does not fit in 64 bytes, and the result is then empty.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string SampleTimeText(int32_t seconds, uint16_t ms) {
    char tail[16];
    // "%.3d" pads to three digits, so ms 7 gives ".007".
    std::snprintf(tail, sizeof tail, ".%.3d", static_cast<int>(ms));
    return LocalTimeText(seconds, "%Y-%m-%d %H:%M:%S") + tail;
}
