// The simulated sensors, driven in-process with the program's own frames and reply check.
#include "SimBus.h"
#include "ModbusFrame.h"
#include "SensorData.h"
#include "SimOptions.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Concatenates the bytes of every reply part, dropping the delays, so a reply is checked as the
// master sees it once all parts have arrived.
std::vector<uint8_t> Joined(const std::vector<ReplyPart>& parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    }
    return all;
}

class SimBusTest : public ::testing::Test {
  protected:
    // Asks the fixture's bus with no parity given, at 9600 baud and 1000 ms unless told otherwise;
    // the bus keeps its state between calls, so writes in a test change later reads.
    std::vector<uint8_t> Ask(const ModbusRequest& r, uint32_t baud = 9600, int64_t nowMs = 1000) {
        return Joined(bus.Handle(r.data(), r.size(), baud, std::nullopt, nowMs));
    }
    ReplyStatus Check(const ModbusRequest& r, uint32_t baud = 9600, int64_t nowMs = 1000) {
        const auto reply = Ask(r, baud, nowMs);
        return CheckReply(r, reply.data(), reply.size());
    }
    uint16_t Read(uint8_t addr, uint16_t reg) {
        const auto r = BuildReadRequest(addr, reg, 1);
        const auto reply = Ask(r);
        EXPECT_EQ(CheckReply(r, reply.data(), reply.size()), ReplyStatus::Ok) << "register " << reg;
        // A one-register reply is 7 bytes (address, function, byte count, two data bytes, two CRC
        // bytes); anything else returns 0 after the failed expectation above.
        return reply.size() == 7 ? ReplyRegister(reply.data(), 0) : 0;
    }

    SimBus bus{DefaultSensors()};
};

