// One timestamped sample of the ten trend channels: chart point, database row, export row.
#pragma once

#include "SensorData.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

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

// Every name a trend channel goes by, written once; the database columns, the record list, the
// export file and the chart take theirs from here. Row i is channel i (TrendSample's field order,
// the chart's order). A record lists a sensor's channels in another order: temperature, then X, Y
// and Z each as acceleration, velocity, displacement; `recordSlot` is a channel's place there.
struct TrendChannel {
    int channel;
    float TrendSample::*member;
    float SensorData::*reading; // the steady value a sensor sends
    const char* sampleName;     // the field's name and the chart legend: "Acc_X"
    const char* columnStem;     // database column before the sensor number: "Xacc"
    const char* exportTitle;    // header of the sensor data file: "X_Acc"
    const char* listTitle;      // record list title after "[n]": "X加速度"
    const char* unit;
    int recordDecimals;  // digits in the record list
    int readoutDecimals; // digits in the chart's readout
    int recordSlot;      // 0..9 among a sensor's record columns
};

inline constexpr std::array<TrendChannel, kTrendChannels> kTrendChannelTable = {{
    {0, &TrendSample::T_Shell, &SensorData::Temp, "T_Shell", "Temp", "Temp", "T温度", "℃", 1, 2, 0},
    {1, &TrendSample::Acc_X, &SensorData::Xacc, "Acc_X", "Xacc", "X_Acc", "X加速度", "m/ss", 2, 2, 1},
    {2, &TrendSample::Acc_Y, &SensorData::Yacc, "Acc_Y", "Yacc", "Y_Acc", "Y加速度", "m/ss", 2, 2, 4},
    {3, &TrendSample::Acc_Z, &SensorData::Zacc, "Acc_Z", "Zacc", "Z_Acc", "Z加速度", "m/ss", 2, 2, 7},
    {4, &TrendSample::Vel_X, &SensorData::Xvel, "Vel_X", "Xvel", "X_Vel", "X速度", "mm/s", 2, 2, 2},
    {5, &TrendSample::Vel_Y, &SensorData::Yvel, "Vel_Y", "Yvel", "Y_Vel", "Y速度", "mm/s", 2, 2, 5},
    {6, &TrendSample::Vel_Z, &SensorData::Zvel, "Vel_Z", "Zvel", "Z_Vel", "Z速度", "mm/s", 2, 2, 8},
    {7, &TrendSample::Disp_X, &SensorData::Xdisp, "Disp_X", "Xdisp", "X_Disp", "X位移", "um", 1, 0, 3},
    {8, &TrendSample::Disp_Y, &SensorData::Ydisp, "Disp_Y", "Ydisp", "Y_Disp", "Y位移", "um", 1, 0, 6},
    {9, &TrendSample::Disp_Z, &SensorData::Zdisp, "Disp_Z", "Zdisp", "Z_Disp", "Z位移", "um", 1, 0, 9},
}};

// Channels in record order: kRecordOrder[slot] is the channel a record lists at that slot.
inline constexpr std::array<int, kTrendChannels> kRecordOrder = [] {
    std::array<int, kTrendChannels> order{};
    for (const TrendChannel& c : kTrendChannelTable) {
        order[static_cast<std::size_t>(c.recordSlot)] = c.channel;
    }
    return order;
}();

// Wall-clock time as (seconds, milliseconds), the stamp of a new sample.
void CurrentTimeStamp(int32_t& seconds, uint16_t& ms);

// Seconds since 1970 as local time by a strftime format.
std::string LocalTimeText(int64_t seconds, const char* format);
// How the program shows a sample's time: "%Y-%m-%d %H:%M:%S" then ".%.3d" milliseconds.
std::string SampleTimeText(int32_t seconds, uint16_t ms);
