// Polling and record ticks against a scripted bus: the order of requests and log lines,
// decoding, the failure lines, the walk over the address list, the record samples and the
// reading states the results leave.
#include "PollingCycle.h"
#include "FrameBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace {

// Answers each request with the next scripted reply (empty: silence) and records traffic.
class ScriptedBus : public BusTransport {
  public:
    // The next reply is taken per request; an empty entry, or an empty queue, means silence.
    std::deque<Bytes> replies;
    // Each request's bytes and timeout are recorded in order, so tests can count requests per tick
    // and read the slave address from byte 0.
    std::vector<Bytes> sent;
    std::vector<uint32_t> waits;

    // Each Send replaces the pending reply, so leftovers from a previous request never leak into
    // the next one. It returns -1 on silence and otherwise the pending size.
    int Send(const uint8_t* data, int length, uint32_t timeoutMs) override {
        sent.emplace_back(data, data + length);
        waits.push_back(timeoutMs);
        m_pending.clear();
        if (!replies.empty()) {
            m_pending = replies.front();
            replies.pop_front();
        }
        return m_pending.empty() ? -1 : static_cast<int>(m_pending.size());
    }
    // Copies at most capacity bytes and drops the rest, so a reply longer than the buffer arrives
    // cut. A second Receive gets 0 bytes.
    int Receive(uint8_t* buffer, int capacity) override {
        const int n = std::min(capacity, static_cast<int>(m_pending.size()));
        std::copy_n(m_pending.begin(), n, buffer);
        m_pending.clear();
        return n;
    }
    // The adapter is pulled out once this many requests have gone (never when negative).
    int lostAfterSends = -1;
    // Reports the line lost once the number of sends reaches lostAfterSends. With 0 it is lost
    // before anything has gone out.
    bool LineLost(std::string& reason) override {
        if (lostAfterSends < 0 || static_cast<int>(sent.size()) < lostAfterSends) {
            return false;
        }
        reason = "Input/output error";
        return true;
    }

  private:
    Bytes m_pending;
};

// A 0x03 reply carrying `regs`.
Bytes ReadReply(uint8_t address, const std::vector<uint16_t>& regs) {
    // Builds address, 0x03 and a byte count of twice the registers, then each register high byte
    // first; WithCrc appends the CRC.
    Bytes frame{address, 0x03, static_cast<uint8_t>(regs.size() * 2)};
    for (uint16_t r : regs) {
        frame.push_back(static_cast<uint8_t>(r >> 8));
        frame.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    return WithCrc(frame);
}

// Twenty-two registers make a 49-byte reply, the steady read's expected length.
Bytes SteadyReply(uint8_t address) {
    std::vector<uint16_t> regs(22, 0);
    regs[0] = 150;     // Xvel 1.50
    regs[3] = 0x0A28;  // Temp 26.00
    regs[4] = 0x012C;  // Xacc 3.00
    regs[19] = 0x007B; // Xdisp 123
    return ReadReply(address, regs);
}
Bytes SpectrumReply(uint8_t address) {
    return ReadReply(address, {10, 20, 30, 40, 50, 60, 70, 80});
}
// 0x23 decodes to MaxOrder 3.5 and 250 to an energy of 2.5.
Bytes MaxOrderReply(uint8_t address) {
    return ReadReply(address, {0x0023, 250});
}

// Statuses are in read order: steady, spectrum, highest order.
constexpr std::array<ReplyStatus, 3> kAllPassed{ReplyStatus::Ok, ReplyStatus::Ok, ReplyStatus::Ok};
constexpr std::array<ReplyStatus, 3> kAllFailed{ReplyStatus::NoReply, ReplyStatus::NoReply,
                                                ReplyStatus::NoReply};

std::string Hex(const Bytes& b) {
    return FormatHex(b.data(), b.size());
}

// The log and pause sinks are captured into vectors, so lines and pauses can be checked and no
// real waiting happens.
class PollingCycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        acq.Port = PortState::Open;
        acq.BusTimeout = 120;
        cycle.SetLogSink([this](std::string line) { lines.push_back(std::move(line)); });
        cycle.SetPause([this](int ms) { pauses.push_back(ms); });
    }

    void Script(const std::vector<Bytes>& replies) { bus.replies.assign(replies.begin(), replies.end()); }

    AcquisitionState acq;
    ScriptedBus bus;
    // Declared after acq and bus, so both exist before the cycle is built with references to them.
    PollingCycle cycle{acq, bus};
    std::vector<std::string> lines;
    std::vector<int> pauses;
    const SensorAddresses allSix{1, 2, 3, 4, 5, 6};
};

