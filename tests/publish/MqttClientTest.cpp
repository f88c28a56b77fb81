// The client against a real broker: connect and acknowledgements, the Will, refused logins, TLS
// with a CA made for the test, and each failure said in words.
#include "MqttClient.h"
#include "BrokerProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs the client's socket until `done` or 10 s.
template <typename Done> bool Drive(MqttClient& client, Done done) {
    // Done is tested before each Service call of up to 50 ms; the loop gives false once 10 s pass
    // without it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        client.Service(50);
    }
    return true;
}

// Plain TCP to the loopback broker with a 5 s keepalive; each test adds the Will, a login or TLS
// on top.
MqttConnectOptions Options(int port, const std::string& id) {
    MqttConnectOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.clientId = id;
    o.keepaliveS = 5;
    return o;
}

bool Has(const std::vector<ReceivedMessage>& messages, const std::string& topic, const std::string& payload) {
    for (const auto& m : messages) {
        if (m.topic == topic && m.payload == payload) {
            return true;
        }
    }
    return false;
}

TEST(MqttClient, PublishesAtQos1AndTheBrokerSaysTheWillWhenTheClientVanishes) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber sub(broker.Port(), "watcher", "st/#");
    ASSERT_TRUE(sub.WaitConnected(10s));

    std::vector<int> acked;
    bool connected = false;
    auto client = std::make_unique<MqttClient>();
    // The callbacks are, in order, connected, lost with its reason, and acknowledged with the
    // message id.
    client->SetCallbacks({[&] { connected = true; }, {}, [&](int mid) { acked.push_back(mid); }});
    MqttConnectOptions o = Options(broker.Port(), "st-1");
    o.willTopic = "st/status";
    o.willPayload = "offline";
    ASSERT_TRUE(client->Connect(o)) << client->Reason();
    ASSERT_TRUE(Drive(*client, [&] { return connected; })) << client->Reason();
    EXPECT_EQ(client->GetState(), MqttClient::State::Connected);

    std::vector<int> mids;
    for (int i = 0; i < 50; ++i) {
        // Publish returns the message id, which must be above zero for each accepted message.
        mids.push_back(client->Publish("st/data", std::to_string(i), false));
        ASSERT_GT(mids.back(), 0) << client->Reason();
    }
    ASSERT_TRUE(Drive(*client, [&] { return acked.size() == mids.size(); }));
    // Acknowledgements must come back in the order the messages were sent, and the watcher must
    // get the payloads 0 to 49 in that order.
    EXPECT_EQ(acked, mids);
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return m.size() >= 50; }, 10s));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(sub.Messages()[static_cast<std::size_t>(i)].payload, std::to_string(i));
    }

    // Gone without a word (a crash, a cut cable): the broker says the Will, and keeps it.
    client.reset();
    // The test relies on the destroyed client closing without an orderly disconnect, so that the
    // broker publishes the Will.
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return Has(m, "st/status", "offline"); }, 10s))
        << broker.Log();
    BrokerSubscriber late(broker.Port(), "late", "st/status");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return !m.empty(); }, 10s));
    // A subscriber that arrives after the Will still gets it, flagged retained, so the Will must
    // carry the retain flag.
    EXPECT_TRUE(late.Messages().front().retained);
}

TEST(MqttClient, AnOrderlyDisconnectLeavesNoWill) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber sub(broker.Port(), "watcher", "st/#");
    ASSERT_TRUE(sub.WaitConnected(10s));
    MqttClient client;
    MqttConnectOptions o = Options(broker.Port(), "st-1");
    o.willTopic = "st/status";
    o.willPayload = "offline";
    ASSERT_TRUE(client.Connect(o));
    ASSERT_TRUE(Drive(client, [&] { return client.GetState() == MqttClient::State::Connected; }));
    int acked = 0;
    // Set after connecting, so only the acknowledgement of "bye" is counted.
    client.SetCallbacks({{}, {}, [&](int) { ++acked; }});
    ASSERT_GT(client.Publish("st/status", "bye", true), 0);
    ASSERT_TRUE(Drive(client, [&] { return acked == 1; }));
    // An orderly disconnect tells the broker to discard the Will.
    client.Disconnect();
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return Has(m, "st/status", "bye"); }, 10s));
    // A marker after the disconnect: the Will, had it come, would have come before it.
    MqttClient other;
    ASSERT_TRUE(other.Connect(Options(broker.Port(), "st-2")));
    ASSERT_TRUE(Drive(other, [&] { return other.GetState() == MqttClient::State::Connected; }));
    ASSERT_GT(other.Publish("st/marker", "1", false), 0);
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return Has(m, "st/marker", "1"); }, 10s));
    EXPECT_FALSE(Has(sub.Messages(), "st/status", "offline"));
}

