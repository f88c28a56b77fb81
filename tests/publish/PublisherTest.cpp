// The publisher against a real broker, with the recorder writing rows as the session does: a
// historian that was never told about outages gets every row of every configured sensor, in
// order, across a stopped, killed or paused broker and our own restart; a refused password is
// said once and publishing resumes with the right one; an orderly stop drains and says "offline".
#include "Publisher.h"
#include "BrokerProcess.h"
#include "RecordDbFixture.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace recordtest {
namespace {

using namespace std::chrono_literals;

template <class Pred> bool WaitFor(Pred pred, std::chrono::milliseconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

RecordRow Row(int i) {
    RecordRow r;
    r.Time = kT0 + i;
    r.msTime = static_cast<uint16_t>(i % 1000);
    r.sensors = Samples(i);
    return r;
}

int64_t Ts(int i) {
    return (static_cast<int64_t>(kT0) + i) * 1000 + i % 1000;
}

AlarmRecord Alarm(int i) {
    return {kT0 + i, static_cast<uint16_t>(i % 1000), 1, 2, VibrationZone::C, 7.5f};
}

// The number after "key": in a payload, or -1.
int64_t Field(const std::string& payload, const std::string& key) {
    const std::size_t at = payload.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stoll(payload.substr(at + key.size() + 3));
}

// What a historian checks on one topic: the first arrivals of seq 1..count in order, each with
// the time of its row; a repeat only of a seq within `window` of the newest (in flight at a cut);
// at most `gaps` jumps (a killed broker loses what it acknowledged and had not yet saved or passed
// on: the messages are gone from it, not from us). Returns the first fault in words; empty when
// there is none.
std::string Judge(const std::vector<ReceivedMessage>& messages, const std::string& topic, int count,
                  const std::function<int64_t(int64_t seq)>& tsOf, int window, int gaps = 0) {
    int64_t newest = 0;
    int repeats = 0;
    for (const ReceivedMessage& m : messages) {
        if (m.topic != topic) {
            continue;
        }
        const int64_t seq = Field(m.payload, "seq");
        if (seq == newest + 1) {
            newest = seq;
            if (Field(m.payload, "ts") != tsOf(seq)) {
                return topic + ": seq " + std::to_string(seq) + " carries " + m.payload;
            }
        } else if (seq > newest && gaps-- > 0) {
            newest = seq;
        } else if (seq > newest) {
            return topic + ": gap, seq " + std::to_string(seq) + " after " + std::to_string(newest);
        } else if (seq <= newest - window) {
            return topic + ": seq " + std::to_string(seq) + " again long after, newest " +
                   std::to_string(newest);
        } else {
            ++repeats;
        }
    }
    if (newest != count) {
        return topic + ": " + std::to_string(newest) + " of " + std::to_string(count) + " rows";
    }
    return {};
}

int Newest(const std::vector<ReceivedMessage>& messages, const std::string& topic) {
    int64_t newest = 0;
    for (const ReceivedMessage& m : messages) {
        if (m.topic == topic) {
            newest = std::max(newest, Field(m.payload, "seq"));
        }
    }
    return static_cast<int>(newest);
}

class PublisherTest : public RecordDb {
  protected:
    void SetUp() override {
        RecordDb::SetUp();
        m_recorder.SetNoticeSink([this](const RecorderNotice& n) {
            if (n.kind == RecorderNotice::Kind::Written) {
                std::lock_guard lock(m_mutex);
                if (m_publisher) {
                    m_publisher->Wake();
                }
            }
        });
        ASSERT_TRUE(m_recorder.Open(m_path.string())) << m_recorder.Problem();
    }
    void TearDown() override {
        if (HasFailure()) {
            std::lock_guard lock(m_mutex);
            for (const std::string& line : m_log) {
                std::cerr << "publisher: " << line << "\n";
            }
        }
        StopRecording();
        m_recorder.Finish();
        Replace(nullptr);
        RecordDb::TearDown();
    }

    PublisherConfig Config(int port) const {
        PublisherConfig c;
        c.mqtt.enable = true;
        c.mqtt.host = "127.0.0.1";
        c.mqtt.port = port;
        c.mqtt.station = "st1";
        c.mqtt.prefix = "korvane";
        c.mqtt.keepalive = 5;
        c.databasePath = m_path.string();
        c.addresses = {1, 2, 0, 0, 0, 0}; // two sensors configured: topics 1 and 2 only
        c.version = "3.0";
        c.maxInFlight = kWindow;
        c.firstRetryMs = 100;
        c.maxRetryMs = 400;
        c.connectTimeoutMs = 3000;
        return c;
    }
    // Starts a publisher in place of the current one (nullptr: none).
    void Replace(const PublisherConfig* config) {
        std::unique_ptr<Publisher> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::move(m_publisher);
        }
        if (old) {
            old->Stop(0);
        }
        if (!config) {
            return;
        }
        auto next = std::make_unique<Publisher>();
        next->SetLog([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_log.push_back(line);
        });
        ASSERT_TRUE(next->Start(*config)) << next->Problem();
        std::lock_guard lock(m_mutex);
        m_publisher = std::move(next);
    }
    PublisherStatus Status() {
        std::lock_guard lock(m_mutex);
        return m_publisher ? m_publisher->Status() : PublisherStatus{};
    }
    int LogLines(const std::string& part) {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_log.begin(), m_log.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    // Rows (and an alarm every 25 rows) as a recording makes them, a row every 10 ms: thirty times
    // the fastest record interval.
    void StartRecording() {
        m_recording = true;
        m_recordThread = std::thread([this] {
            while (m_recording) {
                const int i = m_rows;
                m_recorder.AppendRow(Row(i));
                if (i % 25 == 0) {
                    m_recorder.AppendAlarm(Alarm(i));
                    ++m_alarms;
                }
                ++m_rows;
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void StopRecording() {
        m_recording = false;
        if (m_recordThread.joinable()) {
            m_recordThread.join();
        }
        m_recorder.Flush(20000);
    }
    // Every row and alarm recorded reached the historian as Judge wants it.
    void ExpectEverything(BrokerSubscriber& historian, int brokerGaps = 0) {
        const int rows = m_rows;
        const int alarms = m_alarms;
        const bool all = historian.WaitFor(
            [&](const auto& m) {
                return Newest(m, "korvane/st1/sensor/1") >= rows &&
                       Newest(m, "korvane/st1/sensor/2") >= rows && Newest(m, "korvane/st1/alarm") >= alarms;
            },
            60s);
        EXPECT_TRUE(all) << rows << " rows, " << alarms << " alarms";
        const auto messages = historian.Messages();
        const auto rowTs = [](int64_t seq) { return Ts(static_cast<int>(seq - 1)); };
        EXPECT_EQ(Judge(messages, "korvane/st1/sensor/1", rows, rowTs, kWindow, brokerGaps), "");
        EXPECT_EQ(Judge(messages, "korvane/st1/sensor/2", rows, rowTs, kWindow, brokerGaps), "");
        EXPECT_EQ(Judge(
                      messages, "korvane/st1/alarm", alarms,
                      [](int64_t seq) { return Ts(int(seq - 1) * 25); }, kWindow, brokerGaps),
                  "");
        for (const ReceivedMessage& m : messages) {
            EXPECT_EQ(m.topic.find("korvane/st1/sensor/3"), std::string::npos);
        }
    }

    static constexpr int kWindow = 120; // messages in flight at most

    // The program's own wait for the publisher's read lock: without it a commit refused by a read
    // leaves rows waiting after Flush, and a stop drains only what was committed.
    Recorder m_recorder{RecorderOptions{RecorderOptions{}.busyTimeoutMs, 10, 50}};
    std::mutex m_mutex;
    std::unique_ptr<Publisher> m_publisher;
    std::vector<std::string> m_log;
    std::thread m_recordThread;
    std::atomic<bool> m_recording{false};
    std::atomic<int> m_rows{0};
    std::atomic<int> m_alarms{0};
};

enum class Cut { BrokerStopped, BrokerKilled, BrokerPaused, PublisherRestarted };
struct CutCase {
    const char* name;
    Cut cut;
};

class AcrossACut : public PublisherTest, public testing::WithParamInterface<CutCase> {};

TEST_P(AcrossACut, TheHistorianGetsEveryRowInOrder) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber historian(broker.Port(), "historian", "korvane/st1/#");
    ASSERT_TRUE(historian.WaitConnected(10s));
    const PublisherConfig config = Config(broker.Port());
    Replace(&config);
    StartRecording();
    ASSERT_TRUE(
        historian.WaitFor([](const auto& m) { return Newest(m, "korvane/st1/sensor/2") >= 100; }, 30s));

    const auto disconnected = [&] { return Status().state == PublisherStatus::State::Disconnected; };
    switch (GetParam().cut) {
    case Cut::BrokerStopped:
        broker.Stop();
        ASSERT_TRUE(WaitFor(disconnected));
        ASSERT_TRUE(broker.Start()) << broker.Error();
        break;
    case Cut::BrokerKilled:
        broker.Kill();
        ASSERT_TRUE(WaitFor(disconnected));
        ASSERT_TRUE(broker.Start()) << broker.Error();
        break;
    case Cut::BrokerPaused:
        broker.Pause();
        // Only the keepalive tells: the socket stays open.
        ASSERT_TRUE(WaitFor(disconnected, 30s));
        EXPECT_NE(Status().reason.find("心跳"), std::string::npos) << Status().reason;
        broker.Continue();
        break;
    case Cut::PublisherRestarted:
        Replace(nullptr);
        std::this_thread::sleep_for(300ms); // rows recorded while nobody publishes
        Replace(&config);
        break;
    }
    const int atRestore = m_rows;
    const int alarmsAtRestore = m_alarms;
    ASSERT_TRUE(WaitFor([&] { return Status().state == PublisherStatus::State::Connected; }));
    // Rows and an alarm recorded after the return arrive: a killed broker's loss of the newest
    // alarms shows as a jump only when a later one follows.
    ASSERT_TRUE(historian.WaitFor(
        [&](const auto& m) {
            return Newest(m, "korvane/st1/sensor/2") > atRestore &&
                   Newest(m, "korvane/st1/alarm") > alarmsAtRestore;
        },
        60s))
        << broker.Log();
    StopRecording();
    ExpectEverything(historian, GetParam().cut == Cut::BrokerKilled ? 1 : 0);
    EXPECT_EQ(Status().state, PublisherStatus::State::Connected);
    WaitFor([&] { return Status().backlogRows == 0; }, 10s);
    EXPECT_EQ(Status().backlogRows, 0u);
}

INSTANTIATE_TEST_SUITE_P(Outages, AcrossACut,
                         testing::Values(CutCase{"BrokerStopped", Cut::BrokerStopped},
                                         CutCase{"BrokerKilled", Cut::BrokerKilled},
                                         CutCase{"BrokerPaused", Cut::BrokerPaused},
                                         CutCase{"PublisherRestarted", Cut::PublisherRestarted}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherTest, ARefusedPasswordIsSaidOnceAndTheRightOneIsTakenAtTheNextAttempt) {
    BrokerProcess broker({.users = {{"plant", "s3cret"}, {"historian", "h"}}, .tls = false});
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber historian(broker.Port(), "historian", "korvane/st1/#", "historian", "h");
    ASSERT_TRUE(historian.WaitConnected(10s));
    PublisherConfig config = Config(broker.Port());
    config.mqtt.user = "plant";
    config.mqtt.passwordFile = (m_dir / "password").string();
    const auto writePassword = [&](const char* password) {
        std::ofstream(config.mqtt.passwordFile) << password << "\n";
        chmod(config.mqtt.passwordFile.c_str(), 0600);
    };
    writePassword("wrong");
    EXPECT_NE(Publisher::TestConnection(config.mqtt, 3000).find("未获授权"), std::string::npos);

    Replace(&config);
    for (int i = 0; i < 50; ++i) {
        m_recorder.AppendRow(Row(i));
    }
    m_rows = 50;
    ASSERT_TRUE(WaitFor([&] { return Status().reason.find("未获授权") != std::string::npos; }));
    std::this_thread::sleep_for(1s); // several attempts with the wrong one
    EXPECT_EQ(LogLines("未获授权"), 1);

    writePassword("s3cret");
    EXPECT_NE(Publisher::TestConnection(config.mqtt, 3000).find("连接成功"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return Status().state == PublisherStatus::State::Connected; }));
    EXPECT_EQ(LogLines("已连接"), 1);
    ExpectEverything(historian);
}

TEST_F(PublisherTest, AnOrderlyStopDrainsThenSaysOfflineAndTheBirthStaysRetained) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber historian(broker.Port(), "historian", "korvane/st1/#");
    ASSERT_TRUE(historian.WaitConnected(10s));
    const PublisherConfig config = Config(broker.Port());
    Replace(&config);
    ASSERT_TRUE(WaitFor([&] { return Status().state == PublisherStatus::State::Connected; }));
    ASSERT_TRUE(historian.WaitFor(
        [](const auto& m) {
            return std::any_of(m.begin(), m.end(), [](const auto& x) {
                return x.topic == "korvane/st1/status" && x.payload == "online";
            });
        },
        10s));
    for (int i = 0; i < 300; ++i) {
        m_recorder.AppendRow(Row(i));
    }
    m_rows = 300;
    m_recorder.Flush(20000);
    // Not under m_mutex: the publisher's log takes it while it stops.
    Publisher* publisher = m_publisher.get();
    // Far more than the default 2 s: a stop ends as soon as nothing waits, and a loaded machine
    // may need longer to send 600 messages.
    publisher->Stop(30000);
    EXPECT_EQ(publisher->Status().state, PublisherStatus::State::Off);
    ExpectEverything(historian);
    const auto messages = historian.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().topic, "korvane/st1/status");
    EXPECT_EQ(messages.back().payload, "offline");

    BrokerSubscriber late(broker.Port(), "late", "korvane/st1/+");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return m.size() >= 2; }, 10s));
    std::map<std::string, std::string> retained;
    for (const ReceivedMessage& m : late.Messages()) {
        EXPECT_TRUE(m.retained);
        retained[m.topic] = m.payload;
    }
    EXPECT_EQ(retained["korvane/st1/status"], "offline");
    EXPECT_NE(retained["korvane/st1/birth"].find("korvane"), std::string::npos);
}