TEST_F(SimBusTest, PollingBlocksDecodeToPlausibleReadings) {
    // Four points in simulated time, including one far past the first minutes, each decoded for
    // all six default sensors through every poll block.
    for (int64_t now : {0, 7'000, 95'000, 600'000}) {
        for (uint8_t addr = 1; addr <= 6; ++addr) {
            SensorData d;
            for (const PollBlock& b : PollBlocks) {
                const auto r = BuildReadRequest(addr, b.start, b.count);
                const auto reply = Ask(r, 9600, now);
                ASSERT_EQ(CheckReply(r, reply.data(), reply.size(), b.replyLength), ReplyStatus::Ok);
                DecodeBlock(b.kind, reply.data(), d);
            }
            EXPECT_GE(d.Temp, 25.0f);
            EXPECT_LE(d.Temp, 60.0f);
            for (float v : {d.Xvel, d.Yvel, d.Zvel}) {
                EXPECT_GT(v, 0.5f);
                EXPECT_LE(v, d.Zvel) << "Z is the fastest axis";
            }
            EXPECT_GT(d.Zdisp, 0.0f);
            EXPECT_EQ(d.MaxOrder, 1.0f);
            const auto peak = std::max_element(d.Spectrum.begin(), d.Spectrum.end());
            EXPECT_EQ(peak - d.Spectrum.begin(), 1) << "the spectrum peaks at 1X";
        }
    }
}

// Against the default group (A/B 1.4, B/C 2.8, C/D 4.5 mm/s): four sensors in A or B, one in C,
// and the sixth in B, then in D for about a minute of every episode, then back.
TEST_F(SimBusTest, DefaultSensorsShowEachZone) {
    struct Case {
        uint8_t address;
        double from, to; // seconds within the episode
        float lo, hi;    // where the fastest axis stays, mm/s
    };
    // Sensor 6 skips 195 to 235 s and 295 to 335 s: during these transitions its speed is checked
    // against neither zone.
    const Case cases[] = {
        {1, 0, 360, 0.5f, 1.4f},   {2, 0, 360, 1.4f, 2.8f},   {3, 0, 360, 0.5f, 1.4f},
        {4, 0, 360, 1.4f, 2.8f},   {5, 0, 360, 2.8f, 4.5f},   {6, 0, 195, 1.4f, 2.8f},
        {6, 235, 295, 4.5f, 8.0f}, {6, 335, 360, 1.4f, 2.8f},
    };
    for (const Case& c : cases) {
        // Cycles 0 and 3 check that the same pattern repeats every kSimEpisodeSeconds; for cycle 3
        // at s = 2.5 the time is (3 × kSimEpisodeSeconds + 2.5) × 1000 ms.
        for (int cycle : {0, 3}) {
            for (double s = c.from; s < c.to; s += 2.5) {
                const auto now = static_cast<int64_t>((cycle * kSimEpisodeSeconds + s) * 1000);
                const auto r = BuildReadRequest(c.address, PollBlocks[0].start, PollBlocks[0].count);
                const auto reply = Ask(r, 9600, now);
                SensorData d;
                // The first poll block is decoded as the steady block, which carries the three
                // velocities.
                DecodeBlock(PollBlockKind::Steady, reply.data(), d);
                const float fastest = std::max({d.Xvel, d.Yvel, d.Zvel});
                EXPECT_GE(fastest, c.lo) << "sensor " << int{c.address} << " at " << s << " s";
                EXPECT_LT(fastest, c.hi) << "sensor " << int{c.address} << " at " << s << " s";
            }
        }
    }
}

TEST_F(SimBusTest, ParameterWritesTakeEffectAndReadBack) {
    for (uint16_t reg : {168, 188, 189, 190, 191, 192}) {
        // Each register gets 1000 + its number, e.g. 168 gets 1168, so a value read back from the
        // wrong register would differ.
        const auto w = BuildWriteRequest(2, reg, static_cast<uint16_t>(1000 + reg));
        ASSERT_EQ(Check(w), ReplyStatus::Ok);
        EXPECT_EQ(Read(2, reg), 1000 + reg);
    }
    EXPECT_EQ(Read(2, 163), 3); // 9600
}

TEST_F(SimBusTest, NewAddressAndBaudApplyAfterTheEcho) {
    ASSERT_EQ(Check(BuildWriteRequest(3, 162, 40)), ReplyStatus::Ok); // echo from the old address
    // From the echo on, address 3 is silent and the sensor answers only at 40.
    EXPECT_EQ(Check(BuildReadRequest(3, 1, 1)), ReplyStatus::NoReply);
    EXPECT_EQ(Check(BuildReadRequest(40, 1, 1)), ReplyStatus::Ok);

    ASSERT_EQ(Check(BuildWriteRequest(40, 163, 7)), ReplyStatus::Ok); // 115200, echoed at 9600
    EXPECT_EQ(Check(BuildReadRequest(40, 1, 1), 9600), ReplyStatus::NoReply);
    EXPECT_EQ(Check(BuildReadRequest(40, 1, 1), 115200), ReplyStatus::Ok);
}

TEST_F(SimBusTest, ControlCommandsSaveRestartAndRestoreFactory) {
    ASSERT_EQ(Check(BuildWriteRequest(1, 168, 3000)), ReplyStatus::Ok);
    ASSERT_EQ(Check(BuildWriteRequest(1, 160, 11)), ReplyStatus::Ok);   // save
    // 4000 sits in the live register but not in the saved set, so the restart below drops it.
    ASSERT_EQ(Check(BuildWriteRequest(1, 168, 4000)), ReplyStatus::Ok); // not saved

    ASSERT_EQ(Check(BuildWriteRequest(1, 160, 33), 9600, 10'000), ReplyStatus::Ok); // restart
    // Half a second after the restart the sensor is still silent; at 1001 ms it answers again.
    EXPECT_EQ(Check(BuildReadRequest(1, 168, 1), 9600, 10'500), ReplyStatus::NoReply);
    const auto r = BuildReadRequest(1, 168, 1);
    const auto reply = Ask(r, 9600, 11'001);
    ASSERT_EQ(CheckReply(r, reply.data(), reply.size()), ReplyStatus::Ok);
    EXPECT_EQ(ReplyRegister(reply.data(), 0), 3000) << "a restart comes back with the saved value";

    // Factory settings bring back the address and values the sensor started with.
    ASSERT_EQ(Check(BuildWriteRequest(2, 168, 4000)), ReplyStatus::Ok);
    // Moving sensor 2 to address 9 makes the factory command go to 9.
    ASSERT_EQ(Check(BuildWriteRequest(2, 162, 9)), ReplyStatus::Ok);
    ASSERT_EQ(Check(BuildWriteRequest(9, 160, 22)), ReplyStatus::Ok);
    EXPECT_EQ(Read(2, 168), 2500);
}

struct ExceptionCase {
    const char* name;
    ModbusRequest request;
    uint8_t code;
};

class SimBusExceptions : public SimBusTest, public ::testing::WithParamInterface<ExceptionCase> {};

// An exception reply is 5 bytes: the request's address, its function with the top bit set, the
// exception code and a CRC, low byte first.
TEST_P(SimBusExceptions, AnswerWithTheStandardExceptionReply) {
    const ModbusRequest& r = GetParam().request;
    const auto reply = Ask(r);
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[0], r[0]);
    EXPECT_EQ(reply[1], r[1] | 0x80);
    EXPECT_EQ(reply[2], GetParam().code);
    const unsigned crc = ModbusCrc16(reply.data(), 3);
    EXPECT_EQ(reply[3] | reply[4] << 8, static_cast<int>(crc));
    EXPECT_NE(CheckReply(r, reply.data(), reply.size()), ReplyStatus::Ok) << "no value for the program";
}

// Changes the function byte of a valid read and recomputes the CRC over the first six bytes;
// without that the bus would drop the request as one with a bad CRC.
ModbusRequest WithFunction(uint8_t function) {
    ModbusRequest r = BuildReadRequest(1, 0, 1);
    r[1] = function;
    const unsigned crc = ModbusCrc16(r.data(), 6);
    r[6] = static_cast<uint8_t>(crc & 0xFF);
    r[7] = static_cast<uint8_t>(crc >> 8);
    return r;
}

// Codes as the Modbus standard numbers them: 1 for a function the sensor does not serve, 2 for a
// register address it does not serve or may not write, 3 for a value it refuses, such as count 0,
// address 241, baud code 10 or command 44.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimBusExceptions,
    ::testing::Values(ExceptionCase{"unserved_function", WithFunction(0x04), 0x01},
                      ExceptionCase{"unserved_register", BuildReadRequest(1, 50, 1), 0x02},
                      ExceptionCase{"block_runs_past_steady", BuildReadRequest(1, 20, 3), 0x02},
                      ExceptionCase{"count_zero", BuildReadRequest(1, 0, 0), 0x03},
                      ExceptionCase{"write_measurement", BuildWriteRequest(1, 3, 100), 0x02},
                      ExceptionCase{"address_out_of_range", BuildWriteRequest(1, 162, 241), 0x03},
                      ExceptionCase{"unknown_baud_code", BuildWriteRequest(1, 163, 10), 0x03},
                      ExceptionCase{"unknown_command", BuildWriteRequest(1, 160, 44), 0x03}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimBusTest, WhatARealSlaveIgnoresGetsNoReply) {
    ModbusRequest badCrc = BuildReadRequest(1, 0, 22);
    // Flipping the lowest bit of the CRC's high byte breaks the check.
    badCrc[7] ^= 0x01;
    EXPECT_TRUE(Ask(badCrc).empty());
    EXPECT_TRUE(Ask(BuildReadRequest(9, 0, 22)).empty()) << "no sensor at 9";
    EXPECT_TRUE(Ask(BuildReadRequest(1, 0, 22), 19200).empty()) << "other rate";
    const auto r = BuildReadRequest(1, 0, 22);
    // Handle is called directly here to pass odd parity, which Ask cannot.
    EXPECT_TRUE(bus.Handle(r.data(), r.size(), 9600, SimParity::Odd, 0).empty()) << "other parity";

    // A broadcast write is carried out by every sensor at the rate, silently.
    const auto b = BuildWriteRequest(0, 168, 1234);
    EXPECT_TRUE(Ask(b).empty());
    EXPECT_EQ(Read(1, 168), 1234);
    EXPECT_EQ(Read(6, 168), 1234);
}

struct FaultCase {
    const char* name;
    Fault fault;
    ReplyStatus status;      // of the whole reply
    std::size_t extraBytes;  // beyond the 7-byte answer
    std::vector<int> delays; // per part
};

class SimBusFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimBusFaults, ShapeTheReply) {
    const FaultCase& c = GetParam();
    // One sensor at address 5, 9600 baud, even parity, carrying only the fault under test.
    SimBus bus({SensorConfig{5, 9600, SimParity::Even, {c.fault}, {}}});
    const auto r = BuildReadRequest(5, 1, 1);
    const auto parts = bus.Handle(r.data(), r.size(), 9600, std::nullopt, 0);
    std::vector<int> delays;
    for (const auto& p : parts) {
        delays.push_back(p.delayMs);
    }
    EXPECT_EQ(delays, c.delays);
    const auto all = Joined(parts);
    if (c.fault.kind == FaultKind::Silent) {
        EXPECT_TRUE(all.empty());
        return;
    }
    // An exception reply is 5 bytes, so its length is left unchecked and CheckReply reports
    // WrongLength against the 7 expected.
    if (c.fault.kind != FaultKind::Exception) {
        EXPECT_EQ(all.size(), 7 + c.extraBytes);
    }
    // Trailing extra bytes are cut off first, so the first 7 bytes must still be a valid reply.
    EXPECT_EQ(CheckReply(r, all.data(), all.size() - c.extraBytes), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimBusFaults,
    ::testing::Values(FaultCase{"silent", {FaultKind::Silent, 0}, ReplyStatus::NoReply, 0, {}},
                      FaultCase{"exception", {FaultKind::Exception, 0}, ReplyStatus::WrongLength, 0, {0}},
                      FaultCase{"badcrc", {FaultKind::BadCrc, 0}, ReplyStatus::BadCrc, 0, {0}},
                      FaultCase{"delay", {FaultKind::Delay, 80}, ReplyStatus::Ok, 0, {80}},
                      FaultCase{"split", {FaultKind::Split, 30}, ReplyStatus::Ok, 0, {0, 30}},
                      FaultCase{"extra", {FaultKind::Extra, 3}, ReplyStatus::Ok, 3, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// RequestLength returns 0 until the bytes seen fix the length: function 3 needs two bytes and
// gives 8; function 16 needs the byte count at index 6, here 4, giving 7 + 4 + 2 = 13; function
// 0x2B stays unknown.
TEST(SimRequestLength, FromFunctionCodeOrUnknown) {
    const uint8_t read[] = {1, 3};
    const uint8_t multi[] = {1, 16, 0, 10, 0, 2, 4};
    const uint8_t other[] = {1, 0x2B, 0x0E};
    EXPECT_EQ(RequestLength(read, 1), 0u);
    EXPECT_EQ(RequestLength(read, 2), 8u);
    EXPECT_EQ(RequestLength(multi, 6), 0u);
    EXPECT_EQ(RequestLength(multi, 7), 13u);
    EXPECT_EQ(RequestLength(other, 3), 0u);
}

struct OptionsCase {
    std::vector<std::string> args;
    bool ok;
    std::size_t sensors;
};

class SimOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SimOptionsTest, Parse) {
    SimOptions o;
    std::string error;
    EXPECT_EQ(ParseSimOptions(GetParam().args, o, error), GetParam().ok) << error;
    // Sensor counts are checked only for accepted runs that are not --help.
    if (GetParam().ok && !o.help) {
        EXPECT_EQ(o.sensors.size(), GetParam().sensors);
    }
}

// Without --sensor the six default sensors are kept, and --sensor replaces them with exactly those
// given. Refused: no arguments, both --link and --device, address 0, rate 1200, mark parity, a
// repeated address, a delay with no value, a fault or --set for a sensor that is not there, an
// unknown fault, latency that is negative or has a unit, --link or --set without a value, a value
// past 65535 or a non-numeric register, a bad --unplug-after, --replug-after alone, and unplugging
// a --device.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOptionsTest,
    ::testing::Values(OptionsCase{{"--link", "/tmp/x"}, true, 6},
                      OptionsCase{{"--link", "/tmp/x", "--sensor", "3:57600:odd", "--sensor", "4", "--fault",
                                   "4:delay:100", "--fault", "4:extra"},
                                  true,
                                  2},
                      OptionsCase{{"--device", "/dev/ttyUSB0", "--line", "19200:none"}, true, 6},
                      OptionsCase{{"--help"}, true, 0}, OptionsCase{{}, false, 0},
                      OptionsCase{{"--link", "a", "--device", "b"}, false, 0},
                      OptionsCase{{"--link", "a", "--sensor", "0"}, false, 0},
                      OptionsCase{{"--link", "a", "--sensor", "1:1200"}, false, 0},
                      OptionsCase{{"--link", "a", "--sensor", "1:9600:mark"}, false, 0},
                      OptionsCase{{"--link", "a", "--sensor", "1", "--sensor", "1:19200"}, false, 0},
                      OptionsCase{{"--link", "a", "--fault", "1:delay"}, false, 0},
                      OptionsCase{{"--link", "a", "--fault", "9:silent"}, false, 0},
                      OptionsCase{{"--link", "a", "--fault", "1:melt"}, false, 0},
                      OptionsCase{{"--link", "a", "--latency", "-1"}, false, 0},
                      OptionsCase{{"--link", "a", "--latency", "5ms"}, false, 0},
                      OptionsCase{{"--link"}, false, 0},
                      OptionsCase{{"--link", "a", "--set", "2:0=550", "--set", "2:3=-150"}, true, 6},
                      OptionsCase{{"--link", "a", "--set", "7:0=550"}, false, 0},
                      OptionsCase{{"--link", "a", "--set", "2:0"}, false, 0},
                      OptionsCase{{"--link", "a", "--set", "2:0=65536"}, false, 0},
                      OptionsCase{{"--link", "a", "--set", "2:x=1"}, false, 0},
                      OptionsCase{{"--link", "a", "--unplug-after", "2.5", "--replug-after", "0"}, true, 6},
                      OptionsCase{{"--link", "a", "--unplug-after", "-1"}, false, 0},
                      OptionsCase{{"--link", "a", "--unplug-after", "2s"}, false, 0},
                      OptionsCase{{"--link", "a", "--replug-after", "1"}, false, 0},
                      OptionsCase{{"--device", "/dev/ttyUSB0", "--unplug-after", "1"}, false, 0}));

// A held register reads as given through the program's own decoding; the others go on drifting.
TEST(SimOptionsSet, HoldsTheRegisterOfThatSensorOnly) {
    // Register 0 of sensor 2 is set twice; the later 320 must win over 550.
    SimOptions o;
    std::string error;
    ASSERT_TRUE(ParseSimOptions({"--link", "a", "--set", "2:0=550", "--set", "2:3=-150", "--set", "2:0=320"},
                                o, error))
        << error;
    SimBus bus(o.sensors);
    const PollBlock& steady = PollBlocks[0];
    ASSERT_EQ(steady.kind, PollBlockKind::Steady);
    for (int64_t now : {0, 95'000}) {
        SensorData held, other;
        for (auto [addr, d] : {std::pair{uint8_t{2}, &held}, std::pair{uint8_t{3}, &other}}) {
            const auto r = BuildReadRequest(addr, steady.start, steady.count);
            const auto reply = Joined(bus.Handle(r.data(), r.size(), 9600, std::nullopt, now));
            ASSERT_EQ(CheckReply(r, reply.data(), reply.size(), steady.replyLength), ReplyStatus::Ok);
            DecodeBlock(steady.kind, reply.data(), *d);
        }
        // Register 0 set to 320 decodes as Xvel 3.20 and register 3 set to -150 as Temp -1.5, so
        // both scale by 1/100; this holds at 0 and at 95 s alike.
        EXPECT_FLOAT_EQ(held.Xvel, 3.20f) << "the last --set of a register holds";
        EXPECT_FLOAT_EQ(held.Temp, -1.5f);
        EXPECT_NE(other.Xvel, 3.20f);
    }
}

// --pace alone sets latency 5 ms; an explicit --latency, even 0, overrides it, and --latency works
// without --pace.
TEST(SimOptionsPace, LatencyIsFiveWithPaceUnlessGiven) {
    const struct {
        std::vector<std::string> args;
        bool pace;
        int latencyMs;
    } cases[] = {{{"--link", "a"}, false, 0},
                 {{"--link", "a", "--pace"}, true, 5},
                 {{"--link", "a", "--pace", "--latency", "0"}, true, 0},
                 {{"--link", "a", "--latency", "40"}, false, 40}};
    for (const auto& c : cases) {
        SimOptions o;
        std::string error;
        ASSERT_TRUE(ParseSimOptions(c.args, o, error)) << error;
        EXPECT_EQ(o.pace, c.pace);
        EXPECT_EQ(o.latencyMs, c.latencyMs);
    }
}

// Reply parts as the bus returns them, the line settings, and the expected time each byte becomes
// readable, in microseconds.
struct PaceCase {
    const char* name;
    std::vector<ReplyPart> parts;
    uint32_t baud;
    bool parity;
    int latencyMs;
    std::vector<int64_t> atUs; // when each byte is readable
};

class SimPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(SimPace, BytesLeaveAtTheLinesRate) {
    const PaceCase& c = GetParam();
    std::vector<int64_t> at;
    std::vector<uint8_t> bytes;
    // PaceReply turns parts into timed bytes; the test checks the times and that the bytes are
    // those of the parts, in order.
    for (const TimedByte& b : PaceReply(c.parts, c.baud, c.parity, c.latencyMs)) {
        at.push_back(b.atUs);
        bytes.push_back(b.byte);
    }
    EXPECT_EQ(at, c.atUs);
    EXPECT_EQ(bytes, Joined(c.parts));
}

// Traced: 5000 + 1145.8 = 6145.8 gives 6146, then each byte adds 1145.8 µs. Without parity a byte
// is 10 bits, 4166.7 µs at 2400, so 4167 and 8333. For the split, a 350 ms delay plus 5 ms latency
// plus one byte gives 356146; the 30 ms gap and one more byte give 387292, so latency is added
// once.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimPace,
    ::testing::Values(
        // 11 bits at 9600: 1145.8 us a byte, after 5 ms.
        PaceCase{"parity_9600", {{0, {1, 2, 3}}}, 9600, true, 5, {6146, 7292, 8438}},
        PaceCase{"no_parity_2400", {{0, {1, 2}}}, 2400, false, 0, {4167, 8333}},
        // A late reply waits first; a split's gap follows the first half's last byte.
        PaceCase{"delay_then_split", {{350, {1}}, {30, {2}}}, 9600, true, 5, {356146, 387292}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
