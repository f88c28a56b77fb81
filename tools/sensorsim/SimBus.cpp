/*
 * Simulates the sensors on one Modbus RTU bus. SimBus::Handle checks a complete request's CRC,
 * picks the sensors whose baud (and parity, when known) match the line, and passes the frame to
 * each of them for a broadcast, or to the first sensor with the request's address.
 * SimSensor::Handle builds the reply through Answer, which serves holding-register reads from
 * Register and single writes through Write. Deliver then applies the configured faults and cuts
 * the bytes into timed parts. Register values come from held overrides, from the parameter set, or
 * from Measurement, which derives readings from the time passed in and SimVelocityLevel. Address
 * and baud writes are staged in m_pending and applied only after the reply is built, and PaceReply
 * turns reply parts into per-byte times for a paced line.
 */
#include "SimBus.h"

#include "ModbusFrame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The sensor's register map and baud codes as the simulator knows them, kept apart from the
// program's (acquisition/RegisterMap.h) on purpose: written twice, each checks the other.
constexpr std::array<uint32_t, 9> kBaudByCode = {2400,  4800,   9600,   19200, 38400,
                                                 57600, 115200, 230400, 460800};

// Register numbers served outside the measurement block. Register and Write both branch on them,
// so changing one here moves that register for reads and writes together.
constexpr uint16_t kRegControl = 160;
constexpr uint16_t kRegAddress = 162;
constexpr uint16_t kRegBaud = 163;
constexpr uint16_t kRegBaseFreq = 168;
constexpr uint16_t kRegRotatingFirst = 188;
constexpr uint16_t kRegRotatingLast = 192;
// Values accepted in kRegControl. Any other value written there gets an illegal-value exception.
constexpr uint16_t kCmdSave = 11;
constexpr uint16_t kCmdFactory = 22;
constexpr uint16_t kCmdRestart = 33;
constexpr int64_t kRestartSilenceMs = 1000;
// 125 registers make 250 data bytes, which with address, function, byte count and CRC give a
// 255-byte frame, and the byte count 250 still fits its one-byte field.
constexpr uint16_t kMaxReadCount = 125; // what fits into one reply frame
constexpr uint8_t kMaxStationAddress = 240;

