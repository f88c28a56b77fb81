// The simulator program served over a pseudo-terminal, spoken to through the serial library
// exactly as the program does.
#include "BusTransport.h"
#include "LinkPortTransport.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

TEST(SimulatorLink, SensorAnswersOnlyAtItsRateAndLinkGoesAtStop) {
    SimulatorProcess sim({"--sensor", "1:9600:even", "--sensor", "7:19200:none"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    sim.ExportAsPort(1);
    ASSERT_NE(OpenComm(1, nullptr), 0);
    LinkPortTransport bus;

    SetComm(9600, 8, 0, 2);
    const Transaction steady = Transact(bus, BuildReadRequest(1, 0, 22), 300);
    EXPECT_EQ(steady.status, ReplyStatus::Ok) << ReplyStatusName(steady.status);
    // Said before it served anything (the link alone can appear before the text is out).
    EXPECT_NE(sim.Output().find("serving " + sim.Link()), std::string::npos) << sim.Output();
    EXPECT_EQ(Transact(bus, BuildReadRequest(7, 1, 1), 100).status, ReplyStatus::NoReply);

    SetComm(19200, 8, 0, 0);
    uint16_t value = 0;
    EXPECT_TRUE(ReadRegister(bus, 7, 163, 300, value));
    EXPECT_EQ(value, 4); // code of 19200
    EXPECT_EQ(Transact(bus, BuildReadRequest(1, 1, 1), 100).status, ReplyStatus::NoReply);
    CloseComm();

    const std::string link = sim.Link();
    sim.Stop();
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
}

// Waits up to 10 s for `done`, trying again every 20 ms.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(SimulatorLink, UnplugsAfterTheFirstRequestAndComesBackUnderTheSameName) {
    SimulatorProcess sim({"--sensor", "1", "--unplug-after", "1", "--replug-after", "0.5"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    const std::string link = sim.Link();
    ASSERT_NE(OpenCommDevice(1, link.c_str(), 0, nullptr), 0);
    SetComm(9600, 8, 0, 2);
    LinkPortTransport bus;
    uint16_t frequency = 0;
    // The first request starts the clock; the sensors' settings outlast the unplugging.
    ASSERT_TRUE(WriteRegister(bus, 1, 168, 25, 300));

    char reason[128] = {};
    EXPECT_TRUE(Eventually([&] { return CommLineLost(reason, sizeof reason) != 0; })) << sim.Output();
    EXPECT_STREQ(reason, "Input/output error");
    CloseComm();

    // Back under the same name: the same path opens again and the sensor answers.
    ASSERT_TRUE(Eventually([&] { return OpenCommDevice(1, link.c_str(), 0, nullptr) != 0; })) << sim.Output();
    SetComm(9600, 8, 0, 2);
    EXPECT_TRUE(ReadRegister(bus, 1, 168, 300, frequency));
    EXPECT_EQ(frequency, 25);
    EXPECT_EQ(CommLineLost(nullptr, 0), 0);
    CloseComm();
    EXPECT_NE(sim.Output().find("unplugged " + link), std::string::npos) << sim.Output();
}

} // namespace
