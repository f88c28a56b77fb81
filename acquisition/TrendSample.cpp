#include "TrendSample.h"

#include "SensorData.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

float TrendSample::*const kChannels[kTrendChannels] = {
    &TrendSample::T_Shell, &TrendSample::Acc_X,  &TrendSample::Acc_Y, &TrendSample::Acc_Z,
    &TrendSample::Vel_X,   &TrendSample::Vel_Y,  &TrendSample::Vel_Z, &TrendSample::Disp_X,
    &TrendSample::Disp_Y,  &TrendSample::Disp_Z,
};

} // namespace

float TrendSample::Value(int channel) const {
    return (channel >= 0 && channel < kTrendChannels) ? this->*kChannels[channel] : 0.0f;
}

void TrendSample::SetValue(int channel, float v) {
    if (channel >= 0 && channel < kTrendChannels) {
        this->*kChannels[channel] = v;
    }
}

TrendSample TrendSample::FromSensor(const SensorData& d, int32_t time, uint16_t ms) {
    TrendSample s;
    s.Time = time;
    s.msTime = ms;
    s.T_Shell = d.Temp;
    s.Acc_X = d.Xacc;
    s.Acc_Y = d.Yacc;
    s.Acc_Z = d.Zacc;
    s.Vel_X = d.Xvel;
    s.Vel_Y = d.Yvel;
    s.Vel_Z = d.Zvel;
    s.Disp_X = d.Xdisp;
    s.Disp_Y = d.Ydisp;
    s.Disp_Z = d.Zdisp;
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
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    seconds = static_cast<int32_t>(now / 1000);
    ms = static_cast<uint16_t>(now % 1000);
}

std::string LocalTimeText(int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string SampleTimeText(int32_t seconds, uint16_t ms) {
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%.3d", static_cast<int>(ms));
    return LocalTimeText(seconds, "%Y-%m-%d %H:%M:%S") + tail;
}
