// One connection to an MQTT broker on libmosquitto, driven by its owner's thread: Connect starts
// it, Service runs the socket (and wakes early when the owner's own descriptor is readable), and
// what happens comes back through the callbacks, on that thread, inside Service. MQTT 5, QoS 1
// only, under a stable client id; a message the broker refuses ends the connection with the
// refusal in words. The owner's outbox, not the broker's session, says what goes again after a
// cut. Nothing here retries on its own: a lost connection is said once and the owner decides when
// to connect again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct mosquitto;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

struct MqttConnectOptions {
    std::string host;
    int port = 1883;
    std::string clientId;
    int keepaliveS = 30;
    std::string user;     // none when empty
    std::string password; // read by the caller from its password file
    std::string caFile;   // TLS when set; the server's certificate is verified against it
    std::string certFile; // a client certificate, with keyFile
    std::string keyFile;
    std::string willTopic; // none when empty; the Will is QoS 1 and retained
    std::string willPayload;
    int connectTimeoutMs = 10000; // from Connect until the broker's answer
    bool keepSession = true;      // false for a one-off connection (a test of the settings)
};

class MqttClient {
  public:
    enum class State { Idle, Connecting, Connected, Failed };
    struct Callbacks {
        std::function<void()> connected;
        std::function<void(const std::string& reason)> lost; // also a failed connect
        std::function<void(int mid)> acked;                  // PUBACK of the message `mid`
    };

    MqttClient();
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    void SetCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }

    // Starts connecting (the name lookup waits here, the rest in Service). Any earlier connection
    // is dropped first. False with Reason() when it cannot even start.
    bool Connect(const MqttConnectOptions& options);
    // Waits at most timeoutMs for the socket (or for wakeFd to be readable, when >= 0) and handles
    // what arrived: the broker's answer, acknowledgements, keepalive, a lost connection.
    void Service(int timeoutMs, int wakeFd = -1);
    // QoS 1. Returns the message id (> 0), or 0 with Reason() when it was not queued.
    int Publish(const std::string& topic, const std::string& payload, bool retain);
    // Orderly: the broker drops the Will. Queued messages not yet written are not sent.
    void Disconnect();
    // Bytes of messages waiting for the socket (libmosquitto queues what the socket did not take).
    bool WantWrite() const;

    State GetState() const { return m_state; }
    const std::string& Reason() const { return m_reason; }

    // The words for a refused CONNACK or a libmosquitto error.
    static std::string ConnackWords(int code);
    static std::string ErrorWords(int code, int savedErrno);
    // The words for a PUBACK that refuses the message (an MQTT 5 reason code of 128 or more).
    static std::string PubackWords(int reason);

  private:
    void Fail(const std::string& reason);
    void Drop();
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);

    mosquitto* m_mosq = nullptr;
    Callbacks m_callbacks;
    State m_state = State::Idle;
    std::string m_reason;
    std::string m_host;
    bool m_lostPending = false; // said to the owner at the end of Service, after the socket is gone
    std::chrono::steady_clock::time_point m_connectDeadline;
};
