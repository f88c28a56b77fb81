// Figures of the publisher against a local broker (mosquitto on a free loopback port, configured
// as the plant broker of contrib/mosquitto.conf, logins and rights included) with a historian
// subscribed at QoS 1 that only counts:
//  - a backlog of 24 hours at the fastest record interval (288,000 rows, six sensors: 1,728,000
//    messages, and 500 alarms) drained while recording goes on at 0.3 s: messages per second, and
//    the time until the rows recorded meanwhile are current again (nothing left after the cursor);
//  - the CPU time each party spent per message meanwhile (the publisher's thread, the rest of this
//    process, the broker, the historian) and how busy the whole machine was: the three share its
//    cores with whatever else runs, so messages per second follow the machine's load;
//  - then, connected and current, the latency from a row's commit (the recorder's "Written") to
//    the PUBACK of its last message, and to the historian's receipt of it: median, p99, max.
// Usage: publish_bench [work-dir [rows [live-rows]]]   (default: a temporary directory, 288000, 300)
#include "BacklogFile.h"
#include "BrokerProcess.h"
#include "Database.h"
#include "Publisher.h"
#include "Recorder.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A live row, stamped now.
RecordRow Row(int64_t i) {
    RecordRow r;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    r.Time = static_cast<int32_t>(now / 1000);
    r.msTime = static_cast<uint16_t>(now % 1000);
    for (int n = 0; n < kRecordSensors; ++n) {
        for (int c = 0; c < kTrendChannels; ++c) {
            r.sensors[static_cast<std::size_t>(n)].SetValue(
                c, static_cast<float>((i * 7 + n * 13 + c * 3) % 1000) / 10.0f);
        }
    }
    return r;
}

