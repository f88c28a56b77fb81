// Figures of the publisher against a local broker (mosquitto on a free loopback port, persistence
// on) with a historian subscribed at QoS 1 that only counts:
//  - a backlog of 24 hours at the fastest record interval (288,000 rows, six sensors: 1,728,000
//    messages, and 500 alarms) drained while recording goes on at 0.3 s: messages per second, and the time
//    until the rows recorded meanwhile are current again (nothing left after the cursor);
//  - then, connected and current, the latency from a row's commit (the recorder's "Written") to
//    the historian's receipt of its last message, which follows its PUBACK's path: median, p99, max.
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

    BrokerProcess broker;
    if (!broker.Ready()) {
        std::fprintf(stderr, "broker: %s\n", broker.Error().c_str());
        return 1;
    }
    Historian historian(broker.Port());

    Publisher publisher;
    Recorder recorder;
    std::mutex commitMutex;
    std::vector<Clock::time_point> committed; // by row number after the backlog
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
    config.databasePath = path.string();
    config.addresses = {1, 2, 3, 4, 5, 6};
    config.recordIntervalS = 0.3;
    config.version = "bench";
    const auto t0 = Clock::now();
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
    const double drain = Seconds(t0, live);
    const int64_t drained = (file.rows + recorded) * 6 + file.alarms;
    std::printf("drain: %lld messages (%lld rows recorded meanwhile) in %.1f s: %.0f messages/s; current "
                "after %.1f s\n",
                static_cast<long long>(drained), static_cast<long long>(recorded.load()), drain,
                static_cast<double>(drained) / drain, drain);

    // Latency of live rows: the next liveRows rows at 0.3 s.
    const int64_t firstLive = written;
    while (written < firstLive + liveRows) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    recording = false;
    rec.join();
    recorder.Flush(10000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> ms;
    {
        std::lock_guard a(commitMutex);
        std::lock_guard b(historian.mutex);
        for (int64_t i = firstLive; i < firstLive + liveRows; ++i) {
            const auto seq = static_cast<std::size_t>(backlog + i + 1); // seq of the row's sensor-6 message
            if (seq < historian.lastOfRow.size() && static_cast<std::size_t>(i) < committed.size() &&
                historian.lastOfRow[seq] != Clock::time_point{}) {
                ms.push_back(Seconds(committed[static_cast<std::size_t>(i)], historian.lastOfRow[seq]) *
                             1000);
            }
        }
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        std::printf("commit to receipt of a live row's last message (%zu rows): median %.1f ms, p99 %.1f ms, "
                    "max %.1f ms\n",
                    ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
                    ms.back());
    }
    publisher.Stop();
    recorder.Finish();
    std::printf("historian received %lld messages\n", static_cast<long long>(historian.messages.load()));
    if (own) {
        fs::remove_all(dir);
    }
    return 0;
}