// The delivered plant broker configuration loads in the broker we ship against, and its rights
// let a station whose USER is its STATION publish everything to the historian. A station under
// another user is refused by them: said in words, and no row passes as published.
TEST_F(PublisherTest, ThePlantBrokerCarriesAStationUnderItsOwnNameAndRefusedRowsStayInTheOutbox) {
    BrokerProcess broker({.users = {{"st1", "p1"}, {"st2", "p2"}, {"historian", "h"}},
                          .tls = false,
                          .plantConfig = KORVANE_CONTRIB_DIR "/mosquitto.conf"});
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber historian(broker.Port(), "historian", "korvane/#", "historian", "h");
    ASSERT_TRUE(historian.WaitConnected(10s));
    PublisherConfig config = Config(broker.Port());
    config.mqtt.passwordFile = (m_dir / "password").string();
    const auto login = [&](const char* user, const char* password) {
        config.mqtt.user = user;
        std::ofstream(config.mqtt.passwordFile) << password << "\n";
        chmod(config.mqtt.passwordFile.c_str(), 0600);
        Replace(&config);
    };

    login("st2", "p2");
    ASSERT_TRUE(WaitFor([&] { return Status().reason.find("未获授权") != std::string::npos; }))
        << Status().reason;
    for (int i = 0; i < 50; ++i) {
        m_recorder.AppendRow(Row(i));
        if (i % 25 == 0) {
            m_recorder.AppendAlarm(Alarm(i));
            ++m_alarms;
        }
    }
    m_rows = 50;
    std::this_thread::sleep_for(2s); // several attempts, each refused
    EXPECT_EQ(Status().backlogRows, 50u);
    EXPECT_EQ(Status().backlogAlarms, 2u);
    EXPECT_EQ(LogLines("服务器拒绝发布"), 1);
    EXPECT_EQ(LogLines("已连接"), 0);
    for (const ReceivedMessage& m : historian.Messages()) {
        EXPECT_EQ(m.topic.find("korvane/st1/sensor/"), std::string::npos) << m.topic;
    }

    login("st1", "p1");
    ExpectEverything(historian);
}

