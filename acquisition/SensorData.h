// The measurement record of one sensor, the sensor count and the polling blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class SensorData {
  public:
    virtual ~SensorData() = default;

    float Xacc = 0.0f;  // m/s², register 4
    float Xvel = 0.0f;  // mm/s, register 0
    float Xdisp = 0.0f; // µm, register 19
    float Yacc = 0.0f;
    float Yvel = 0.0f;
    float Ydisp = 0.0f;
    float Zacc = 0.0f;
    float Zvel = 0.0f;
    float Zdisp = 0.0f;
    float Temp = 0.0f;               // ℃, register 3, signed
    std::array<float, 8> Spectrum{}; // Z at 0.5X, 1X, 1.5X, 2X, 3X, 4X, 5X, 6X, registers 128..135
    float MaxOrder = 0.0f;           // register 122, x 0.1
    float MaxOrderEnergy = 0.0f;     // register 123, x 0.01
};

constexpr int kSensorCount = 6;
// The bus addresses of sensors 1 to 6 as the address fields hold them; 0: not used.
using SensorAddresses = std::array<unsigned, kSensorCount>;

// The three register blocks of one polling tick.
enum class PollBlockKind { Steady, Spectrum, MaxOrder };

struct PollBlock {
    PollBlockKind kind;
    const char* logName; // name in the message log, e.g. "稳态数据"
    uint16_t start;
    uint16_t count;
    std::size_t replyLength; // accepted length
};

extern const std::array<PollBlock, 3> PollBlocks;

// Decode an accepted reply of the block's length into the record; fields of the
// other blocks are left untouched.
void DecodeSteady(const uint8_t* reply, SensorData& out);
void DecodeSpectrum(const uint8_t* reply, SensorData& out);
void DecodeMaxOrder(const uint8_t* reply, SensorData& out);
void DecodeBlock(PollBlockKind kind, const uint8_t* reply, SensorData& out);
// Copies the fields one block decodes from `from` into `to`.
void CopyBlock(PollBlockKind kind, const SensorData& from, SensorData& to);
