// The sensor's registers the program reads and writes, and the line settings it offers: each
// written here once.
#pragma once

#include <array>
#include <cstdint>

// Measurement blocks, read by every polling tick.
constexpr uint16_t kRegSteadyFirst =
    0x0000; // 22 registers: velocity, temperature, acceleration ... displacement
constexpr uint16_t kRegSteadyCount = 22;
constexpr uint16_t kRegSpectrumFirst = 0x0080; // 8 registers: Z spectrum at 0.5X .. 6X
constexpr uint16_t kRegSpectrumCount = 8;
constexpr uint16_t kRegMaxOrderFirst = 0x007A; // 2 registers: Z highest order and its energy
constexpr uint16_t kRegMaxOrderCount = 2;

// The register the bus scan asks every address for: one every sensor answers.
constexpr uint16_t kScanProbeRegister = 1;

// Configuration registers of the parameter dialog.
constexpr uint16_t kRegControl = 160;
constexpr uint16_t kRegStationAddress = 162;
constexpr uint16_t kRegBaudCode = 163;
constexpr uint16_t kRegBaseFreq = 168;
constexpr uint16_t kRegBearingZ = 188;
constexpr uint16_t kRegBearingd = 189;
constexpr uint16_t kRegBearingD = 190;
constexpr uint16_t kRegBearingAngle = 191;
constexpr uint16_t kRegBladeLF = 192;

// The rates a sensor can be set to; register 163 holds the list index + 1.
inline constexpr std::array<int, 9> SensorBaudTable = {2400,  4800,   9600,   19200, 38400,
                                                       57600, 115200, 230400, 460800};

// The program's line settings by list index: what "Config.ini" stores and the drop-downs select.
inline constexpr std::array<int, 6> BaudTable = {2400, 4800, 9600, 19200, 38400, 115200};
inline constexpr std::array<uint8_t, 3> ParityTable = {0, 1, 2}; // the serial library's codes
inline constexpr std::array<const char*, 3> ParityNames = {"无", "奇校验", "偶校验"}; // the drop-downs' texts
