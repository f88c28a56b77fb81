#include "PublishSupervisor.h"

#include <future>

namespace {
// A publisher started again (new settings) finishes what is in flight for this long at most.
constexpr int kRestartDrainMs = 500;
} // namespace

PublishSupervisor::PublishSupervisor(Recorder& recorder, StationPart part, QObject* parent)
    : QObject(parent), m_recorder(recorder), m_part(std::move(part)) {
    m_follow.setSingleShot(true);
    connect(&m_follow, &QTimer::timeout, this, [this] { Follow(); });
}

// A publisher still running is stopped by its own destructor once the recorder no longer wakes it.
PublishSupervisor::~PublishSupervisor() = default;

void PublishSupervisor::TakeNews() {
    std::deque<News> news;
    {
        const std::lock_guard<std::mutex> lock(m_newsMutex);
        news.swap(m_news);
    }
    for (const News& n : news) {
        if (n.isStatus) {
            m_status = n.status;
            emit statusChanged(n.status);
        } else {
            emit logged(n.line);
        }
    }
}

PublisherConfig PublishSupervisor::Config() const {
    PublisherConfig config = m_part ? m_part() : PublisherConfig{};
    config.mqtt = m_mqtt;
    config.databasePath = m_recorder.Counts().path;
    config.program = m_program;
    config.version = m_version;
    return config;
}

void PublishSupervisor::Set(const MqttSettings& mqtt, const std::string& program,
                            const std::string& version) {
    // Before anything else: a retention pass that begins now already keeps what waits.
    m_recorder.SetRetentionKeepsUnpublished(mqtt.enable);
    m_bOn = true;
    m_mqtt = mqtt;
    m_program = program;
    m_version = version;
    m_follow.stop();
    // Settings read again are tried again when the last start was refused: the password file's
    // mode, say, may have been mended without a key of [MQTT] changing.
    if (m_refused) {
        m_bConfigSent = false;
    }
    Follow();
}

// Restarts the publisher when what it publishes with differs from what it was started with.
void PublishSupervisor::Follow() {
    if (!m_bOn) {
        return;
    }
    const PublisherConfig config = Config();
    const PublisherConfig& was = m_config;
    const bool same = m_bConfigSent && config.mqtt == was.mqtt && config.databasePath == was.databasePath &&
                      config.addresses == was.addresses && config.alarm == was.alarm &&
                      config.recordIntervalS == was.recordIntervalS && config.program == was.program &&
                      config.version == was.version;
    if (same) {
        return;
    }
    m_bConfigSent = true;
    m_config = config;
    m_jobs.Post([this, config](const std::atomic<bool>&) { Restart(config); });
}

void PublishSupervisor::FollowSoon() {
    if (m_bOn) {
        m_follow.start(0);
    }
}

void PublishSupervisor::RecorderReconnected() {
    if (m_refused) {
        m_bConfigSent = false; // the file refused at the start may take a publisher now
    }
    FollowSoon();
}

void PublishSupervisor::Wake() {
    const std::lock_guard<std::mutex> lock(m_publisherMutex);
    if (m_publisher) {
        m_publisher->Wake();
    }
}

void PublishSupervisor::StopRunning(int drainMs) {
    std::unique_ptr<Publisher> old;
    {
        const std::lock_guard<std::mutex> lock(m_publisherMutex);
        old = std::move(m_publisher);
    }
    if (old) {
        old->Stop(drainMs);
    }
}

void PublishSupervisor::Restart(const PublisherConfig& config) {
    // The next one goes on from the cursor; this one only finishes what is in flight.
    StopRunning(kRestartDrainMs);
    const auto say = [this](News news) {
        // Posted under the lock: the taker locks it before Qt deletes the event, so the event's
        // allocation here is ordered before that delete for every tool (ThreadSanitizer included).
        const std::lock_guard<std::mutex> lock(m_newsMutex);
        m_news.push_back(std::move(news));
        QMetaObject::invokeMethod(this, "TakeNews", Qt::QueuedConnection);
    };
    m_refused = false;
    if (!config.mqtt.enable) {
        say({true, PublisherStatus{}, {}});
        return;
    }
    auto next = std::make_unique<Publisher>();
    next->SetStatusSink([say](const PublisherStatus& status) { say({true, status, {}}); });
    next->SetLog([say](const std::string& line) { say({false, {}, line}); });
    if (!next->Start(config)) {
        PublisherStatus refused;
        refused.state = PublisherStatus::State::Disconnected;
        refused.host = config.mqtt.host;
        refused.port = config.mqtt.port;
        refused.reason = next->Problem();
        m_refused = true;
        say({false, {}, PublisherStatusText(refused)});
        say({true, refused, {}});
        return;
    }
    const std::lock_guard<std::mutex> lock(m_publisherMutex);
    m_publisher = std::move(next);
}

// The keep-unpublished rule stays: what the drain leaves waits in the file for the next start.
void PublishSupervisor::Stop(int drainMs) {
    m_bOn = false;
    m_follow.stop();
    std::promise<void> done;
    std::future<void> stopped = done.get_future();
    m_jobs.Post([this, drainMs, &done](const std::atomic<bool>&) {
        StopRunning(drainMs);
        done.set_value();
    });
    stopped.wait();
    m_bConfigSent = false;
}
