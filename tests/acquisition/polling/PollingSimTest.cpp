// Polling ticks through the serial library against korvane-sensorsim: a sensor whose replies
// come after the wait does not cost the next sensor its reads.
#include "LinkPortTransport.h"
#include "PollingCycle.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <gtest/gtest.h>

namespace {

constexpr int kPort = 7;

std::string Joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string all;
    for (std::size_t i = from; i < to; ++i) {
        all += lines[i] + "\n";
    }
    return all;
}

TEST(PollingOnSimulator, LateRepliesOfOneSensorAreCaughtAndTheNextOneReadsClean) {
    // Sensor 3 answers 100 ms after each 600 ms wait, its replies paced at 9600 baud: the guard
    // after each failed read (quiet for 300 ms) catches the reply before the next request goes
    // out. The waits are twice the program's so that a loaded machine's hiccup moves no event
    // across another; what is tested is their order.
    SimulatorProcess sim({"--sensor", "3", "--sensor", "4", "--fault", "3:delay:700", "--pace", "--verbose"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    sim.ExportAsPort(kPort);
    ASSERT_NE(OpenComm(kPort, nullptr), 0);
    LinkPortTransport bus;
    bus.ConfigureLine(9600, 2);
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

    // Sensor 3: each read timed out and its reply is logged as late, never decoded.
    const std::vector<std::string> sensor3Lines(lines.begin(),
                                                lines.begin() + static_cast<std::ptrdiff_t>(sensor4));
    const std::string late[] = {"Rx(稳态数据): 03 03 2C ", "Rx(频谱数据): 03 03 10 ",
                                "Rx(Z轴最高阶): 03 03 04 "};
    ASSERT_EQ(sensor3Lines.size(), 9u) << Joined(lines, 0, sensor4);
    for (std::size_t read = 0; read < 3; ++read) {
        EXPECT_EQ(sensor3Lines[3 * read + 1],
                  std::string("Rx(") + PollBlocks[read].logName + "): None Modbus Reply!");
        EXPECT_EQ(sensor3Lines[3 * read + 2].rfind(late[read], 0), 0u) << sensor3Lines[3 * read + 2];
        EXPECT_NE(sensor3Lines[3 * read + 2].find("Late Modbus Reply!"), std::string::npos);
    }
    EXPECT_EQ(acq.SensorTable[2].Temp, 0.0f);

    // Sensor 4: three clean reads, nothing of sensor 3 beside its frames.
    ASSERT_EQ(lines.size() - sensor4, 6u) << Joined(lines, sensor4, lines.size());
    const char* replies[] = {"Rx(稳态数据): 04 03 2C ", "Rx(频谱数据): 04 03 10 ",
                             "Rx(Z轴最高阶): 04 03 04 "};
    for (std::size_t read = 0; read < 3; ++read) {
        const std::string& rx = lines[sensor4 + 2 * read + 1];
        EXPECT_EQ(rx.rfind(replies[read], 0), 0u) << rx;
        EXPECT_EQ(rx.find("Bytes"), std::string::npos) << rx;
    }
    EXPECT_GT(acq.SensorTable[3].Temp, 20.0f);
    EXPECT_GT(acq.SensorTable[3].Spectrum[1], 0.0f);
    EXPECT_EQ(acq.SensorTable[3].MaxOrder, 1.0f);

    // On the line: sensor 3's last late reply (9 bytes) went out whole before sensor 4 was asked,
    // so on a real bus the two could not collide. The trace says "<- " for a request heard and
    // "-> " for reply bytes sent.
    const std::string trace = sim.Output();
    const std::size_t lastAsk3 = trace.rfind("<- 03 03");
    const std::size_t firstAsk4 = trace.find("<- 04 03");
    ASSERT_NE(lastAsk3, std::string::npos) << trace;
    ASSERT_NE(firstAsk4, std::string::npos) << trace;
    std::size_t bytesBetween = 0;
    for (std::size_t at = trace.find("\n-> ", lastAsk3); at < firstAsk4; at = trace.find("\n-> ", at + 1)) {
        const std::size_t end = trace.find('\n', at + 1);
        bytesBetween += (end - at - 1 - 3) / 3; // "XX " per byte after "-> "
    }
    EXPECT_EQ(bytesBetween, 9u) << trace.substr(lastAsk3, firstAsk4 - lastAsk3);
}

} // namespace
