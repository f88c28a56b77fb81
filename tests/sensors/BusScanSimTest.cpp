// The bus scan through the serial library against korvane-sensorsim on a pseudo-terminal.
#include "BusScan.h"
#include "LinkPortTransport.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <gtest/gtest.h>

namespace {

constexpr int kPort = 3;

struct ScanOnSimulator : ::testing::Test {
    // Three sensors at 19200 (the first and last address among them), two at 9600 of which
    // address 10 answers 300 ms late, after the scan's 200 ms wait.
    SimulatorProcess sim{{"--sensor", "1:19200", "--sensor", "100:19200", "--sensor", "247:19200", "--sensor",
                          "10:9600", "--sensor", "50:9600", "--fault", "10:delay:300"}};
    LinkPortTransport bus;
    BusScan scan{bus, [](uint32_t baud, uint8_t parity) { SetComm(baud, 8, 0, parity); }};

    void SetUp() override {
        ASSERT_TRUE(sim.Ready()) << sim.Error();
        sim.ExportAsPort(kPort);
        ASSERT_NE(OpenComm(kPort, nullptr), 0);
    }
    void TearDown() override { CloseComm(); }
};

TEST_F(ScanOnSimulator, SingleRateFindsExactlyTheSensorsAtThatRate) {
    scan.Start(4, 0); // 19200
    int ticks = 0;
    while (scan.Running()) {
        scan.Tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 248);
    EXPECT_EQ(scan.ResultLines(), (std::vector<std::string>{ScanLine(19200, 0, 1), ScanLine(19200, 0, 100),
                                                            ScanLine(19200, 0, 247)}));
}

TEST_F(ScanOnSimulator, OtherRateFindsNoneOfThemAndALateReplyIsNoHit) {
    scan.Start(3, 2); // 9600, even parity
    for (int tick = 0; tick <= 60; ++tick) {
        scan.Tick();
    }
    scan.Stop();
    // Address 10's late reply arrives while address 11 is probed: 11 is not a sensor.
    EXPECT_EQ(scan.ResultLines(), std::vector<std::string>{ScanLine(9600, 2, 50)});
}

// Address 10 answers 150 ms after its wait: the guard after its probe catches the reply before
// address 11 is asked (on a real bus the two replies would collide), and 11 is found. The
// waits are stretched threefold (600 ms, the guard quiet for 300 ms), so the events keep 150 ms
// and more apart on a slow or loaded machine; what is tested is their order, not the 200 ms.
TEST(ScanLateReply, IsCaughtAndDoesNotHideTheNextAddress) {
    SimulatorProcess sim({"--sensor", "10", "--sensor", "11", "--fault", "10:delay:750", "--fault",
                          "11:delay:300", "--verbose"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    sim.ExportAsPort(kPort);
    ASSERT_NE(OpenComm(kPort, nullptr), 0);
    LinkPortTransport bus;
    BusScan scan{bus, [&bus](uint32_t baud, uint8_t parity) { bus.ConfigureLine(baud, parity); }};
    scan.SetProbeTimeout(3 * kScanProbeTimeoutMs);
    scan.Start(3, 2); // 9600, even parity
    for (int tick = 0; tick <= 12; ++tick) {
        scan.Tick();
    }
    CloseComm();
    EXPECT_EQ(scan.ResultLines(), std::vector<std::string>{ScanLine(9600, 2, 11)});
    // The simulator's trace: "<- " a request heard, "-> " a reply sent.
    const std::string trace = sim.Output();
    const std::size_t lateReply = trace.find("-> 0A 03 02");
    const std::size_t nextProbe = trace.find("<- 0B 03");
    ASSERT_NE(lateReply, std::string::npos) << trace;
    EXPECT_LT(lateReply, nextProbe) << trace;
}

} // namespace