// An acknowledgement given after its alarm went out reaches the historian as a message of its own
// that names the alarm by its "ts"; those given while no publisher runs go out after a restart,
// "全部确认" in row order, none lost and each once.
TEST_F(PublisherTest, AcknowledgementsGivenLaterReachTheHistorianAcrossARestart) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber historian(broker.Port(), "historian", "korvane/st1/#");
    ASSERT_TRUE(historian.WaitConnected(10s));
    Connect(5000); // the alarm page's connection, which waits out the others' commits
    const PublisherConfig config = Config(broker.Port());
    Replace(&config);
    for (int i = 0; i < 3; ++i) {
        AlarmRecord a = Alarm(i * 10);
        a.ackNeeded = true;
        m_recorder.AppendAlarm(a);
    }
    m_recorder.Flush(20000);
    ASSERT_TRUE(historian.WaitFor([](const auto& m) { return Newest(m, "korvane/st1/alarm") >= 3; }, 30s));
    const std::string topic = "korvane/st1/alarm/ack";
    EXPECT_EQ(Newest(historian.Messages(), topic), 0);

    ASSERT_TRUE(m_db.AcknowledgeAlarm(2, kT0 + 100));
    ASSERT_TRUE(historian.WaitFor([&](const auto& m) { return Newest(m, topic) >= 1; }, 30s));
    Replace(nullptr);
    ASSERT_TRUE(m_db.AcknowledgeAllAlarms(kT0 + 200)); // rows 1 and 3 while nobody publishes
    Replace(&config);
    ASSERT_TRUE(historian.WaitFor([&](const auto& m) { return Newest(m, topic) >= 3; }, 30s));
    const auto messages = historian.Messages();
    // The acknowledgement with seq n and the alarm it names; the first may come twice, had its
    // PUBACK not reached the stopped publisher.
    const int64_t ackedAt[] = {kT0 + 100, kT0 + 200, kT0 + 200};
    const int alarmOf[] = {10, 0, 20};
    EXPECT_EQ(Judge(
                  messages, topic, 3, [&](int64_t seq) { return ackedAt[seq - 1] * 1000; }, 1),
              "");
    for (const ReceivedMessage& m : messages) {
        if (m.topic == topic) {
            const int64_t seq = Field(m.payload, "seq");
            EXPECT_EQ(Field(m.payload, "alarm_ts"), Ts(alarmOf[seq - 1])) << m.payload;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return Status().backlogAcks == 0; }, 10s));
}

TEST_F(PublisherTest, StartRefusesSettingsThatCannotBePublishedWith) {
    const std::string password = (m_dir / "password").string();
    std::ofstream(password) << "pw\n";
    chmod(password.c_str(), 0644);
    struct Case {
        const char* name;
        std::function<void(MqttSettings&)> change;
        std::string words;
    };
    const Case cases[] = {
        {"a password file others may read",
         [&](MqttSettings& s) { s.user = "plant", s.passwordFile = password; }, password},
        {"a wildcard in the station", [](MqttSettings& s) { s.station = "st+1"; }, "STATION"},
        {"a level separator in the prefix", [](MqttSettings& s) { s.prefix = "a/b"; }, "PREFIX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublisherConfig config = Config(1883);
        c.change(config.mqtt);
        Publisher publisher;
        EXPECT_FALSE(publisher.Start(config));
        EXPECT_NE(publisher.Problem().find(c.words), std::string::npos) << publisher.Problem();
        EXPECT_FALSE(publisher.Running());
    }
}

} // namespace
} // namespace recordtest
