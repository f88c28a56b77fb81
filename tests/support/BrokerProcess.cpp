/*
 * Runs a private mosquitto broker for tests. Each instance gets a fresh temporary directory and a
 * loopback port, and writes either a generated configuration or a rewritten copy of a given one.
 * It then forks and execs the broker and polls until the port accepts connections. Stop and Kill
 * signal the child, wait for it to exit and forget its pid, while Pause and Continue only send a
 * signal. BrokerSubscriber runs a libmosquitto client on its own network thread and collects
 * messages under a mutex, so a test thread can block on a condition variable until a predicate
 * over them holds.
 */
#include "BrokerProcess.h"
#include "ChildExit.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kBroker = "/usr/sbin/mosquitto";
constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(10);

// Binding port 0 makes the kernel pick an unused loopback port, which getsockname reads back
// before the socket is closed. Any failure returns 0, which the constructor reports as "no free
// port".
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (s >= 0) {
        close(s);
    }
    return port;
}

bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) {
        close(s);
    }
    return ok;
}

// Runs a shell command line with its output into log; true when it exits 0.
bool Run(const std::string& command, const std::string& log) {
    // The redirect appends, so every setup command writes into one setup.log. std::system returns
    // the raw wait status, so only a normal exit with code 0 counts as success.
    return std::system((command + " >>'" + log + "' 2>&1").c_str()) == 0;
}

} // namespace

BrokerProcess::BrokerProcess(BrokerOptions options) : m_options(std::move(options)) {
    // mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the path it created.
    char tmpl[] = "/tmp/korvane-broker-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m_error = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    m_dir = tmpl;
    m_port = FreePort();
    // The early returns keep m_dir set, so the destructor still removes the directory.
    if (!m_port) {
        m_error = "no free port";
        return;
    }
    std::ofstream conf(m_dir + "/mosquitto.conf");
    // With a plant config, none of the generated settings below apply, and m_options.tls is not
    // consulted on this path.
    if (!m_options.plantConfig.empty()) {
        if (!WritePlantConfig(conf)) {
            return;
        }
        conf.close();
        Start();
        return;
    }
    conf << "listener " << m_port << " 127.0.0.1\n"
         << "persistence true\n"
         << "persistence_location " << m_dir
         << "/\n"
         // Saved every second, so that a killed broker still knows the sessions it kept; the
         // queue and the flight window are unbounded.
         << "autosave_interval 1\n"
         << "max_queued_messages 0\nmax_inflight_messages 0\n"
         << "log_dest file " << m_dir << "/mosquitto.log\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    if (getuid() == 0) {
        conf << "user root\n"; // else it drops to a user who cannot write the directory
    }
    // An empty users list means anonymous access. Otherwise every client must match an entry in
    // the password file built from the users.
    if (m_options.users.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        if (!MakePasswordFile()) {
            return;
        }
        conf << "allow_anonymous false\npassword_file " << m_dir << "/passwd\n";
    }
    if (m_options.tls) {
        if (!MakeTlsFiles()) {
            m_error = "openssl failed: see " + m_dir + "/setup.log";
            return;
        }
        conf << "cafile " << m_dir << "/ca.crt\ncertfile " << m_dir << "/server.crt\nkeyfile " << m_dir
             << "/server.key\n";
    }
    conf.close();
    Start();
}

