// One timestamped sample of the ten trend channels: chart point, database row, export row.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

class SensorData;

constexpr int kTrendChannels = 10;

// A value no sensor sent (it was not online): NULL in the record database, "-" in the record
// list and in exports, never a number. Measured values are scaled register counts, never NaN.
inline constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
inline bool HasValue(float v) {
    return !std::isnan(v);
}

class TrendSample {
  public:
    TrendSample() = default;
    TrendSample(const TrendSample&) = default;
    TrendSample& operator=(const TrendSample&) = default;
    virtual ~TrendSample() = default;

    int32_t Time = 0;    // seconds since 1970-01-01 UTC
    uint16_t msTime = 0; // 0..999
    float T_Shell = 0;
    float Acc_X = 0;
    float Acc_Y = 0;
    float Acc_Z = 0;
    float Vel_X = 0;
    float Vel_Y = 0;
    float Vel_Z = 0;
    float Disp_X = 0;
    float Disp_Y = 0;
    float Disp_Z = 0;

    // Channel 0..9 in field order (0 T_Shell ... 9 Disp_Z).
    float Value(int channel) const;
    void SetValue(int channel, float v);

    // The ten steady values of a measurement record, stamped with the given time.
    static TrendSample FromSensor(const SensorData& d, int32_t time, uint16_t ms);
    // A sample of a sensor that said nothing: every channel kNoValue.
    static TrendSample NoValues(int32_t time, uint16_t ms);
};

// Wall-clock time as (seconds, milliseconds), the stamp of a new sample.
void CurrentTimeStamp(int32_t& seconds, uint16_t& ms);

// Seconds since 1970 as local time by a strftime format.
std::string LocalTimeText(int64_t seconds, const char* format);
// How the program shows a sample's time: "%Y-%m-%d %H:%M:%S" then ".%.3d" milliseconds.
std::string SampleTimeText(int32_t seconds, uint16_t ms);
