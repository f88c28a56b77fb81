// Vibration severity zones: the machine group of each sensor with its velocity boundaries, the
// zone of each axis and of the sensor (the judgement over time is AlarmJudge's).
// Only what a sensor said in its latest reads is judged: a sensor that is not online has no zone.
#pragma once

#include "IniFile.h"
#include "SensorData.h"

#include <array>
#include <optional>
#include <string>

enum class VibrationZone { None, A, B, C, D };

// Velocity boundaries in mm/s RMS: A below ab, B from ab, C from bc, D from cd.
struct ZoneLimits {
    float ab = 0;
    float bc = 0;
    float cd = 0;
    bool operator==(const ZoneLimits&) const = default;
};

// The groups in the order of the dialog's list; the last one takes the user's boundaries.
enum class MachineGroup { Group1Rigid, Group1Flexible, Group2Rigid, Group2Flexible, Small, Custom };
inline constexpr int kMachineGroupCount = 6;
inline constexpr MachineGroup kDefaultMachineGroup = MachineGroup::Group2Rigid;

// "第2组 15~300kW 刚性基础": the group's short name, shown wherever the group is.
const char* MachineGroupName(MachineGroup group);
// What defines the group in full: the standard, the machines it covers and their foundation.
const char* MachineGroupBasis(MachineGroup group);
// The group's own boundaries; Custom has none of its own and gives the default group's.
ZoneLimits GroupLimits(MachineGroup group);
// Finite, above zero and rising strictly: the only boundaries a zone can be judged against.
bool LimitsRise(const ZoneLimits& limits);

// How a zone is judged: the dead band below each boundary (per cent of it, never less than the
// floor, in mm/s or °C) and the delays of a rise and of a fall.
inline constexpr float kDefaultDeadBandPercent = 5;
inline constexpr float kMaxDeadBandPercent = 50;
inline constexpr float kDeadBandFloor = 0.1f;
inline constexpr int kDefaultOnDelayS = 10;
inline constexpr int kDefaultOffDelayS = 30;
inline constexpr int kMaxDelayS = 3600;
// Temperature limits a sensor's shell can plausibly need, °C.
inline constexpr float kMinTemperatureLimit = -50;
inline constexpr float kMaxTemperatureLimit = 300;

// What a sensor is judged against.
struct AlarmSettings {
    MachineGroup group = kDefaultMachineGroup;
    ZoneLimits custom = GroupLimits(kDefaultMachineGroup); // used when group is Custom
    float deadBand = kDefaultDeadBandPercent;              // "DEADBAND<n>", %
    int onDelay = kDefaultOnDelayS;                        // "ONDELAY<n>", s
    int offDelay = kDefaultOffDelayS;                      // "OFFDELAY<n>", s
    std::optional<float> tempHigh{};                       // "TEMPHI<n>", °C; off when empty
    std::optional<float> tempHighHigh{};                   // "TEMPHIHI<n>", °C; above tempHigh
    ZoneLimits Limits() const { return group == MachineGroup::Custom ? custom : GroupLimits(group); }
    bool operator==(const AlarmSettings&) const = default;
};
// Whether the judgement's settings can be used: a dead band of 0..50 %, delays of 0..3600 s,
// temperature limits within -50..300 °C with the high-high one above the high one. Empty when
// they can, else what is wrong, in words.
std::string JudgementProblem(const AlarmSettings& settings);

// A velocity's zone; no value (NaN) has none.
VibrationZone ZoneOf(float velocity, const ZoneLimits& limits);

// A sensor's zone is that of its worst axis: the axis with the highest velocity.
struct SensorZone {
    VibrationZone zone = VibrationZone::None;
    int axis = -1;   // 0 X, 1 Y, 2 Z; -1 without a zone
    float value = 0; // the axis's velocity, mm/s
    bool operator==(const SensorZone&) const = default;
};
// `live`: the velocities are what the sensor sent in its latest reads.
SensorZone JudgeSensor(const SensorData& data, bool live, const ZoneLimits& limits);

// "A区 良好" ... "D区 危险", "-" without a zone.
const char* ZoneLabel(VibrationZone zone);
// "A" ... "D", as stored; empty without a zone.
const char* ZoneLetter(VibrationZone zone);
// The letter as stored back to a zone; anything else is no zone.
VibrationZone ZoneFromLetter(const std::string& letter);
// "X", "Y", "Z"; empty for -1.
const char* AxisLetter(int axis);
int AxisFromLetter(const std::string& letter);

// "GROUP<n>", "AB<n>", "BC<n>", "CD<n>" of section [ALARM] in "Config.ini" for sensor 0..5, taken
// as the alarm settings dialog takes them: a missing group is the default one; a group that is
// not one of the list's numbers, and a custom set that is not three numbers rising strictly once
// kept to two decimals (edited by hand), are not used: the default group is, and `refused` says
// so in words for the user.
struct LoadedAlarmSettings {
    AlarmSettings settings;
    SettingsNotices refused;
};
LoadedAlarmSettings LoadAlarmSettings(const CIniFile& ini, int sensorIndex);
// Writes the group and the boundaries in effect ("%1.2f") in one replacement of the file.
FileResult SaveAlarmSettings(const CIniFile& ini, int sensorIndex, const AlarmSettings& settings);
// A boundary as stored and shown: "%1.2f".
std::string FormatZoneLimit(float value);
// The boundaries as they read back from the file (each to "%1.2f"): what a new custom set is
// judged and checked as, so that the program never runs on a set the file cannot hold.
ZoneLimits StoredLimits(const ZoneLimits& limits);
// The settings as they read back from the file: the boundaries as StoredLimits, the dead band and
// the temperature limits to one decimal ("%1.1f").
AlarmSettings StoredAlarmSettings(const AlarmSettings& settings);
