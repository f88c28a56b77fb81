/*
 * Drives BusScan against FakeSensorBus, which answers only the sensors whose baud matches the line
 * rate last set through the scan's callback. Start takes a rate index and a parity; the index is 1
 * to 6 into BaudTable, or 0 for all six rates. Each rate costs 248 ticks: one that sets the line
 * and one per address from 1 to 247, each probe reading one register with a 200 ms wait. Hits
 * become result lines in rate order, then address order, and progress lines are kept up to
 * fourteen. NextStep and Complete split a tick so that a step can be answered after Stop or a
 * restart.
 */
#include "BusScan.h"
#include "FakeSensorBus.h"
#include "RegisterMap.h"

#include <gtest/gtest.h>

namespace {

struct ScanFixture : ::testing::Test {
    FakeSensorBus bus;
    std::vector<std::pair<uint32_t, uint8_t>> lineSettings;
    // The callback records every (baud, parity) setting and moves the fake line, so afterwards
    // only sensors at that rate answer.
    BusScan scan{bus, [this](uint32_t baud, uint8_t parity) {
                     lineSettings.emplace_back(baud, parity);
                     bus.SetLine(baud);
                 }};

    void AddSensor(uint8_t address, uint32_t baud) { bus.sensors[address].baud = baud; }

    // Ticks until the scan ends; returns the number of ticks.
    int RunToEnd() {
        int ticks = 0;
        while (scan.Running()) {
            ++ticks;
            if (scan.Tick().finished) {
                break;
            }
        }
        return ticks;
    }
    std::vector<int> ProbedAddresses() const {
        std::vector<int> out;
        for (const auto& s : bus.sent) {
            // Byte 0 of each Modbus request is the slave address.
            out.push_back(s.request[0]);
        }
        return out;
    }
};

// Every single rate: the sensors at that rate are found, the others not; one line setting,
// 247 probes of register 1 with the fixed 200 ms wait, then the scan ends by itself.
struct SingleRateScan : ScanFixture, ::testing::WithParamInterface<int> {};

TEST_P(SingleRateScan, FindsExactlyTheSensorsAtThatRate) {
    const int baudIndex = GetParam();
    // Parameter 1 to 6 picks BaudTable[parameter-1]; the Range below stops before 7.
    const auto baud = static_cast<uint32_t>(BaudTable[static_cast<std::size_t>(baudIndex - 1)]);
    AddSensor(3, 9600);
    AddSensor(17, 9600);
    AddSensor(247, 9600);
    AddSensor(100, 19200);

    scan.Start(baudIndex, 2);
    EXPECT_EQ(RunToEnd(), 248);
    EXPECT_FALSE(scan.Running());

    ASSERT_EQ(lineSettings.size(), 1u);
    EXPECT_EQ(lineSettings[0], std::make_pair(baud, uint8_t{2}));
    const std::vector<int> probed = ProbedAddresses();
    ASSERT_EQ(probed.size(), 247u);
    for (std::size_t i = 0; i < probed.size(); ++i) {
        EXPECT_EQ(probed[i], static_cast<int>(i) + 1);
    }
    for (const auto& s : bus.sent) {
        EXPECT_EQ(s.request, BuildReadRequest(s.request[0], 1, 1));
        EXPECT_EQ(s.timeoutMs, 200u);
    }

    std::vector<std::string> expected;
    // At the four other rates none of the sensors answers, and the expected list stays empty.
    if (baud == 9600) {
        expected = {ScanLine(9600, 2, 3), ScanLine(9600, 2, 17), ScanLine(9600, 2, 247)};
    } else if (baud == 19200) {
        expected = {ScanLine(19200, 2, 100)};
    }
    EXPECT_EQ(scan.ResultLines(), expected);
    EXPECT_EQ(scan.Tick().probed, false) << "a finished scan does nothing more";
}

INSTANTIATE_TEST_SUITE_P(EachRate, SingleRateScan, ::testing::Range(1, 7));

TEST_F(ScanFixture, AllRatesVisitTheTableInOrderAndFindEachSensorAtItsRate) {
    AddSensor(1, 2400);
    AddSensor(200, 115200);
    scan.Start(0, 0);
    // Six rates of 248 ticks each make 1488; the line is set once per rate, always with parity 0.
    EXPECT_EQ(RunToEnd(), 6 * 248);
    std::vector<uint32_t> rates;
    for (const auto& [baud, parity] : lineSettings) {
        rates.push_back(baud);
        EXPECT_EQ(parity, 0);
    }
    EXPECT_EQ(rates, (std::vector<uint32_t>{2400, 4800, 9600, 19200, 38400, 115200}));
    EXPECT_EQ(bus.sent.size(), 6u * 247u);
    // Lines keep rate order, then address order; parity 0 reads as no parity.
    EXPECT_EQ(scan.ResultLines(),
              (std::vector<std::string>{"波特率2400,数据位8,停止位1,无校验,传感器1",
                                        "波特率115200,数据位8,停止位1,无校验,传感器200"}));
    EXPECT_EQ(scan.Progress().Percent(), 100);
    EXPECT_EQ(scan.Progress().SecondsLeft(), 0);
}

TEST_F(ScanFixture, ProgressListHoldsAtMostFourteenLines) {
    scan.Start(3, 1);
    // The first tick only sets the line and adds no progress line.
    EXPECT_TRUE(scan.Tick().configured);
    EXPECT_TRUE(scan.ProgressLines().empty());
    for (int a = 1; a <= 14; ++a) {
        const ScanTick t = scan.Tick();
        EXPECT_FALSE(t.progressRestarted);
        EXPECT_EQ(t.line, "波特率9600,数据位8,停止位1,奇校验,传感器" + std::to_string(a));
    }
    EXPECT_EQ(scan.ProgressLines().size(), 14u);
    const ScanTick fifteenth = scan.Tick();
    // The fifteenth probe line clears the list, which then starts again with that line alone.
    EXPECT_TRUE(fifteenth.progressRestarted);
    EXPECT_EQ(scan.ProgressLines(), std::vector<std::string>{fifteenth.line});
}

TEST_F(ScanFixture, LateReplyOfThePreviousAddressIsNoHit) {
    AddSensor(10, 9600);
    AddSensor(12, 9600);
    // The fake bus holds back the replies of 10 and 12 and delivers them into the buffer at the
    // next request, which is the probe of 11 or 13.
    bus.lateAddresses = {10, 12};
    AddSensor(13, 9600);
    scan.Start(3, 0);
    RunToEnd();
    // 10 and 12 answer only after the wait; their replies are seen by the probes of 11 and 13.
    // 13's own answer replaces 12's late one, so 13 is still found.
    EXPECT_EQ(scan.ResultLines(), std::vector<std::string>{ScanLine(9600, 0, 13)});
}

TEST_F(ScanFixture, StopKeepsTheListsAndRestartBeginsWithTheLineSetting) {
    AddSensor(1, 4800);
    scan.Start(2, 0);
    scan.Tick();
    EXPECT_TRUE(scan.Tick().hit);
    // Stop keeps the hit already found. The next Start clears the results and sets the line again,
    // so two settings are recorded.
    scan.Stop();
    EXPECT_FALSE(scan.Running());
    EXPECT_EQ(scan.ResultLines().size(), 1u);
    EXPECT_FALSE(scan.Tick().probed);

    scan.Start(2, 0);
    EXPECT_TRUE(scan.ResultLines().empty());
    EXPECT_TRUE(scan.Tick().configured);
    EXPECT_EQ(lineSettings.size(), 2u);
}

TEST_F(ScanFixture, ProgressFiguresFollowTheTicks) {
    scan.Start(0, 0);
    scan.Tick(); // line setting at 2400
    // That makes 1 + 247 + 1 + 9 = 258 ticks done out of 6 × 248 = 1488, with address 9 of the
    // second rate probed last.
    for (int i = 0; i < 247 + 1 + 9; ++i) {
        scan.Tick(); // all of 2400, the line setting at 4800 and nine probes
    }
    const ScanProgress p = scan.Progress();
    EXPECT_EQ(p.baud, 4800);
    EXPECT_EQ(p.rateNumber, 2);
    EXPECT_EQ(p.rateCount, 6);
    EXPECT_EQ(p.address, 9);
    EXPECT_EQ(p.ticksDone, 258);
    EXPECT_EQ(p.ticksTotal, 1488);
}

struct TimeLeftCase {
    const char* name;
    int ticksDone;
    int ticksTotal;
    double busMs;
    int seconds;
};

class ScanTimeLeft : public ::testing::TestWithParam<TimeLeftCase> {};

// Steps follow each other back to back: what is left goes at the pace of what was done.
TEST_P(ScanTimeLeft, FollowsTheBusTimeSoFar) {
    const TimeLeftCase& c = GetParam();
    ScanProgress p;
    p.ticksDone = c.ticksDone;
    p.ticksTotal = c.ticksTotal;
    p.busMs = c.busMs;
    // Time left is the mean bus time per finished tick times the ticks left, rounded up to whole
    // seconds. Before any tick, every step counts as a full 200 ms wait.
    EXPECT_EQ(p.SecondsLeft(), c.seconds);
}

// Worked cases: 248 × 200 ms = 49.6 s gives 50; 237 × 200 ms = 47.4 s gives 48; 1230 × 20 ms =
// 24.6 s gives 25; one last tick at 1.5 ms still gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, ScanTimeLeft,
                         ::testing::Values(TimeLeftCase{"before_any_step_every_probe_waits", 0, 248, 0, 50},
                                           TimeLeftCase{"silent_bus", 11, 248, 11 * 200.0, 48},
                                           TimeLeftCase{"mostly_answers", 258, 1488, 258 * 20.0, 25},
                                           TimeLeftCase{"rounds_up", 247, 248, 247 * 1.5, 1},
                                           TimeLeftCase{"done", 248, 248, 9000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanProgressText, ShowsRateAddressShareAndTimeLeft) {
    ScanProgress p;
    p.baud = 4800;
    p.rateNumber = 2;
    p.rateCount = 6;
    p.address = 9;
    p.ticksDone = 258;
    p.ticksTotal = 1488;
    p.busMs = 258 * 100.0;
    // 258 of 1488 is 17.3%, shown as 17. The 1230 ticks left at 100 ms each make 123 s, shown as
    // 2分03秒.
    EXPECT_EQ(FormatScanProgress(p), "波特率 4800 (2/6)  地址 9/247  已完成 17%  剩余约 2分03秒");
}

TEST_F(ScanFixture, StepOfAStoppedOrEarlierRunChangesNothing) {
    AddSensor(1, 4800);
    scan.Start(2, 0);
    scan.Tick();
    // NextStep hands out the probe without running it, so Complete can be called late, as a
    // transport answering asynchronously would do.
    const ScanStep inFlight = scan.NextStep(); // address 1, whose answer comes after the stop
    scan.Stop();
    EXPECT_FALSE(scan.Complete(inFlight, ScanStepResult{true, 5}).probed);
    scan.Start(2, 0);
    scan.Tick();
    // A step from before the restart is ignored as well: nothing is found, and only the new run's
    // line-setting tick counts.
    EXPECT_FALSE(scan.Complete(inFlight, ScanStepResult{true, 5}).probed);
    EXPECT_TRUE(scan.ResultLines().empty());
    EXPECT_EQ(scan.Progress().ticksDone, 1);
}

} // namespace