// CPU seconds (user and system) from a /proc stat line.
double StatCpuSeconds(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string ThreadName(const fs::path& task) {
    std::ifstream in(task / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Where the CPU went: our threads by name, the broker, and the machine as a whole.
struct CpuSplit {
    double publisher = 0; // the publisher's thread
    double historian = 0; // the counting subscriber's libmosquitto thread
    double restOfUs = 0;  // the recorder, the bench's own threads
    double broker = 0;
    double machineBusy = 0; // every core, every process
    double machineAll = 0;

    static CpuSplit Now(pid_t broker) {
        CpuSplit c;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
            const double s = StatCpuSeconds((task.path() / "stat").string());
            const std::string name = ThreadName(task.path());
            (name == "publisher" ? c.publisher : name == "mosquitto loop" ? c.historian : c.restOfUs) += s;
        }
        c.broker = broker > 0 ? StatCpuSeconds("/proc/" + std::to_string(broker) + "/stat") : 0;
        std::ifstream in("/proc/stat");
        std::string cpu;
        in >> cpu;
        double v[8] = {};
        for (double& x : v) {
            in >> x;
        }
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        c.machineAll = (v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7]) / tick;
        c.machineBusy = c.machineAll - (v[3] + v[4]) / tick; // less idle and I/O wait
        return c;
    }
};

// Median, p99 and max of a set of milliseconds.
std::string Spread(std::vector<double> ms) {
    if (ms.empty()) {
        return "none measured";
    }
    std::sort(ms.begin(), ms.end());
    char text[160];
    std::snprintf(text, sizeof text, "(%zu rows): median %.1f ms, p99 %.1f ms, max %.1f ms", ms.size(),
                  ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
    return text;
}

// Counts what arrives and keeps the time each row's last message (sensor 6) came.
struct Historian {
    std::atomic<int64_t> messages{0};
    std::mutex mutex;
    std::vector<Clock::time_point> lastOfRow; // by seq of sensor 6
    mosquitto* mosq = nullptr;

    static void OnConnect(mosquitto* m, void*, int rc) {
        if (rc == 0) {
            mosquitto_subscribe(m, nullptr, "korvane/bench/sensor/#", 1);
        }
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* msg) {
        auto* h = static_cast<Historian*>(self);
        ++h->messages;
        if (std::string(msg->topic) == "korvane/bench/sensor/6") {
            const std::string payload(static_cast<const char*>(msg->payload),
                                      static_cast<std::size_t>(msg->payloadlen));
            const int64_t seq = std::stoll(payload.substr(payload.find("\"seq\":") + 6));
            std::lock_guard lock(h->mutex);
            if (static_cast<int64_t>(h->lastOfRow.size()) < seq + 1) {
                h->lastOfRow.resize(static_cast<std::size_t>(seq + 1));
            }
            h->lastOfRow[static_cast<std::size_t>(seq)] = Clock::now();
        }
    }
    explicit Historian(int port) {
        mosq = mosquitto_new("bench-historian", false, this);
        mosquitto_username_pw_set(mosq, "historian", "historian");
        mosquitto_connect_callback_set(mosq, &OnConnect);
        mosquitto_message_callback_set(mosq, &OnMessage);
        mosquitto_max_inflight_messages_set(mosq, 0);
        mosquitto_connect_async(mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq);
    }
    ~Historian() {
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    mosquitto_lib_init();
    char tmpl[] = "/tmp/korvane-publish-bench-XXXXXX";
    const bool own = argc <= 1 || argv[1][0] == '\0';
    const fs::path dir = own ? fs::path(mkdtemp(tmpl)) : fs::path(argv[1]);
    const int64_t backlog = argc > 2 ? std::atoll(argv[2]) : 288000;
    const int liveRows = argc > 3 ? std::atoi(argv[3]) : 300;
    const fs::path path = dir / "DataRecord.mdb";
    BacklogPlan plan;
    plan.rows = backlog;
    const BacklogFile file = MakeBacklogFile(path.string(), plan);
    if (!file.ok) {
        std::fprintf(stderr, "backlog file: %s\n", file.error.c_str());
        return 1;
    }
    std::printf("backlog: %lld rows of 6 sensors and %lld alarms in %s (made in %.1f s)\n",
                static_cast<long long>(file.rows), static_cast<long long>(file.alarms), path.c_str(),
                file.seconds);

    // The plant broker as the README recommends it, logins and rights included: only where it
    // listens, keeps its files and logs is ours.
    BrokerOptions plant;
    plant.users = {{"bench", "bench"}, {"historian", "historian"}};
    plant.plantConfig = KORVANE_CONTRIB_DIR "/mosquitto.conf";
    BrokerProcess broker(plant);
    if (!broker.Ready()) {
        std::fprintf(stderr, "broker: %s\n", broker.Error().c_str());
        return 1;
    }
    std::printf("broker: contrib/mosquitto.conf on 127.0.0.1:%d\n", broker.Port());
    Historian historian(broker.Port());

    Publisher publisher;
    Recorder recorder;
    std::mutex commitMutex;
    std::vector<Clock::time_point> committed; // by row number after the backlog
    std::vector<Clock::time_point> acked;     // the same rows, when acknowledged in full
    const int64_t firstLiveRowid = file.rows + 1;
    publisher.SetAckedSink([&](PublishStream stream, int64_t rowid) {
        if (stream != PublishStream::Data || rowid < firstLiveRowid) {
            return;
        }
        const auto now = Clock::now();
        std::lock_guard lock(commitMutex);
        acked.resize(std::max(acked.size(), static_cast<std::size_t>(rowid - firstLiveRowid + 1)), now);
    });
    std::atomic<int64_t> written{0};
    recorder.SetNoticeSink([&](const RecorderNotice& n) {
        if (n.kind == RecorderNotice::Kind::Written && n.rows > 0) {
            const auto now = Clock::now();
            std::lock_guard lock(commitMutex);
            committed.insert(committed.end(), n.rows, now);
            written += static_cast<int64_t>(n.rows);
            publisher.Wake();
        }
    });
    if (!recorder.Open(path.string())) {
        std::fprintf(stderr, "recorder: %s\n", recorder.Problem().c_str());
        return 1;
    }
    PublisherConfig config;
    config.mqtt.enable = true;
    config.mqtt.host = "127.0.0.1";
    config.mqtt.port = broker.Port();
    config.mqtt.station = "bench";
    config.mqtt.user = "bench";
    config.mqtt.passwordFile = (dir / "password").string();
    std::ofstream(config.mqtt.passwordFile) << "bench\n";
    fs::permissions(config.mqtt.passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    config.databasePath = path.string();
    config.addresses = {1, 2, 3, 4, 5, 6};
    config.recordIntervalS = 0.3;
    config.version = "bench";
    if (const char* w = std::getenv("TMP_WINDOW")) {
        config.maxInFlight = std::atoi(w);
    } // TEMP
    const auto t0 = Clock::now();
    const CpuSplit cpu0 = CpuSplit::Now(broker.Pid());
    if (!publisher.Start(config)) {
        std::fprintf(stderr, "publisher: %s\n", publisher.Problem().c_str());
        return 1;
    }
    std::atomic<bool> recording{true};
    std::atomic<int64_t> recorded{0};
    std::thread rec([&] {
        auto next = Clock::now();
        while (recording) {
            recorder.AppendRow(Row(backlog + recorded));
            ++recorded;
            next += std::chrono::milliseconds(300);
            std::this_thread::sleep_until(next);
        }
    });
    // Current: the cursor has passed every row, the ones recorded meanwhile included.
    Clock::time_point live;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const PublisherStatus s = publisher.Status();
        if (Seconds(t0, Clock::now()) > 2 && s.state == PublisherStatus::State::Connected &&
            s.backlogRows <= 1 && written > 0) {
            live = Clock::now();
            break;
        }
        if (Seconds(t0, Clock::now()) > 1800) {
            std::fprintf(stderr, "not current after 30 minutes: %s\n", PublisherStatusText(s).c_str());
            return 1;
        }
    }
    const CpuSplit cpu1 = CpuSplit::Now(broker.Pid());
    const double drain = Seconds(t0, live);
    const int64_t drained = (file.rows + recorded) * 6 + file.alarms;
    std::printf("drain: %lld messages (%lld rows recorded meanwhile) in %.1f s: %.0f messages/s; current "
                "after %.1f s\n",
                static_cast<long long>(drained), static_cast<long long>(recorded.load()), drain,
                static_cast<double>(drained) / drain, drain);
    const double us = 1e6 / static_cast<double>(drained);
    const double ours = cpu1.publisher - cpu0.publisher + cpu1.restOfUs - cpu0.restOfUs + cpu1.historian -
                        cpu0.historian + cpu1.broker - cpu0.broker;
    const double busy = cpu1.machineBusy - cpu0.machineBusy;
    const double all = cpu1.machineAll - cpu0.machineAll;
    std::printf("CPU per message: publisher thread %.1f us, rest of this process %.1f us, broker %.1f us, "
                "historian %.1f us; the machine (%ld cores) was %.0f %% busy, %.0f %% of it with other "
                "work\n",
                (cpu1.publisher - cpu0.publisher) * us, (cpu1.restOfUs - cpu0.restOfUs) * us,
                (cpu1.broker - cpu0.broker) * us, (cpu1.historian - cpu0.historian) * us,
                sysconf(_SC_NPROCESSORS_ONLN), all > 0 ? 100 * busy / all : 0.0,
                all > 0 ? 100 * std::max(0.0, busy - ours) / all : 0.0);

    // Latency of live rows: the next liveRows rows at 0.3 s.
    const int64_t firstLive = written;
    while (written < firstLive + liveRows) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    recording = false;
    rec.join();
    recorder.Flush(10000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> toAck;
    std::vector<double> toReceipt;
    {
        std::lock_guard a(commitMutex);
        std::lock_guard b(historian.mutex);
        for (int64_t i = firstLive; i < firstLive + liveRows; ++i) {
            const auto row = static_cast<std::size_t>(i);
            if (row >= committed.size()) {
                continue;
            }
            if (row < acked.size()) {
                toAck.push_back(Seconds(committed[row], acked[row]) * 1000);
            }
            const auto seq = static_cast<std::size_t>(backlog + i + 1); // seq of the row's sensor-6 message
            if (seq < historian.lastOfRow.size() && historian.lastOfRow[seq] != Clock::time_point{}) {
                toReceipt.push_back(Seconds(committed[row], historian.lastOfRow[seq]) * 1000);
            }
        }
    }
    std::printf("live rows, connected and current: commit to the PUBACK of the row's last message %s\n",
                Spread(toAck).c_str());
    std::printf("live rows, connected and current: commit to the historian's receipt of it %s\n",
                Spread(toReceipt).c_str());
    publisher.Stop();
    recorder.Finish();
    std::printf("historian received %lld messages\n", static_cast<long long>(historian.messages.load()));
    if (own) {
        fs::remove_all(dir);
    }
    return 0;
}
