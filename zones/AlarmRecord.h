// One row of the alarm record: a sensor's zone or temperature level changing, its limits being
// changed, a sensor or the serial line lost and back. Made by the judgement, written by the
// records, shown by the alarm page and carried by the publisher.
#pragma once

#include "TrendSample.h"
#include "VibrationZones.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

enum class AlarmKind {
    Zone,        // the sensor's judged vibration zone changed
    Limits,      // its machine group or limits were changed
    Offline,     // "通信中断": the sensor stopped answering
    Online,      // "通信恢复"
    LineLost,    // "串口连接已断开: …"
    LineBack,    // "串口已重新连接: …"
    Temperature, // its judged temperature level changed
};
// As stored in column Kind: "zone", "limits", "offline", "online", "line_lost", "line_back",
// "temperature". A row written before kinds were kept (NULL) was a zone change.
const char* AlarmKindCode(AlarmKind kind);
AlarmKind AlarmKindFromCode(const std::string& code);

// A temperature level is kept in the zone fields: A normal, C above "TEMPHI", D above "TEMPHIHI".
// "温度正常", "温度高", "温度过高"; "-" without a level.
const char* TemperatureLevelLabel(VibrationZone level);

struct AlarmRecord {
    int32_t Time = 0;
    uint16_t msTime = 0;
    int sensor = 1;                           // 1..6; 0 for the serial line
    int axis = -1;                            // 0 X, 1 Y, 2 Z of the deciding velocity; -1 otherwise
    VibrationZone zone = VibrationZone::None; // entered (None: unknown, e.g. offline)
    float value = kNoValue;                   // the value that decided it (mm/s or °C)
    AlarmKind kind = AlarmKind::Zone;
    VibrationZone left = VibrationZone::None; // left
    std::string limits{};                     // the limits in force, as shown ("1.40/2.80/4.50")
    float peak = kNoValue;                    // an episode above B (above normal) ended: its peak
    double duration = std::nan("");           // and how long it lasted, seconds
    std::string words{};                      // what happened, in words
    bool ackNeeded = false;                   // someone must acknowledge it
    std::optional<int32_t> acknowledged{};    // when someone did
    int64_t id = 0; // the row's id once written (0 before): what acknowledgement names
    // What was recorded, a missing value equal to a missing one; the id is not compared.
    bool operator==(const AlarmRecord& other) const;
};

// Entering C or D (or a high temperature level) and losing a sensor or the line wait for
// someone to acknowledge them.
bool AlarmNeedsAcknowledgement(AlarmKind kind, VibrationZone entered);
