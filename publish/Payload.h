// The messages a station publishes, as UTF-8 JSON, one object a message: a recorded row of one
// sensor, an alarm row, and the birth that tells a subscriber how to read them. Values go out as
// recorded (the shortest text that reads back to the same number), `null` where the sensor sent
// nothing; nothing is made up.
#pragma once

#include "Database.h"
#include "SensorData.h"
#include "VibrationZones.h"

#include <array>
#include <cstdint>
#include <string>

// The row's instant in ms since 1970 UTC: Time * 1000 + msTime.
int64_t RowMillis(int32_t time, uint16_t msTime);
// The same instant in the station's local time with its offset: "2026-12-14T11:20:00.300+08:00".
std::string LocalIsoTime(int32_t time, uint16_t msTime);

// Sensor n's part of a recorded row: {"seq", "ts", "time", "address", "online", "temp", "xacc",
// "xvel", "xdisp", "yacc", "yvel", "ydisp", "zacc", "zvel", "zdisp", "zone"}. `online` is false
// when the row holds no value of the sensor; `zone` is that of its highest velocity against the
// limits, null without one.
std::string SensorPayload(int64_t seq, int32_t rowTime, uint16_t rowMs, const TrendSample& sample,
                          unsigned address, const ZoneLimits& limits);
// {"seq", "ts", "time", "sensor", "axis", "zone", "value"}: the zone the sensor entered (null: it
// has none any more), the axis that decided it and its velocity.
std::string AlarmPayload(int64_t seq, const AlarmRecord& alarm);
// {"program", "version", "record_interval", "sensors": [{"sensor", "address", "group", "limits":
// {"ab", "bc", "cd"}, "units": {"temp": "℃", ...}}]} for each sensor with an address.
std::string BirthPayload(const std::string& program, const std::string& version, double recordIntervalS,
                         const SensorAddresses& addresses,
                         const std::array<AlarmSettings, kSensorCount>& alarm);
// The same without the machine groups ("group" null), for a caller that holds only the limits.
std::string BirthPayload(const std::string& program, const std::string& version, double recordIntervalS,
                         const SensorAddresses& addresses,
                         const std::array<ZoneLimits, kSensorCount>& limits);
