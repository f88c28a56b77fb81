// The acquisition session without a window: its port state machine against the simulator, its
// clocks driven by hand, what it says by its signals.
#include "AcquisitionSession.h"

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 20s;

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "session_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A session with everything it says written down.
class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        App();
        QObject::connect(&session, &AcquisitionSession::portStateChanged,
                         [this](PortState s) { states.push_back(s); });
        QObject::connect(&session, &AcquisitionSession::portOpenFailed,
                         [this](const std::string& text) { failures.push_back(text); });
        QObject::connect(&session, &AcquisitionSession::frameLogged,
                         [this](const std::string& line) { frames.push_back(line); });
        QObject::connect(&session, &AcquisitionSession::portEventLogged,
                         [this](const std::string& line) { events.push_back(line); });
        QObject::connect(&session, &AcquisitionSession::rowTaken,
                         [this](int32_t, uint16_t, const SensorSamples&) { ++rows; });
    }

    // Runs the event loop (the bus worker's results come back through it) until `done`.
    template <class Done> bool Until(Done done) {
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool Settled() {
        return Until([this] { return session.Bus().Idle(); });
    }
    void Open(const std::string& device) { session.Open({{1, device, false}, 9600, 2}); }

    AcquisitionSession session;
    std::vector<PortState> states;
    std::vector<std::string> failures;
    std::vector<std::string> frames;
    std::vector<std::string> events;
    int rows = 0;
};

using S = PortState;

TEST_F(SessionTest, OpenRefusedEndsClosedWithTheReason) {
    Open("/nonexistent/ttyUSB9");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(states, (std::vector<S>{S::Opening, S::Closed}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("串口打开失败"), std::string::npos);
    EXPECT_NE(failures[0].find("/nonexistent/ttyUSB9"), std::string::npos);
    session.PollTick();
    session.RecordTick();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(rows, 0); // nothing is recorded without an open port
}

// Lost line, retries, back: said once each way, nothing polled or recorded meanwhile; then
// "关闭" while the retries run stops them.
TEST_F(SessionTest, LostLineIsRetriedUntilBackAndCloseStopsTheRetries) {
    SimulatorProcess sim({"--sensor", "1", "--unplug-after", "0.5", "--replug-after", "1"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    session.SetAddresses({1, 0, 0, 0, 0, 0});
    Open(sim.Link());
    ASSERT_TRUE(Until([&] { return session.State() == S::Open; }));
    session.PollTick();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(session.Acquisition().SensorStates.Online(0));
    session.RecordTick();
    EXPECT_EQ(rows, 1);

    ASSERT_TRUE(Until([&] {
        session.PollTick();
        return session.State() == S::Reconnecting;
    }));
    EXPECT_EQ(events, std::vector<std::string>{"串口连接已断开: " + sim.Link() + " Input/output error"});
    EXPECT_FALSE(session.Acquisition().SensorStates.Online(0));
    EXPECT_TRUE(session.Reopening());
    const std::size_t framesWhileGone = frames.size();
    session.PollTick();
    session.RecordTick();
    EXPECT_EQ(frames.size(), framesWhileGone);
    EXPECT_EQ(rows, 1);

    ASSERT_TRUE(Until([&] {
        session.ReopenTick();
        return session.State() == S::Open;
    }));
    EXPECT_EQ(events.back(), "串口已重新连接: " + sim.Link());
    EXPECT_FALSE(session.Reopening());
    EXPECT_EQ(states, (std::vector<S>{S::Opening, S::Open, S::Reconnecting, S::Open}));

    // Lost again (the simulator is told nothing more: pull the link by stopping it), then closed
    // while the retries run.
    sim.Stop();
    ASSERT_TRUE(Until([&] {
        session.PollTick();
        return session.State() == S::Reconnecting;
    }));
    session.Close();
    EXPECT_EQ(session.State(), S::Closed);
    EXPECT_FALSE(session.Reopening());
    session.ReopenTick(); // a tick already due does nothing
    ASSERT_TRUE(Settled());
    EXPECT_EQ(session.State(), S::Closed);
}

// A borrowed bus pauses polling; returned, polling goes on.
TEST_F(SessionTest, BorrowPausesPollingUntilReturned) {
    SimulatorProcess sim({"--sensor", "1"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    session.SetAddresses({1, 0, 0, 0, 0, 0});
    Open(sim.Link());
    ASSERT_TRUE(Until([&] { return session.State() == S::Open; }));
    BusLink& link = session.Borrow();
    EXPECT_EQ(&link, &session.Bus());
    EXPECT_TRUE(session.Borrowed());
    session.PollTick();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(frames.empty());
    session.Return();
    EXPECT_FALSE(session.Borrowed());
    session.PollTick();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].rfind("Tx(稳态数据): 01 03", 0), 0u) << frames[0];
    session.Close();
    ASSERT_TRUE(Settled());
}

} // namespace
