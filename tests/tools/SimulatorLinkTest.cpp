// The simulator program served over a pseudo-terminal, spoken to through the serial library
// exactly as the program does.
#include "BusTransport.h"
#include "LinkPortTransport.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(SimulatorLink, SensorAnswersOnlyAtItsRateAndLinkGoesAtStop) {
    SimulatorProcess sim({"--sensor", "1:9600:even", "--sensor", "7:19200:none"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    sim.ExportAsPort(1);
    ASSERT_NE(OpenComm(1, nullptr), 0);
    LinkPortTransport bus;

    SetComm(9600, 8, 0, 2);
    const Transaction steady = Transact(bus, BuildReadRequest(1, 0, 22), 300, 49);
    EXPECT_EQ(steady.status, ReplyStatus::Ok) << ReplyStatusName(steady.status);
    // Said before it served anything (the link alone can appear before the text is out).
    EXPECT_NE(sim.Output().find("serving " + sim.Link()), std::string::npos) << sim.Output();
    EXPECT_EQ(Transact(bus, BuildReadRequest(7, 1, 1), 100, 7).status, ReplyStatus::NoReply);

    SetComm(19200, 8, 0, 0);
    uint16_t value = 0;
    EXPECT_TRUE(ReadRegister(bus, 7, 163, 300, value));
    EXPECT_EQ(value, 4); // code of 19200
    EXPECT_EQ(Transact(bus, BuildReadRequest(1, 1, 1), 100, 7).status, ReplyStatus::NoReply);
    CloseComm();

    const std::string link = sim.Link();
    sim.Stop();
    struct stat st{};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
}

} // namespace