// Sensor 1 sits at table index 0. The three reads are separated by two 50 ms pauses, and every
// Send gets the 120 ms bus timeout.
TEST_F(PollingCycleTest, OneTickReadsOneSensorWithThreeRequestsAndSixLines) {
    Script({SteadyReply(1), SpectrumReply(1), MaxOrderReply(1)});
    cycle.PollTick(allSix, true, true);

    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Tx(稳态数据): 01 03 00 00 00 16 C4 04 ");
    EXPECT_EQ(lines[1], "Rx(稳态数据): " + Hex(SteadyReply(1)));
    EXPECT_EQ(lines[2], "Tx(频谱数据): 01 03 00 80 00 08 45 E4 ");
    EXPECT_EQ(lines[3], "Rx(频谱数据): " + Hex(SpectrumReply(1)));
    EXPECT_EQ(lines[4], "Tx(Z轴最高阶): 01 03 00 7A 00 02 E5 D2 ");
    EXPECT_EQ(lines[5], "Rx(Z轴最高阶): " + Hex(MaxOrderReply(1)));
    EXPECT_EQ(pauses, (std::vector<int>{50, 50}));
    EXPECT_EQ(bus.waits, (std::vector<uint32_t>{120, 120, 120}));

    const SensorData& d = acq.SensorTable[0];
    EXPECT_FLOAT_EQ(d.Temp, 26.0f);
    EXPECT_FLOAT_EQ(d.Xacc, 3.0f);
    EXPECT_FLOAT_EQ(d.Xvel, 1.5f);
    EXPECT_FLOAT_EQ(d.Xdisp, 123.0f);
    EXPECT_FLOAT_EQ(d.Spectrum[7], 0.8f);
    EXPECT_FLOAT_EQ(d.MaxOrder, 3.5f);
    EXPECT_FLOAT_EQ(d.MaxOrderEnergy, 2.5f);
    EXPECT_EQ(cycle.PollCount(), 1u);
    // Only one sensor is read per tick, so sensor 2 is still untouched and not online.
    EXPECT_FLOAT_EQ(acq.SensorTable[1].Temp, 0.0f);
    EXPECT_TRUE(acq.SensorStates.Online(0));
    EXPECT_FALSE(acq.SensorStates.Online(1));
}

struct FaultCase {
    const char* name;
    std::size_t read; // 0 steady, 1 spectrum, 2 highest order
    Bytes reply;
    std::string rxLine; // expected Rx line of the faulty read
};

class PollingFaultTest : public PollingCycleTest, public ::testing::WithParamInterface<FaultCase> {};

