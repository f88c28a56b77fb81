// A simulated RS-485 bus of vibration/temperature sensors answering Modbus RTU: request bytes
// in, reply bytes out. Window-free and clock-free (the caller passes the time), so tests drive
// it in-process and the program only moves bytes between it and a serial line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class SimParity { None, Odd, Even };

enum class FaultKind {
    Silent,    // never answers
    Exception, // answers every request with exception 04 (device failure)
    BadCrc,    // reply with its CRC corrupted
    Delay,     // reply held back by `value` ms
    Split,     // reply sent in two parts with a gap of `value` ms
    Extra,     // `value` junk bytes appended after the CRC
};

struct Fault {
    FaultKind kind;
    int value = 0; // ms for Delay and Split, byte count for Extra
};

struct SensorConfig {
    uint8_t address = 1;
    uint32_t baud = 9600;
    SimParity parity = SimParity::Even;
    std::vector<Fault> faults;
    std::map<uint16_t, uint16_t> held; // registers that read as these values, whatever else happens
};

// One piece of reply to write `delayMs` after the previous piece (the first: after the request).
struct ReplyPart {
    int delayMs = 0;
    std::vector<uint8_t> bytes;
};

// Modbus exception codes the sensors answer with.
constexpr uint8_t kExIllegalFunction = 0x01;
constexpr uint8_t kExIllegalAddress = 0x02;
constexpr uint8_t kExIllegalValue = 0x03;
constexpr uint8_t kExDeviceFailure = 0x04;

// Baud code of register 163: 1 = 2400 ... 9 = 460800; 0 for a rate without a code.
uint16_t BaudCode(uint32_t baud);
uint32_t BaudFromCode(uint16_t code); // 0 for an unknown code

// The configuration registers a sensor keeps (and saves, and restores).
struct SensorParamSet {
    uint8_t address = 1;
    uint32_t baud = 9600;
    uint16_t baseFreq = 2500;                             // Hz x 100
    std::array<uint16_t, 5> rotating{9, 794, 3904, 0, 0}; // 188..192: Z, d x100, D x100, angle x100, LF
};

class SimSensor {
  public:
    explicit SimSensor(const SensorConfig& config);

    // Answers one request addressed to this sensor (CRC already checked). `broadcast`: apply a
    // write, answer nothing.
    std::vector<ReplyPart> Handle(const uint8_t* frame, std::size_t length, int64_t nowMs, bool broadcast);

    // Value of a served register at `nowMs`; nullopt when the sensor has no such register.
    std::optional<uint16_t> Register(uint16_t reg, int64_t nowMs) const;

    bool Silent(int64_t nowMs) const;
    const SensorParamSet& Params() const { return m_params; }
    const SensorParamSet& Saved() const { return m_saved; }
    SimParity Parity() const { return m_parity; }
    bool HasFault(FaultKind kind) const;

  private:
    std::vector<uint8_t> Answer(const uint8_t* frame, std::size_t length, int64_t nowMs);
    std::optional<uint8_t> Write(uint16_t reg, uint16_t value, int64_t nowMs);
    std::vector<ReplyPart> Deliver(std::vector<uint8_t> reply) const;
    uint16_t Measurement(uint16_t reg, int64_t nowMs) const;

    SensorParamSet m_params;  // in effect
    SensorParamSet m_saved;   // what a restart comes back with
    SensorParamSet m_factory; // what restoring factory settings gives
    SimParity m_parity;
    std::vector<Fault> m_faults;
    std::map<uint16_t, uint16_t> m_held;
    std::optional<SensorParamSet> m_pending; // address or baud change, in effect after the echo
    int64_t m_silentUntil = -1;
};

class SimBus {
  public:
    explicit SimBus(const std::vector<SensorConfig>& sensors);

    // One complete request frame heard on the line at `lineBaud`. `lineParity` is empty when the
    // line cannot tell (a pseudo-terminal drops parity). Bad CRC, other addresses and sensors at
    // another rate give no reply, as on a real bus.
    std::vector<ReplyPart> Handle(const uint8_t* frame, std::size_t length, uint32_t lineBaud,
                                  std::optional<SimParity> lineParity, int64_t nowMs);

    SimSensor* Find(uint8_t address);
    std::vector<SimSensor>& Sensors() { return m_sensors; }

  private:
    std::vector<SimSensor> m_sensors;
};

// A sensor's response time before its first byte when the line is paced and nothing else is said.
constexpr int kPacedLatencyMs = 5;

// One reply byte on a paced line: readable `atUs` microseconds after the request was heard.
struct TimedByte {
    int64_t atUs;
    uint8_t byte;
};

// Puts a reply on the wire at `baud`: after `latencyMs`, each byte one character time after the
// one before (11 bits with parity, 10 without); a part's own delay counts from the end of the
// part before it.
std::vector<TimedByte> PaceReply(const std::vector<ReplyPart>& parts, uint32_t baud, bool parity,
                                 int latencyMs);

// Length of the request frame that starts `data` once its function code (and byte count) are
// known; 0 when it cannot be told from the bytes (the caller waits for the line to fall silent).
std::size_t RequestLength(const uint8_t* data, std::size_t available);

// The six sensors a bus gets without options: addresses 1 to 6, 9600 baud, even parity.
std::vector<SensorConfig> DefaultSensors();

// Readings follow the sensor's slot, (address - 1) mod kSimSlots. Against the default machine
// group, slots 0 to 3 sit in zones A and B, slot 4 in C, and slot 5 rises from B into D once
// every kSimEpisodeSeconds and falls back: a demo shows each zone, not a plant on fire.
constexpr int kSimSlots = 6;
constexpr double kSimEpisodeSeconds = 360;
// The Z velocity (mm/s) of a slot at `t` seconds before drift and noise.
double SimVelocityLevel(int slot, double t);