TEST(MqttClient, ARefusedPasswordIsSaidAndTheRightOneConnects) {
    BrokerProcess broker({.users = {{"plant", "s3cret"}}, .tls = false});
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    std::vector<std::string> lost;
    MqttClient client;
    client.SetCallbacks({{}, [&](const std::string& why) { lost.push_back(why); }, {}});
    MqttConnectOptions o = Options(broker.Port(), "st-1");
    o.user = "plant";
    o.password = "wrong";
    // Connect succeeds because the socket opens; the broker's refusal comes later through the lost
    // callback and leaves the state Failed.
    ASSERT_TRUE(client.Connect(o));
    ASSERT_TRUE(Drive(client, [&] { return !lost.empty(); }));
    EXPECT_EQ(client.GetState(), MqttClient::State::Failed);
    // The reason must contain the Chinese words for not authorized.
    EXPECT_NE(lost.front().find("未获授权"), std::string::npos) << lost.front();

    o.password = "s3cret";
    // The same object connects again; lost keeps its one entry, so a successful connect reports no
    // loss.
    ASSERT_TRUE(client.Connect(o));
    ASSERT_TRUE(Drive(client, [&] { return client.GetState() != MqttClient::State::Connecting; }));
    EXPECT_EQ(client.GetState(), MqttClient::State::Connected) << client.Reason();
    EXPECT_EQ(lost.size(), 1u);
}

TEST(MqttClient, TlsVerifiesTheServerAgainstTheGivenCa) {
    BrokerProcess broker({.users = {}, .tls = true});
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerProcess stranger({.users = {}, .tls = true}); // only for a CA that did not sign the first one
    ASSERT_TRUE(stranger.Ready()) << stranger.Error();

    struct Case {
        const char* name;
        std::string host;
        std::string caFile;
        bool connects;
    };
    // Both the host name and the address must verify against the broker's CA. A CA that did not
    // sign its certificate, or no CA at all, which speaks plain MQTT to a TLS port, must fail with
    // TLS in the reason.
    const Case cases[] = {
        {"its CA, by name", "localhost", broker.CaFile(), true},
        {"its CA, by address", "127.0.0.1", broker.CaFile(), true},
        {"another CA", "localhost", stranger.CaFile(), false},
        {"plain on the TLS port", "127.0.0.1", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttClient client;
        MqttConnectOptions o = Options(broker.Port(), "st-tls");
        o.host = c.host;
        o.caFile = c.caFile;
        // Bounds the handshake so that a failing case ends well within Drive's 10 s.
        o.connectTimeoutMs = 3000;
        // The handshake may fail inside Connect already (on loopback it runs at once).
        if (client.Connect(o)) {
            ASSERT_TRUE(Drive(client, [&] { return client.GetState() != MqttClient::State::Connecting; }));
        }
        EXPECT_EQ(client.GetState() == MqttClient::State::Connected, c.connects) << client.Reason();
        if (c.connects) {
            int acked = 0;
            client.SetCallbacks({{}, {}, [&](int) { ++acked; }});
            ASSERT_GT(client.Publish("st/x", "1", false), 0);
            EXPECT_TRUE(Drive(client, [&] { return acked == 1; }));
        } else {
            EXPECT_NE(client.Reason().find("TLS"), std::string::npos) << client.Reason();
        }
    }
}

TEST(MqttClient, EachFailureIsSaidInWords) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    const int port = broker.Port();
    // The broker is stopped only to keep a port on which nothing listens.
    broker.Stop();
    struct Case {
        const char* name;
        std::string host;
        std::string caFile;
        const char* words;
    };
    // A name under .invalid never resolves, and a CA file that does not exist must be reported as
    // a TLS failure.
    const Case cases[] = {
        {"nobody listens", "127.0.0.1", "", "连接被拒绝"},
        {"no such host", "no-such-host.invalid", "", "找不到主机 no-such-host.invalid"},
        {"an unreadable CA file", "127.0.0.1", "/nonexistent/ca.crt", "TLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lost;
        MqttClient client;
        client.SetCallbacks({{}, [&](const std::string& why) { lost = why; }, {}});
        MqttConnectOptions o = Options(port, "st-1");
        o.host = c.host;
        o.caFile = c.caFile;
        // A failure may come from Connect itself, read here from Reason, or come later through the
        // lost callback.
        if (client.Connect(o)) {
            ASSERT_TRUE(Drive(client, [&] { return !lost.empty(); }));
        } else {
            lost = client.Reason();
        }
        EXPECT_NE(lost.find(c.words), std::string::npos) << lost;
        // After any of these failures, Publish refuses with 0.
        EXPECT_EQ(client.Publish("st/x", "1", false), 0);
    }
}

} // namespace