// A faulty read logs its line, leaves its block's fields alone, and the other two still run.
TEST_P(PollingFaultTest, FaultyReadIsLoggedAndNotDecoded) {
    const FaultCase& c = GetParam();
    std::vector<Bytes> replies{SteadyReply(3), SpectrumReply(3), MaxOrderReply(3)};
    replies[c.read] = c.reply;
    Script(replies);
    // Preset values show whether the faulty block's fields were left alone.
    acq.SensorTable[2].Temp = -5.0f;
    acq.SensorTable[2].Spectrum[0] = 9.0f;
    acq.SensorTable[2].MaxOrder = 7.0f;

    // Address 3 is the only nonzero entry, so this single tick reaches table index 2.
    cycle.PollTick({0, 0, 3, 0, 0, 0}, true, true);

    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2 * c.read + 1], c.rxLine);
    const SensorData& d = acq.SensorTable[2];
    // The blocks that still ran decode normally: Temp 26, Spectrum[0] 10 / 100 = 0.1 and MaxOrder
    // 3.5.
    EXPECT_FLOAT_EQ(d.Temp, c.read == 0 ? -5.0f : 26.0f);
    EXPECT_FLOAT_EQ(d.Spectrum[0], c.read == 1 ? 9.0f : 0.1f);
    EXPECT_FLOAT_EQ(d.MaxOrder, c.read == 2 ? 7.0f : 3.5f);
    for (std::size_t b = 0; b < PollBlocks.size(); ++b) {
        EXPECT_EQ(acq.SensorStates.BlockValid(2, PollBlocks[b].kind), b != c.read) << PollBlocks[b].logName;
    }
}

// Flips bit 6 of byte 5, a data byte in each of these frames, so the CRC no longer matches.
Bytes Corrupted(Bytes b) {
    b[5] ^= 0x40;
    return b;
}

// An exception reply or a frame that cannot be found is reported with its byte count and "Error".
// A frame of the right shape with a bad CRC or another slave's address is printed in hex followed
// by "Invalid". Silence gives "None".
const FaultCase kFaults[] = {
    {"silent", 0, {}, "Rx(稳态数据): None Modbus Reply!"},
    {"exception", 0, WithCrc({3, 0x83, 0x02}), "Rx(稳态数据): 5 Bytes,Error Modbus Reply!"},
    {"bad_crc", 0, Corrupted(SteadyReply(3)),
     "Rx(稳态数据): " + Hex(Corrupted(SteadyReply(3))) + "Invalid Modbus Reply!"},
    {"other_slave", 0, SteadyReply(4), "Rx(稳态数据): " + Hex(SteadyReply(4)) + "Invalid Modbus Reply!"},
    {"spectrum_silent", 1, {}, "Rx(频谱数据): None Modbus Reply!"},
    {"order_ten_bytes_without_a_frame", 2,
     [] {
         // The corrupted 9-byte highest-order reply plus one byte makes 10 bytes, and no valid
         // frame is found in them.
         Bytes b = Corrupted(MaxOrderReply(3));
         b.push_back(0);
         return b;
     }(),
     "Rx(Z轴最高阶): 10 Bytes,Error Modbus Reply!"},
};

