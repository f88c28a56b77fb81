// The acquisition session without a window: its port state machine against the simulator, its
// clocks driven by hand, its alarm judgement on a clock of the test's own, what it says by its
// signals.
#include "AcquisitionSession.h"

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 20s;
constexpr int64_t kStartMs = 1700000000000;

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
        QObject::connect(&session, &AcquisitionSession::alarmsJudged,
                         [this](const std::vector<AlarmRecord>& judged) {
                             alarms.insert(alarms.end(), judged.begin(), judged.end());
                         });
        session.SetClock([this] { return nowMs; });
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
    // `ticks` polling ticks, each one's reads back before the next.
    bool Poll(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            session.PollTick();
            if (!Settled()) {
                return false;
            }
        }
        return true;
    }
    // The alarm rows said since the last look.
    std::vector<AlarmRecord> Take() { return std::exchange(alarms, {}); }

    AcquisitionSession session;
    std::vector<PortState> states;
    std::vector<std::string> failures;
    std::vector<std::string> frames;
    std::vector<std::string> events;
    int rows = 0;
    std::vector<AlarmRecord> alarms;
    int64_t nowMs = kStartMs;
};

// "6 offline ->-!": sensor, kind, zone left and entered, whether someone must acknowledge it.
std::vector<std::string> Describe(const std::vector<AlarmRecord>& rows) {
    std::vector<std::string> out;
    for (const AlarmRecord& a : rows) {
        const auto letter = [](VibrationZone z) { return z == VibrationZone::None ? "-" : ZoneLetter(z); };
        out.push_back(std::to_string(a.sensor) + " " + AlarmKindCode(a.kind) + " " + letter(a.left) + ">" +
                      letter(a.zone) + (a.ackNeeded ? "!" : ""));
    }
    return out;
}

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
    EXPECT_EQ(session.Link(0), SensorLink::Waiting); // the line's row says it, not the sensor's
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

    // The line's loss and return are one row each, in its own words; the sensor wrote none.
    std::vector<AlarmRecord> lineRows;
    for (const AlarmRecord& a : alarms) {
        EXPECT_NE(a.kind, AlarmKind::Offline);
        if (a.sensor == 0) {
            lineRows.push_back(a);
        }
    }
    EXPECT_EQ(Describe(lineRows),
              (std::vector<std::string>{"0 line_lost ->-!", "0 line_back ->-", "0 line_lost ->-!"}));
    ASSERT_EQ(lineRows.size(), 3u);
    EXPECT_EQ(lineRows[0].words, events[0]);
    EXPECT_EQ(lineRows[1].words, events[1]);
}

// The judgement on the session's clock: a rise after the on-delay, a sensor silent from the start
// lost once, a change of limits a row of its own; nothing while the port is closed.
TEST_F(SessionTest, AlarmsAreJudgedFromTheReadsOnTheSessionsClock) {
    // Sensor 1 at 5.00 mm/s on every axis (zone D of the default group); sensor 6 (address 2) never
    // answers. The two are polled in turn.
    SimulatorProcess sim({"--sensor", "1", "--set", "1:0=500", "--set", "1:1=500", "--set", "1:2=500"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    session.SetAlarmSettings(0, AlarmSettings{});
    session.SetAlarmSettings(5, AlarmSettings{});
    EXPECT_TRUE(Take().empty()); // the first settings are taken silently
    session.SetAddresses({1, 0, 0, 0, 0, 2});
    Open(sim.Link());
    ASSERT_TRUE(Until([&] { return session.State() == S::Open; }));
    EXPECT_EQ(session.Link(5), SensorLink::Waiting); // not asked yet

    ASSERT_TRUE(Poll(3)); // 1, 6, 1: one failed read of sensor 6 is no verdict
    EXPECT_EQ(Describe(Take()), std::vector<std::string>{"1 zone ->B"}); // D only after the on-delay
    EXPECT_EQ(session.Link(0), SensorLink::Live);
    EXPECT_EQ(session.Link(5), SensorLink::Waiting);
    ASSERT_TRUE(Poll(1)); // 6 again: silent since the port opened is lost too
    EXPECT_EQ(Describe(Take()), std::vector<std::string>{"6 offline ->-!"});
    EXPECT_EQ(session.Link(5), SensorLink::Lost);

    nowMs += 9000;
    ASSERT_TRUE(Poll(2));
    EXPECT_TRUE(Take().empty());
    nowMs += 1000;
    ASSERT_TRUE(Poll(2));
    const std::vector<AlarmRecord> rise = Take();
    ASSERT_EQ(Describe(rise), std::vector<std::string>{"1 zone B>D!"});
    EXPECT_FLOAT_EQ(rise[0].value, 5.0f);
    EXPECT_EQ(int64_t{rise[0].Time} * 1000 + rise[0].msTime, nowMs);
    EXPECT_EQ(session.Zone(0).zone, VibrationZone::D);

    AlarmSettings looser;
    looser.group = MachineGroup::Custom;
    looser.custom = {6, 8, 10};
    session.SetAlarmSettings(0, looser);
    const std::vector<AlarmRecord> changed = Take();
    ASSERT_EQ(Describe(changed), std::vector<std::string>{"1 limits D>A"});
    EXPECT_EQ(changed[0].limits, "6.00/8.00/10.00");
    session.SetAlarmSettings(0, looser); // the same again says nothing
    EXPECT_TRUE(Take().empty());

    // Closed by the user: nobody is lost, and nothing is judged on until it opens again.
    session.Close();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(session.Link(0), SensorLink::Waiting);
    EXPECT_EQ(session.Zone(0).zone, VibrationZone::None);
    nowMs += 60000;
    ASSERT_TRUE(Poll(2));
    EXPECT_TRUE(Take().empty());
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
