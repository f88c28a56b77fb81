// Polling ticks through the serial library against korvane-sensorsim: a sensor whose replies
// come after the wait does not cost the next sensor its reads.
#include "LinkPortTransport.h"
#include "PollingCycle.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <gtest/gtest.h>

namespace {

constexpr int kPort = 7;

TEST(PollingOnSimulator, LateRepliesOfOneSensorLeaveTheNextOneItsReads) {
    // Sensor 3 answers 700 ms late, after a 600 ms wait: each of its replies lands while a
    // later request waits, the last one about 100 ms into sensor 4's first wait. Sensor 4 answers
    // 300 ms after a request, 200 ms apart from the late reply and from the end of its own wait,
    // so a loaded machine's hiccup moves neither across. Replies come in one piece (not paced),
    // so a hiccup cannot split them either.
    SimulatorProcess sim(
        {"--sensor", "3", "--sensor", "4", "--fault", "3:delay:700", "--fault", "4:delay:300"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    sim.ExportAsPort(kPort);
    ASSERT_NE(OpenComm(kPort, nullptr), 0);
    SetComm(9600, 8, 0, 2);
    LinkPortTransport bus;
    AcquisitionState acq;
    PollingCycle cycle(acq, bus);
    std::vector<std::string> lines;
    cycle.SetLogSink([&](std::string line) { lines.push_back(std::move(line)); });
    acq.Port = PortState::Open;
    acq.BusTimeout = 600;

    const SensorAddresses addresses{0, 0, 3, 4, 0, 0};
    cycle.PollTick(addresses, true, true); // sensor 3
    const std::size_t sensor4 = lines.size();
    cycle.PollTick(addresses, true, true); // sensor 4
    acq.Port = PortState::Closed;
    CloseComm();

    // Sensor 3: nothing of its own arrived in time, so nothing was decoded.
    EXPECT_EQ(acq.SensorTable[2].Temp, 0.0f);
    // Sensor 4: each read ends with its own reply (an earlier late chunk may be logged first).
    const char* replies[] = {"Rx(稳态数据): 04 03 2C ", "Rx(频谱数据): 04 03 10 ",
                             "Rx(Z轴最高阶): 04 03 04 "};
    std::size_t found = 0;
    for (std::size_t i = sensor4; i < lines.size(); ++i) {
        if (found < 3 && lines[i].rfind(replies[found], 0) == 0) {
            ++found;
        }
    }
    EXPECT_EQ(found, 3u) << "sensor 4's lines:\n"
                         << [&] {
                                std::string all;
                                for (std::size_t i = sensor4; i < lines.size(); ++i) {
                                    all += lines[i] + "\n";
                                }
                                return all;
                            }();
    EXPECT_GT(acq.SensorTable[3].Temp, 20.0f);
    EXPECT_GT(acq.SensorTable[3].Spectrum[1], 0.0f);
    EXPECT_EQ(acq.SensorTable[3].MaxOrder, 1.0f);
}

} // namespace