INSTANTIATE_TEST_SUITE_P(Faults, PollingFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExtraCase {
    const char* name;
    Bytes reply; // to the steady read
    std::string suffix;
};

class PollingExtraTest : public PollingCycleTest, public ::testing::WithParamInterface<ExtraCase> {};

// A good frame among foreign bytes is what the sensor sent: taken, and the rest said on its line.
TEST_P(PollingExtraTest, FrameIsTakenAndTheRestSaid) {
    const ExtraCase& c = GetParam();
    Script({c.reply, SpectrumReply(3), MaxOrderReply(3)});
    cycle.PollTick({0, 0, 3, 0, 0, 0}, true, true);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Rx(稳态数据): " + Hex(SteadyReply(3)) + c.suffix);
    EXPECT_FLOAT_EQ(acq.SensorTable[2].Temp, 26.0f);
    EXPECT_TRUE(acq.SensorStates.Online(2));
}

Bytes Joined(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, PollingExtraTest,
                         ::testing::Values(ExtraCase{"two_bytes_after", Joined(SteadyReply(3), {0x00, 0xFF}),
                                                     "51 Bytes, 2 Bytes extra"},
                                           ExtraCase{"sent_twice", Joined(SteadyReply(3), SteadyReply(3)),
                                                     "98 Bytes, 49 Bytes extra"},
                                           ExtraCase{"late_answer_of_another_before",
                                                     Joined(MaxOrderReply(2), SteadyReply(3)),
                                                     "58 Bytes, 9 Bytes extra"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollingCycleTest, TicksWalkTheListSkippingZeroAddresses) {
    // Only sensor 2 (address 7): one read, then an empty tick that runs off the end.
    const SensorAddresses one{0, 7, 0, 0, 0, 0};
    // Records the requests each tick sent, to show which ticks found a sensor and which found
    // none.
    std::vector<std::size_t> requestsPerTick;
    for (int tick = 0; tick < 4; ++tick) {
        const std::size_t before = bus.sent.size();
        cycle.PollTick(one, true, true);
        requestsPerTick.push_back(bus.sent.size() - before);
    }
    EXPECT_EQ(requestsPerTick, (std::vector<std::size_t>{3, 0, 3, 0}));
    EXPECT_EQ(bus.sent[0][0], 7);
    EXPECT_EQ(cycle.PollCount(), 12u); // each pass ends on a multiple of six

    // Invalid list or polling paused: nothing at all, the count included.
    cycle.PollTick(one, false, true);
    cycle.PollTick(one, true, false);
    EXPECT_EQ(cycle.PollCount(), 12u);
    // Six requests came from the two ticks that read sensor 2, and the two refused ticks add none.
    EXPECT_EQ(bus.sent.size(), 6u);
}

// A closed port still advances the walk and the count. After two ticks the next open tick goes to
// address 3.
TEST_F(PollingCycleTest, ClosedPortSendsNothingButTheWalkGoesOn) {
    acq.Port = PortState::Closed;
    cycle.PollTick(allSix, true, true);
    cycle.PollTick(allSix, true, true);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(bus.sent.empty());
    EXPECT_EQ(cycle.PollCount(), 2u);

    acq.Port = PortState::Open;
    cycle.PollTick(allSix, true, true); // continues with sensor 3
    ASSERT_FALSE(bus.sent.empty());
    EXPECT_EQ(bus.sent[0][0], 3);
}

// Address 256 has the low byte 0, so the request goes out to slave 0. No reply is scripted, so it
// logs silence.
TEST_F(PollingCycleTest, AddressAbove255GoesOutAsItsLowByte) {
    cycle.PollTick({256, 1, 0, 0, 0, 0}, true, true); // not skipped: its low 16 bits are not 0
    ASSERT_EQ(bus.sent.size(), 3u);
    EXPECT_EQ(bus.sent[0][0], 0);
    EXPECT_EQ(lines[1], "Rx(稳态数据): None Modbus Reply!");
}

// A line found lost ends the tick's reads there: what came before it stands, nothing more goes out.
TEST_F(PollingCycleTest, LostLineEndsTheReadsWhereItIsFound) {
    // Each case gives the number of sends after which the line is lost. With 0 nothing is sent and
    // all reads are NoReply. With 1 only the steady read completes. With 3 all three complete
    // before the loss is seen, and -1 never loses the line. Two lines per send, hence lines / 2
    // sends.
    const struct {
        int lostAfterSends;
        std::size_t lines;
        std::array<ReplyStatus, 3> status;
    } cases[] = {
        {0, 0, {ReplyStatus::NoReply, ReplyStatus::NoReply, ReplyStatus::NoReply}},
        {1, 2, {ReplyStatus::Ok, ReplyStatus::NoReply, ReplyStatus::NoReply}},
        {3, 6, {ReplyStatus::Ok, ReplyStatus::Ok, ReplyStatus::Ok}}, // lost during the last read
        {-1, 6, {ReplyStatus::Ok, ReplyStatus::Ok, ReplyStatus::Ok}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lostAfterSends);
        ScriptedBus line;
        line.replies = {SteadyReply(1), SpectrumReply(1), MaxOrderReply(1)};
        line.lostAfterSends = c.lostAfterSends;
        // ReadSensor is called directly on its own bus with a pause that does nothing, so the
        // result is checked before anything is applied.
        const PollResult r = PollingCycle::ReadSensor(line, PollRequest{0, 1, 100}, [](int) {});
        EXPECT_EQ(r.lines.size(), c.lines);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(line.sent.size(), c.lines / 2);
        EXPECT_EQ(r.line.lost, c.lostAfterSends >= 0);
        EXPECT_EQ(r.line.reason, c.lostAfterSends >= 0 ? "Input/output error" : "");
    }
}

// No record is handed over while the port is closed. While it is open, all six samples share one
// Time and msTime, and msTime stays below 1000.
TEST_F(PollingCycleTest, RecordTickHandsSixSamplesWhilePortOpen) {
    int calls = 0;
    SensorSamples got;
    int32_t gotTime = 0;
    cycle.SetRecordSink([&](int32_t t, uint16_t ms, const SensorSamples& s) {
        ++calls;
        gotTime = t;
        got = s;
        EXPECT_LT(ms, 1000);
    });
    acq.Port = PortState::Closed;
    cycle.RecordTick();
    EXPECT_EQ(calls, 0);

    acq.Port = PortState::Open;
    for (int i = 0; i < kSensorCount; ++i) {
        acq.SensorTable[i].Temp = 20.0f + i;
        acq.SensorTable[i].Zdisp = 100.0f * i;
        // Marking every sensor as having passed all reads makes it online, so its values go into
        // the row.
        acq.SensorStates.Update(i, kAllPassed);
    }
    cycle.RecordTick();
    ASSERT_EQ(calls, 1);
    for (int i = 0; i < kSensorCount; ++i) {
        EXPECT_FLOAT_EQ(got[i].T_Shell, 20.0f + i);
        EXPECT_FLOAT_EQ(got[i].Disp_Z, 100.0f * i);
        EXPECT_EQ(got[i].Time, gotTime);
        EXPECT_EQ(got[i].msTime, got[0].msTime);
    }
    EXPECT_TRUE(bus.sent.empty()); // recording reads the table, never the bus
}

// The charts take the record's own row; while the port is closed they still get one, without
// values (their gap), and nothing is recorded.
TEST_F(PollingCycleTest, RecordTickFeedsTheChartsTheRecordsRow) {
    // The first tick, with the port open, feeds both sinks. The second, with the port closed,
    // feeds only the charts, with no values.
    std::vector<SensorSamples> recorded, charted;
    cycle.SetRecordSink([&](int32_t, uint16_t, const SensorSamples& s) { recorded.push_back(s); });
    cycle.SetSampleSink([&](const SensorSamples& s) { charted.push_back(s); });
    acq.SensorTable[0].Temp = 21.5f;
    acq.SensorStates.Update(0, kAllPassed);
    acq.Port = PortState::Open;
    cycle.RecordTick();
    acq.Port = PortState::Closed;
    cycle.RecordTick();

    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_EQ(charted.size(), 2u);
    for (int i = 0; i < kSensorCount; ++i) {
        EXPECT_EQ(charted[0][i].Time, recorded[0][i].Time);
        EXPECT_EQ(charted[0][i].msTime, recorded[0][i].msTime);
        for (int ch = 0; ch < kTrendChannels; ++ch) {
            EXPECT_EQ(HasValue(charted[0][i].Value(ch)), HasValue(recorded[0][i].Value(ch)));
            EXPECT_FALSE(HasValue(charted[1][i].Value(ch))) << "sensor " << i + 1 << " channel " << ch;
        }
    }
    EXPECT_FLOAT_EQ(charted[0][0].T_Shell, 21.5f);
}

// What a record tick hands over for each reading state: the table's values only for a sensor
// that is online, no values at all otherwise; the row itself is never left out.
TEST_F(PollingCycleTest, RecordTickGivesNoValuesForSensorsThatAreNotOnline) {
    // Sensor 2 missed once and stays online. Sensor 3 missed twice and is offline. Sensor 5's
    // address was set to 0 and sensor 4 never answered, so neither gets values.
    std::vector<SensorSamples> rows;
    cycle.SetRecordSink([&](int32_t, uint16_t, const SensorSamples& s) { rows.push_back(s); });
    acq.SensorStates.FollowAddresses({1, 2, 3, 4, 5, 6});
    for (int i = 0; i < kSensorCount; ++i) {
        acq.SensorTable[i].Temp = 20.0f + i;
        acq.SensorTable[i].Zdisp = 100.0f + i;
    }
    acq.SensorStates.Update(0, kAllPassed);                                         // online
    acq.SensorStates.Update(1, kAllPassed), acq.SensorStates.Update(1, kAllFailed); // one miss: still online
    acq.SensorStates.Update(2, kAllPassed), acq.SensorStates.Update(2, kAllFailed),
        acq.SensorStates.Update(2, kAllFailed);
    // sensor 4 never answered
    acq.SensorStates.Update(4, kAllPassed),
        acq.SensorStates.FollowAddresses({1, 2, 3, 4, 0, 6}); // now unused
    acq.SensorStates.Update(5, kAllPassed);
    cycle.RecordTick();
    acq.SensorStates.MarkAllOffline(); // the line is gone: the row is still written, without values
    cycle.RecordTick();

    ASSERT_EQ(rows.size(), 2u);
    const bool online[kSensorCount] = {true, true, false, false, false, true};
    for (int i = 0; i < kSensorCount; ++i) {
        for (int ch = 0; ch < kTrendChannels; ++ch) {
            EXPECT_EQ(HasValue(rows[0][i].Value(ch)), online[i]) << "sensor " << i + 1 << " channel " << ch;
            EXPECT_FALSE(HasValue(rows[1][i].Value(ch))) << "sensor " << i + 1 << " channel " << ch;
        }
        EXPECT_EQ(rows[0][i].Time, rows[0][0].Time);
    }
    // Only online sensors carry their table values: index 1 has Temp 21 and index 5 has Zdisp 105.
    EXPECT_FLOAT_EQ(rows[0][1].T_Shell, 21.0f);
    EXPECT_FLOAT_EQ(rows[0][5].Disp_Z, 105.0f);
}

// A reply that comes back after the sensor's readings started over is logged, not taken.
class StalePollTest : public PollingCycleTest, public ::testing::WithParamInterface<const char*> {};

// The request is taken and the bus read completes before the change, and the change comes before
// Apply. The reply is still logged as six lines, but the table and reading state stay untouched.
TEST_P(StalePollTest, ReplyFromBeforeTheChangeIsOnlyLogged) {
    const std::string change = GetParam();
    const SensorAddresses addresses{0, 0, 3, 0, 0, 0};
    acq.SensorStates.FollowAddresses(addresses);
    const auto request = cycle.NextRequest(addresses, true, true);
    ASSERT_TRUE(request.has_value());
    Script({SteadyReply(3), SpectrumReply(3), MaxOrderReply(3)});
    const PollResult result = PollingCycle::ReadSensor(bus, *request, [](int) {});

    if (change == "port reopened") {
        acq.SensorStates.Restart();
    } else if (change == "line lost") {
        acq.SensorStates.MarkAllOffline();
    } else {
        acq.SensorStates.FollowAddresses({0, 0, 4, 0, 0, 0});
    }
    cycle.Apply(result);

    EXPECT_EQ(lines.size(), 6u);
    EXPECT_FLOAT_EQ(acq.SensorTable[2].Temp, 0.0f);
    EXPECT_FALSE(acq.SensorStates.Online(2));
    EXPECT_FALSE(acq.SensorStates.BlockValid(2, PollBlockKind::Spectrum));
}

// Spaces become underscores because googletest accepts only letters, digits and underscores in
// parameter names.
INSTANTIATE_TEST_SUITE_P(Changes, StalePollTest,
                         ::testing::Values("port reopened", "line lost", "address changed"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