// The CRC goes out low byte first. The size is cast to uint8_t, and reply frames stay at or below
// 255 bytes because of the read limit.
void AppendCrc(std::vector<uint8_t>& frame) {
    const unsigned crc = ModbusCrc16(frame.data(), static_cast<uint8_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

// The function code is sent back with its high bit set, followed by the exception code; function
// 0x06 becomes 0x86.
std::vector<uint8_t> ExceptionReply(uint8_t address, uint8_t function, uint8_t code) {
    std::vector<uint8_t> r{address, static_cast<uint8_t>(function | 0x80), code};
    AppendCrc(r);
    return r;
}

// Frames shorter than address, function and two CRC bytes, or longer than 257 bytes, are refused
// before any CRC is computed. Within that range, length - 2 fits the uint8_t the CRC routine
// takes.
bool CrcOk(const uint8_t* frame, std::size_t length) {
    if (length < 4 || length > 257) {
        return false;
    }
    const unsigned crc = ModbusCrc16(frame, static_cast<uint8_t>(length - 2));
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// Reads a big-endian 16-bit field, the order in which Modbus carries register numbers and values.
uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Deterministic noise in [-1, 1] for one sensor, register and 250 ms slot.
double Noise(uint8_t address, uint16_t reg, int64_t nowMs) {
    // Address, register and the number of the 250 ms slot are packed into one 64-bit word and put
    // through fixed mixing steps. The same inputs always give the same value, and a new value
    // appears every 250 ms.
    uint64_t x = (static_cast<uint64_t>(address) << 48) ^ (static_cast<uint64_t>(reg) << 32) ^
                 static_cast<uint64_t>(nowMs / 250);
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 53 bits divided by 2^52 lie in [0, 2), so subtracting 1 gives [-1, 1).
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// Scales a reading to register counts and clamps it, so negative readings read 0 and oversized
// ones read 65535; 2.236 mm/s at scale 0.01 gives 224.
uint16_t Raw(double value, double scale) {
    const double raw = std::round(value / scale);
    return static_cast<uint16_t>(std::clamp(raw, 0.0, 65535.0));
}

} // namespace

// Codes are 1-based positions in kBaudByCode: 9600 sits at index 2, so its code is 3.
uint16_t BaudCode(uint32_t baud) {
    const auto it = std::find(kBaudByCode.begin(), kBaudByCode.end(), baud);
    return it == kBaudByCode.end() ? 0 : static_cast<uint16_t>(it - kBaudByCode.begin() + 1);
}

// Inverse of BaudCode. Code 0 and anything above 9 give 0, which Write answers with illegal-value.
uint32_t BaudFromCode(uint16_t code) {
    return code >= 1 && code <= kBaudByCode.size() ? kBaudByCode[code - 1] : 0;
}

std::vector<SensorConfig> DefaultSensors() {
    std::vector<SensorConfig> sensors;
    for (uint8_t a = 1; a <= 6; ++a) {
        sensors.push_back(SensorConfig{a, 9600, SimParity::Even, {}, {}});
    }
    return sensors;
}

// Functions 1 to 6 have fixed 8-byte requests. Functions 15 and 16 carry a byte count at offset 6,
// so a write of two registers with count 4 is 9 + 4 = 13 bytes. Until 7 bytes are in, or for any
// other function, the result is 0.
std::size_t RequestLength(const uint8_t* data, std::size_t available) {
    if (available < 2) {
        return 0;
    }
    const uint8_t function = data[1];
    if (function >= 1 && function <= 6) {
        return 8;
    }
    if (function == 15 || function == 16) {
        return available < 7 ? 0 : 9u + data[6];
    }
    return 0;
}

// ---- SimSensor -------------------------------------------------------------------------

SimSensor::SimSensor(const SensorConfig& config)
    : m_parity(config.parity), m_faults(config.faults), m_held(config.held) {
    // Saved and factory sets both start equal to the configured parameters, so a restart or
    // factory reset before any save brings back the startup address and baud.
    m_params.address = config.address;
    m_params.baud = config.baud;
    m_saved = m_params;
    m_factory = m_params;
}

bool SimSensor::HasFault(FaultKind kind) const {
    return std::any_of(m_faults.begin(), m_faults.end(), [kind](const Fault& f) { return f.kind == kind; });
}

bool SimSensor::Silent(int64_t nowMs) const {
    return nowMs < m_silentUntil;
}

std::vector<ReplyPart> SimSensor::Handle(const uint8_t* frame, std::size_t length, int64_t nowMs,
                                         bool broadcast) {
    // A restarting sensor, or one with the Silent fault, drops the request entirely, broadcast
    // writes included.
    if (Silent(nowMs) || HasFault(FaultKind::Silent)) {
        return {};
    }
    std::vector<uint8_t> reply;
    // The Exception fault bypasses Answer, so no write is applied while it is set.
    if (HasFault(FaultKind::Exception)) {
        reply = ExceptionReply(frame[0], frame[1], kExDeviceFailure);
    } else {
        reply = Answer(frame, length, nowMs);
    }
    // An address or baud change takes effect once the echo is out, so the echo still goes
    // out as the old sensor.
    if (m_pending) {
        m_params = *m_pending;
        m_pending.reset();
    }
    // Broadcasts still go through Answer, so their writes take effect on every sensor that hears
    // them, but the reply is thrown away.
    if (broadcast) {
        return {};
    }
    return Deliver(std::move(reply));
}

std::vector<uint8_t> SimSensor::Answer(const uint8_t* frame, std::size_t length, int64_t nowMs) {
    const uint8_t address = frame[0];
    const uint8_t function = frame[1];
    // Only holding-register reads and single writes are served. Other functions get
    // illegal-function before their length is looked at.
    if (function != kFuncReadHolding && function != kFuncWriteSingle) {
        return ExceptionReply(address, function, kExIllegalFunction);
    }
    // Both served functions have fixed-size requests, so any other length is an illegal value.
    if (length != kRequestSize) {
        return ExceptionReply(address, function, kExIllegalValue);
    }
    const uint16_t reg = Word(frame + 2);
    const uint16_t word = Word(frame + 4);
    if (function == kFuncWriteSingle) {
        if (const auto ex = Write(reg, word, nowMs)) {
            return ExceptionReply(address, function, *ex);
        }
        // A successful single write echoes the request frame, CRC included.
        return std::vector<uint8_t>(frame, frame + length);
    }
    // A count of zero, or more registers than fit one frame, is refused before any register is
    // read.
    if (word == 0 || word > kMaxReadCount) {
        return ExceptionReply(address, function, kExIllegalValue);
    }
    std::vector<uint8_t> reply{address, function, static_cast<uint8_t>(2 * word)};
    // r is 32-bit, so a read of two registers from 65535 reaches 65536 and gets illegal-address
    // instead of wrapping to register 0. Any unserved register in the range turns the whole read
    // into an exception.
    for (uint32_t r = reg; r < uint32_t{reg} + word; ++r) {
        const auto value = r <= 0xFFFF ? Register(static_cast<uint16_t>(r), nowMs) : std::nullopt;
        if (!value) {
            return ExceptionReply(address, function, kExIllegalAddress);
        }
        reply.push_back(static_cast<uint8_t>(*value >> 8));
        reply.push_back(static_cast<uint8_t>(*value & 0xFF));
    }
    AppendCrc(reply);
    return reply;
}

std::optional<uint8_t> SimSensor::Write(uint16_t reg, uint16_t value, int64_t nowMs) {
    // Control commands act on whole parameter sets. Save copies the current set, while factory and
    // restart stage a set in m_pending, which Handle applies after the echo.
    if (reg == kRegControl) {
        switch (value) {
        case kCmdSave:
            m_saved = m_params;
            return std::nullopt;
        case kCmdFactory:
            m_pending = m_factory;
            return std::nullopt;
        case kCmdRestart:
            // Comes back after a second with what was saved; unsaved changes are lost.
            m_silentUntil = nowMs + kRestartSilenceMs;
            m_pending = m_saved;
            return std::nullopt;
        default:
            return kExIllegalValue;
        }
    }
    if (reg == kRegAddress) {
        if (value < 1 || value > kMaxStationAddress) {
            return kExIllegalValue;
        }
        // The change is staged on a copy of the current set, and Handle swaps it in after building
        // the echo, so the echo still carries the old address.
        m_pending = m_params;
        m_pending->address = static_cast<uint8_t>(value);
        return std::nullopt;
    }
    if (reg == kRegBaud) {
        const uint32_t baud = BaudFromCode(value);
        if (baud == 0) {
            return kExIllegalValue;
        }
        m_pending = m_params;
        m_pending->baud = baud;
        return std::nullopt;
    }
    // Base frequency and rotating-part parameters apply at once; Measurement uses the base
    // frequency for displacement.
    if (reg == kRegBaseFreq) {
        m_params.baseFreq = value;
        return std::nullopt;
    }
    if (reg >= kRegRotatingFirst && reg <= kRegRotatingLast) {
        m_params.rotating[reg - kRegRotatingFirst] = value;
        return std::nullopt;
    }
    return kExIllegalAddress; // measurements are read-only, the rest does not exist
}

std::optional<uint16_t> SimSensor::Register(uint16_t reg, int64_t nowMs) const {
    // Held values win over everything, even for registers the sensor does not otherwise serve, so
    // a held entry makes any register readable.
    if (const auto held = m_held.find(reg); held != m_held.end()) {
        return held->second;
    }
    if (reg <= 21 || reg == 122 || reg == 123 || (reg >= 128 && reg <= 135)) {
        return Measurement(reg, nowMs);
    }
    switch (reg) {
    case kRegControl:
        // The control register always reads 0.
        return uint16_t{0};
    case kRegAddress:
        return uint16_t{m_params.address};
    case kRegBaud:
        return BaudCode(m_params.baud);
    case kRegBaseFreq:
        return m_params.baseFreq;
    default:
        break;
    }
    if (reg >= kRegRotatingFirst && reg <= kRegRotatingLast) {
        return m_params.rotating[reg - kRegRotatingFirst];
    }
    return std::nullopt;
}

double SimVelocityLevel(int slot, double t) {
    // Zone boundaries of the default machine group: A/B 1.4, B/C 2.8, C/D 4.5 mm/s.
    static constexpr double kLevel[kSimSlots] = {1.0, 1.9, 1.15, 2.2, 3.6, 2.0};
    // Slots 0 to 4 return a constant level; only the last slot varies with time.
    if (slot != kSimSlots - 1) {
        return kLevel[slot];
    }
    // Up from B into D and back: 200 s in B, 30 s rising, 70 s at 5.5 mm/s, 30 s falling.
    const double p = std::fmod(t, kSimEpisodeSeconds);
    const double high = 5.5;
    const double low = kLevel[slot];
    // For slot 5 at t = 215 s, p = 215 lies in the rising 30 s, giving 2.0 + 3.5 × 15 / 30 = 3.75
    // mm/s.
    if (p < 200) {
        return low;
    }
    if (p < 230) {
        return low + (high - low) * (p - 200) / 30;
    }
    if (p < 300) {
        return high;
    }
    if (p < 330) {
        return high - (high - low) * (p - 300) / 30;
    }
    return low;
}

// Plausible machine readings that drift slowly: on the fastest axis (Z) the velocity level of
// the sensor's slot within 8 % with a little noise, X and Y below it; a shell temperature of 27
// to 56 degrees, displacement following the velocity at the base rotation frequency, and a Z
// spectrum whose peak sits at 1X.
uint16_t SimSensor::Measurement(uint16_t reg, int64_t nowMs) const {
    const uint8_t a = m_params.address;
    // Address 7 gives slot (7 - 1) % 6 = 0, so addresses above 6 repeat the levels of addresses 1
    // to 6.
    const int slot = (a - 1) % kSimSlots;
    const double t = static_cast<double>(nowMs) / 1000.0;
    const double twoPi = 2 * std::numbers::pi;
    // X, Y and Z take 70, 80 and 100 percent of the slot level. Each drifts by up to 7 percent
    // over a 90 s period, with a phase set by address and axis, and gets up to 0.02 mm/s of noise
    // on top.
    auto velocity = [&](int axis) {
        static constexpr double kAxisShare[] = {0.7, 0.8, 1.0};
        const double drift = 1.0 + 0.07 * std::sin(twoPi * t / 90.0 + a + axis);
        return SimVelocityLevel(slot, t) * kAxisShare[axis] * drift +
               0.02 * Noise(a, static_cast<uint16_t>(axis), nowMs);
    };
    // A base frequency of 2500 (Hz x 100) gives 25 Hz. A zero written to register 168 falls back
    // to 25 Hz, so displacement never divides by zero.
    const double freqHz = m_params.baseFreq > 0 ? m_params.baseFreq / 100.0 : 25.0;
    if (reg <= 2) {
        // Registers 0 to 2 are X, Y and Z velocity in units of 0.01 mm/s.
        return Raw(velocity(reg), 0.01);
    }
    if (reg == 3) {
        // Slot 5 gives 30 + 22.5 = 52.5 degrees plus or minus 3, and slot 0 gives 27 to 33.
        const double temp =
            30.0 + 4.5 * slot + 3.0 * std::sin(twoPi * t / 600.0 + a) + 0.05 * Noise(a, 3, nowMs);
        // Stored as signed hundredths; going through int16_t yields the two's-complement word, so
        // -1.5 degrees would read 65386.
        return static_cast<uint16_t>(static_cast<int16_t>(std::lround(temp * 100)));
    }
    if (reg >= 4 && reg <= 6) {
        const int axis = reg - 4;
        return Raw(velocity(axis) * 0.95 + 0.1 * Noise(a, reg, nowMs), 0.01);
    }
    if (reg >= 19 && reg <= 21) {
        const int axis = reg - 19;
        // Displacement is velocity divided by angular frequency, times 1000: 2.2 mm/s at 25 Hz
        // gives 2.2 / 157.08 × 1000, about 14.
        return Raw(velocity(axis) / (twoPi * freqHz) * 1000.0, 1.0);
    }
    if (reg == 122) {
        return 10; // the highest order is the rotation frequency itself (1.0X)
    }
    if (reg == 123) {
        return Raw((velocity(2) * 0.95) * 0.7, 0.01);
    }
    if (reg >= 128 && reg <= 135) {
        // 0.5X, 1X, 1.5X, 2X, 3X, 4X, 5X, 6X
        static constexpr double kShare[] = {0.10, 0.80, 0.08, 0.35, 0.15, 0.06, 0.04, 0.03};
        // Noise is taken as an absolute value, so each spectrum line stays at or above its share
        // of the Z velocity.
        return Raw(velocity(2) * kShare[reg - 128] + 0.02 * std::abs(Noise(a, reg, nowMs)), 0.01);
    }
    return 0; // registers 7 to 18 carry nothing the program reads
}

// Faults apply in list order. BadCrc inverts whatever byte is last at that point, Extra appends
// zero bytes, and for Delay and Split the last entry of each kind wins.
std::vector<ReplyPart> SimSensor::Deliver(std::vector<uint8_t> reply) const {
    int delayMs = 0;
    int splitMs = -1;
    for (const Fault& f : m_faults) {
        switch (f.kind) {
        case FaultKind::BadCrc:
            reply.back() ^= 0xFF;
            break;
        case FaultKind::Extra:
            reply.insert(reply.end(), static_cast<std::size_t>(f.value), uint8_t{0});
            break;
        case FaultKind::Delay:
            delayMs = f.value;
            break;
        case FaultKind::Split:
            splitMs = f.value;
            break;
        default:
            break;
        }
    }
    // Without a Split fault, or with a reply too short to halve, a single part carries the whole
    // reply.
    if (splitMs < 0 || reply.size() < 2) {
        return {ReplyPart{delayMs, std::move(reply)}};
    }
    // An 8-byte echo splits 4 and 4, and a 7-byte reply splits 3 and 4. The first half waits
    // delayMs, the second waits splitMs after it.
    const auto half = reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2);
    return {ReplyPart{delayMs, std::vector<uint8_t>(reply.begin(), half)},
            ReplyPart{splitMs, std::vector<uint8_t>(half, reply.end())}};
}

std::vector<TimedByte> PaceReply(const std::vector<ReplyPart>& parts, uint32_t baud, bool parity,
                                 int latencyMs) {
    // One character time in microseconds: 9600 baud with parity gives 11 × 1e6 / 9600, about
    // 1145.8. A baud of 0 is treated as 1 instead of dividing by zero.
    const double charUs = (parity ? 11.0 : 10.0) * 1e6 / std::max<uint32_t>(baud, 1);
    std::vector<TimedByte> out;
    // With 5 ms latency at 9600 baud with parity, the first byte is stamped 5000 + 1145.8, rounded
    // to 6146.
    double at = latencyMs * 1000.0;
    for (const ReplyPart& part : parts) {
        at += part.delayMs * 1000.0;
        for (uint8_t b : part.bytes) {
            at += charUs; // readable once its last bit is in
            out.push_back(TimedByte{std::llround(at), b});
        }
    }
    return out;
}

// ---- SimBus ----------------------------------------------------------------------------

SimBus::SimBus(const std::vector<SensorConfig>& sensors) {
    // Sensors keep the configuration order, which decides who answers when two of them share an
    // address.
    for (const auto& c : sensors) {
        m_sensors.emplace_back(c);
    }
}

SimSensor* SimBus::Find(uint8_t address) {
    for (auto& s : m_sensors) {
        if (s.Params().address == address) {
            return &s;
        }
    }
    return nullptr;
}

std::vector<ReplyPart> SimBus::Handle(const uint8_t* frame, std::size_t length, uint32_t lineBaud,
                                      std::optional<SimParity> lineParity, int64_t nowMs) {
    if (!CrcOk(frame, length)) {
        return {};
    }
    const uint8_t address = frame[0];
    for (auto& s : m_sensors) {
        // When parity is unknown, only the baud has to match.
        const bool hears = s.Params().baud == lineBaud && (!lineParity || *lineParity == s.Parity());
        if (!hears) {
            continue;
        }
        // Broadcast address 0 reaches every sensor that hears the line, and none of them replies.
        // A unicast goes to the first matching sensor in order and ends the scan.
        if (address == 0) {
            s.Handle(frame, length, nowMs, true);
        } else if (s.Params().address == address) {
            return s.Handle(frame, length, nowMs, false);
        }
    }
    return {};
}
