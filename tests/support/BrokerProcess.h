// A real MQTT broker for a test: /usr/sbin/mosquitto on 127.0.0.1 on a free port, with its own
// configuration and persistence directory in a fresh temporary directory. It can be stopped,
// killed, paused and started again on the same port; the destructor stops it (only the process
// it started). BrokerSubscriber is a QoS 1 subscriber with a session the broker keeps, which
// collects what it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;

struct BrokerOptions {
    // "user:password" pairs; anonymous clients are refused when there is any.
    std::vector<std::pair<std::string, std::string>> users;
    bool tls = false; // a CA, a server certificate for localhost/127.0.0.1 made with openssl
    // A delivered broker configuration to run instead of the test's own: its settings are kept,
    // only where it listens, keeps its files and logs is the test's. Its acl_file is copied.
    std::string plantConfig{};
};

class BrokerProcess {
  public:
    explicit BrokerProcess(BrokerOptions options = {});
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // True once it accepts connections; otherwise Error() says why.
    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; } // -1 while it does not run
    const std::string& Dir() const { return m_dir; }
    // With tls: the CA that signed the server's certificate.
    std::string CaFile() const { return m_dir + "/ca.crt"; }
    // What the broker wrote to its log so far.
    std::string Log() const;

    // SIGTERM (the broker saves its persistence file) and waits for the exit.
    void Stop();
    // SIGKILL: what the broker had not saved is lost.
    void Kill();
    void Pause();    // SIGSTOP
    void Continue(); // SIGCONT
    // Starts it again on the same port and directory; true once it accepts connections.
    bool Start();

  private:
    bool MakeTlsFiles();
    bool MakePasswordFile();
    bool WritePlantConfig(std::ostream& conf);
    void Signal(int sig, bool wait);

    BrokerOptions m_options;
    std::string m_dir;
    std::string m_error;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_ready = false;
};

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class BrokerSubscriber {
  public:
    // Connects (and reconnects, every 200 ms while the broker is away) as clientId with a kept
    // session, subscribing `filter` at QoS 1. Its thread is libmosquitto's.
    BrokerSubscriber(int port, const std::string& clientId, const std::string& filter,
                     const std::string& user = {}, const std::string& password = {});
    ~BrokerSubscriber();
    BrokerSubscriber(const BrokerSubscriber&) = delete;
    BrokerSubscriber& operator=(const BrokerSubscriber&) = delete;

    // Waits until `done` holds for what was received, or timeout; returns whether it did.
    bool WaitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
                 std::chrono::milliseconds timeout);
    bool WaitConnected(std::chrono::milliseconds timeout);
    std::vector<ReceivedMessage> Messages() const;

  private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* message);

    mosquitto* m_mosq = nullptr;
    std::string m_filter;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ReceivedMessage> m_messages;
    bool m_connected = false;
};