// The broker is stopped before its directory is deleted, so it is no longer writing logs or
// persistence files there.
BrokerProcess::~BrokerProcess() {
    Stop();
    if (!m_dir.empty() && !std::getenv("KORVANE_KEEP_BROKER")) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

// Copies the given config line by line and rewrites the listener, persistence_location, log_dest
// and password_file lines so they use this instance's port and directory. A key matches only when
// a space follows it. Each listener line, however many there are, becomes the same loopback
// listener on m_port.
bool BrokerProcess::WritePlantConfig(std::ostream& conf) {
    std::ifstream in(m_options.plantConfig);
    if (!in) {
        m_error = m_options.plantConfig + ": cannot read";
        return false;
    }
    const auto starts = [](const std::string& line, const char* key) {
        return line.rfind(std::string(key) + " ", 0) == 0;
    };
    // The directory part keeps its trailing slash. For "conf/plant.conf" it is "conf/". A path
    // with no slash gives npos+1 == 0 and so an empty prefix.
    const std::string dir = m_options.plantConfig.substr(0, m_options.plantConfig.rfind('/') + 1);
    std::string line;
    while (std::getline(in, line)) {
        if (starts(line, "listener")) {
            conf << "listener " << m_port << " 127.0.0.1\n";
        } else if (starts(line, "persistence_location")) {
            conf << "persistence_location " << m_dir << "/\n";
        } else if (starts(line, "log_dest")) {
            conf << "log_dest file " << m_dir << "/mosquitto.log\n";
        } else if (starts(line, "password_file")) {
            conf << "password_file " << m_dir << "/passwd\n";
        } else if (starts(line, "acl_file")) {
            // Only the file name is taken from the acl_file line. For "acl_file /etc/x/acl" the
            // file is copied from dir + "acl", not from /etc/x.
            const std::string name = line.substr(line.rfind('/') + 1);
            std::error_code ec;
            std::filesystem::copy_file(dir + name, m_dir + "/" + name, ec);
            if (ec) {
                m_error = dir + name + ": " + ec.message();
                return false;
            }
            conf << "acl_file " << m_dir << "/" << name << "\n";
        } else {
            conf << line << "\n";
        }
    }
    if (getuid() == 0) {
        conf << "user root\n";
    }
    // A password_file line from the plant config points at m_dir/passwd, which holds only the
    // users in m_options.
    return MakePasswordFile();
}

bool BrokerProcess::MakePasswordFile() {
    // Only the first user passes -c, which creates the file. Each later user is added to it, so
    // their order affects only which one creates it.
    for (std::size_t i = 0; i < m_options.users.size(); ++i) {
        const auto& [user, password] = m_options.users[i];
        if (!Run(std::string("mosquitto_passwd -b ") + (i == 0 ? "-c " : "") + "'" + m_dir + "/passwd' '" +
                     user + "' '" + password + "'",
                 m_dir + "/setup.log")) {
            m_error = "mosquitto_passwd failed";
            return false;
        }
    }
    return true;
}

// Makes a self-signed P-256 CA, then a server key and CSR for CN localhost, then signs the CSR
// with the CA using server.ext's subjectAltName. The result is valid for both localhost and
// 127.0.0.1. The && chain stops at the first failing step. The d prefix opens a quote that each
// path closes.
bool BrokerProcess::MakeTlsFiles() {
    const std::string d = "'" + m_dir + "/";
    const std::string log = m_dir + "/setup.log";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The third openssl step reads this file through -extfile.
    std::ofstream(m_dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    return Run("openssl req -x509" + key + "-keyout " + d + "ca.key' -out " + d +
                   "ca.crt' -days 30 -subj /CN=korvane-test-ca",
               log) &&
           Run("openssl req" + key + "-keyout " + d + "server.key' -out " + d +
                   "server.csr' -subj /CN=localhost",
               log) &&
           Run("openssl x509 -req -in " + d + "server.csr' -CA " + d + "ca.crt' -CAkey " + d +
                   "ca.key' -CAcreateserial -days 30 -extfile " + d + "server.ext' -out " + d + "server.crt'",
               log);
}

// Returns the current readiness without doing anything when a child is already running or when
// setup failed. A restart after Stop or Kill reuses the same directory and port, so the broker
// finds its persisted sessions.
bool BrokerProcess::Start() {
    if (m_pid > 0 || m_dir.empty() || !m_port) {
        return m_ready;
    }
    m_ready = false;
    const std::string conf = m_dir + "/mosquitto.conf";
    const std::string out = m_dir + "/stdout.log";
    const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    m_pid = fork();
    // In the child, both output streams are redirected into stdout.log before exec. Exit code 127
    // means exec failed, and the parent's loop detects this as an early exit.
    if (m_pid == 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execl(kBroker, kBroker, "-c", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (log >= 0) {
        close(log);
    }
    if (m_pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    // Polls every 10 ms. A successful connect means ready, and a reaped child is an error that
    // carries the logs. On timeout m_pid stays set, so Stop still terminates the child.
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(m_port)) {
            m_ready = true;
            return true;
        }
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "the broker exited: " + Log();
            return false;
        }
        poll(nullptr, 0, 10);
    }
    m_error = "the broker did not listen within 10 s";
    return false;
}

// Does nothing without a child. When waiting, it allows kStopBound for an exit, then sends SIGKILL
// and waits once more. After that it forgets the pid whatever the outcome.
void BrokerProcess::Signal(int sig, bool wait) {
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, sig);
    if (!wait) {
        return;
    }
    if (!WaitForChildExit(m_pid, kStopBound)) {
        kill(m_pid, SIGKILL);
        WaitForChildExit(m_pid, kStopBound);
    }
    m_pid = -1;
    m_ready = false;
}

void BrokerProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGCONT); // a paused broker could not act on SIGTERM
    }
    Signal(SIGTERM, true);
}

