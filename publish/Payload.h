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
// {"seq", "ts", "time", "sensor", "kind", "axis", "left", "zone", "value", "limits", "peak",
// "duration", "words", "ack_needed", "ack_ts"}: one alarm row with every field of the record.
// `sensor` 0 is the serial line; `kind` as stored ("zone", "limits", "offline", "online",
// "line_lost", "line_back", "temperature"); `left` and `zone` the zone (or temperature level: A
// normal, C high, D high-high) left and entered, null for none or unknown; `limits` those in
// force, {"ab", "bc", "cd"} in mm/s or for a temperature row {"high", "high_high"} in °C;
// `peak` and `duration` (s) of an episode that ended; `ack_ts` when it was acknowledged, in ms
// since 1970 UTC. Null wherever the row holds nothing.
std::string AlarmPayload(int64_t seq, const AlarmRecord& alarm);
// {"seq", "ts", "time", "alarm_ts", "sensor", "kind", "zone"}: the acknowledgement of an alarm
// row, `ts` and `time` when it was given, `alarm_ts` the row's own `ts` (as in its alarm message),
// which is how a subscriber finds the alarm it acknowledges; the rest as in the alarm message.
std::string AckPayload(int64_t seq, const AlarmRecord& alarm);
// {"program", "version", "record_interval", "velocity": {"detection": "unstated", "zones_assume":
// "rms", "note"}, "sensors": [{"sensor", "address", "group", "limits": {"ab", "bc", "cd"},
// "dead_band", "on_delay", "off_delay", "temp_limits": {"high", "high_high"}, "units": {"temp":
// "degC", "xacc": "m/s^2", "xvel": "mm/s", "xdisp": "um", ...}}]} for each sensor with an address:
// what its rows and alarms are judged by (dead band in per cent, delays in seconds, temperature
// limits in °C or null for off), and what the numbers are in.
std::string BirthPayload(const std::string& program, const std::string& version, double recordIntervalS,
                         const SensorAddresses& addresses,
                         const std::array<AlarmSettings, kSensorCount>& alarm);
