// The alarm judgement of the six sensors: a zone (or temperature level) is entered only when the
// value stayed in it or higher for the on-delay, and left downwards only when the value stayed
// below the boundary minus the dead band for the off-delay, so that a machine hovering on a
// boundary writes one row, not dozens. An episode above zone B (above the normal temperature)
// is followed to its end, which says its peak and how long it lasted. A sensor lost (two failed
// reads) is unknown, not zone A, and writes one communication row each way. No window and no
// clock: the caller says what time it is, in ms since 1970.
#pragma once

#include "AlarmRecord.h"
#include "SensorData.h"
#include "VibrationZones.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the latest reads say of a sensor.
enum class SensorLink {
    Waiting, // nothing to judge and nothing lost: the port is not open, or no verdict yet
    Live,    // its values are what it said in its latest reads
    Lost,    // its reads failed (two in a row): "通信中断"
};

// The boundary's dead band: its per cent, never less than the floor.
float DeadBand(float boundary, float percent);

class AlarmJudge {
  public:
    // The settings of sensor 0..5. The first ones given are taken silently; later a changed group,
    // zone limits or temperature limits writes one row that says so, and the sensor is judged
    // against the new limits at once (the change is the user's, not the machine's). A changed
    // dead band or delay only applies from now on.
    std::vector<AlarmRecord> SetSettings(int sensor, const AlarmSettings& settings, int64_t nowMs);
    const AlarmSettings& Settings(int sensor) const { return At(sensor).settings; }

    // The latest reads of sensor 0..5 (`data` counts only when Live): the rows they give.
    std::vector<AlarmRecord> Judge(int sensor, SensorLink link, const SensorData& data, int64_t nowMs);

    // The judged zone of sensor 0..5 with the axis and value of its latest reads (None while it
    // has no values: the page shows "-").
    SensorZone Zone(int sensor) const;
    // The judged temperature level: A normal, C above "TEMPHI", D above "TEMPHIHI"; None while
    // unknown or when no temperature limit is set.
    VibrationZone TemperatureLevel(int sensor) const;

    // "串口连接已断开: …" / "串口已重新连接: …" as a row of its own (sensor 0).
    static AlarmRecord LineRecord(bool lost, const std::string& words, int64_t nowMs);

  private:
    // One judged quantity: levels 0..n-1 above each other, parted by n-1 rising boundaries.
    struct Track {
        int judged = -1;                          // -1: unknown
        int last = -1;                            // the level before it went unknown
        std::array<int64_t, 3> above{-1, -1, -1}; // since when the value is at or above boundary i
        std::array<int64_t, 3> below{-1, -1, -1}; // since when it is below boundary i minus its band
        bool episode = false;                     // an episode above the alarm level is under way
        int64_t episodeStart = 0;
        float peak = 0;
    };
    struct Sensor {
        AlarmSettings settings;
        bool configured = false;
        bool lostSaid = false; // "通信中断" written; "通信恢复" is written when it answers again
        Track zone;
        Track temperature;
        int axis = -1;
        float velocity = 0;
    };
    Sensor& At(int sensor) { return m_sensors[static_cast<std::size_t>(sensor)]; }
    const Sensor& At(int sensor) const { return m_sensors[static_cast<std::size_t>(sensor)]; }

    std::array<Sensor, kSensorCount> m_sensors{};
};

// The limits in force as recorded: "1.40/2.80/4.50" (A/B, B/C, C/D); for temperature
// "80.0/95.0" (high, high-high, "-" where off).
std::string ZoneLimitsText(const ZoneLimits& limits);
std::string TemperatureLimitsText(const AlarmSettings& settings);