void BrokerProcess::Kill() {
    Signal(SIGKILL, true);
}

// SIGSTOP freezes the broker without reaping it, so m_pid and m_ready stay as they were.
void BrokerProcess::Pause() {
    Signal(SIGSTOP, false);
}

void BrokerProcess::Continue() {
    Signal(SIGCONT, false);
}

// Concatenates the broker's own log and its captured stdout/stderr, in that order.
std::string BrokerProcess::Log() const {
    std::ostringstream text;
    for (const char* name : {"/mosquitto.log", "/stdout.log"}) {
        std::ifstream in(m_dir + name);
        text << in.rdbuf();
    }
    return text.str();
}

BrokerSubscriber::BrokerSubscriber(int port, const std::string& clientId, const std::string& filter,
                                   const std::string& user, const std::string& password)
    : m_filter(filter) {
    mosquitto_lib_init();
    // clean_session false makes the broker keep this client's subscriptions and queued QoS 1
    // messages across disconnects. this is the userdata that the static callbacks cast back.
    m_mosq = mosquitto_new(clientId.c_str(), false, this);
    if (!user.empty()) {
        mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
    }
    mosquitto_connect_callback_set(m_mosq, &BrokerSubscriber::OnConnect);
    mosquitto_disconnect_callback_set(m_mosq, &BrokerSubscriber::OnDisconnect);
    mosquitto_message_callback_set(m_mosq, &BrokerSubscriber::OnMessage);
    mosquitto_subscribe_callback_set(m_mosq, &BrokerSubscriber::OnSubscribe);
    // Reconnects are attempted every second without backoff. Connecting and all callbacks run on
    // the thread started by mosquitto_loop_start.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 5);
    mosquitto_loop_start(m_mosq);
}

BrokerSubscriber::~BrokerSubscriber() {
    // Disconnecting first lets the network loop finish, so loop_stop without force can join its
    // thread before destroy frees the client.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

void BrokerSubscriber::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* s = static_cast<BrokerSubscriber*>(self);
    if (rc != 0) {
        return;
    }
    // Again on every connect: a killed broker may have lost the session it kept.
    mosquitto_subscribe(mosq, nullptr, s->m_filter.c_str(), 1);
}

// m_connected becomes true only on SUBACK, so WaitConnected means the filter is subscribed, not
// merely that the socket connected.
void BrokerSubscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<BrokerSubscriber*>(self);
    std::lock_guard lock(s->m_mutex);
    s->m_connected = true;
    s->m_changed.notify_all();
}

// Clears the flag until the next resubscribe acknowledges again.
void BrokerSubscriber::OnDisconnect(mosquitto*, void* self, int) {
    auto* s = static_cast<BrokerSubscriber*>(self);
    std::lock_guard lock(s->m_mutex);
    s->m_connected = false;
}

void BrokerSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<BrokerSubscriber*>(self);
    std::lock_guard lock(s->m_mutex);
    // The payload is copied with its explicit length, so binary bytes and embedded NULs are kept.
    s->m_messages.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
         m->retain});
    s->m_changed.notify_all();
}

// done sees, under the lock, every message received since construction, because the list is never
// cleared. It is checked at once and after each notify, and false means it still failed when the
// timeout ran out.
bool BrokerSubscriber::WaitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_messages); });
}

bool BrokerSubscriber::WaitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_connected; });
}

// Returns a copy taken under the lock, so the caller can read it while callbacks keep appending.
std::vector<ReceivedMessage> BrokerSubscriber::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}
