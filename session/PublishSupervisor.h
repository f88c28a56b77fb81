// Publishing supervised in one place: starts, restarts and stops the publisher beside the
// session, carries what it says to the session's thread, and keeps the recorder's retention from
// deleting a row the broker has not had while publishing is enabled.
#pragma once

#include "JobThread.h"
#include "Publisher.h"
#include "Recorder.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class PublishSupervisor : public QObject {
    Q_OBJECT
  public:
    // What the station publishes with besides the broker's settings (addresses, limits, record
    // interval); asked again at each Follow.
    using StationPart = std::function<PublisherConfig()>;

    // `recorder` outlives this object's publisher: it is stopped before the recorder goes.
    PublishSupervisor(Recorder& recorder, StationPart part, QObject* parent = nullptr);
    ~PublishSupervisor() override;

    // Publishes what the recorder commits to the broker of `mqtt` (nothing when it is not
    // enabled). The recorder's retention keeps every row after the publishing cursor while
    // `mqtt.enable`: set here, at every start and change. The publisher is stopped and started on
    // a thread of its own: this never waits for the network or the file.
    void Set(const MqttSettings& mqtt, const std::string& program, const std::string& version);
    // The station's part changed (or a file was opened again): started again when it differs.
    void FollowSoon();
    // The recorder opened its file again: a start the file refused may succeed now.
    void RecorderReconnected();
    // The recorder committed rows, on its thread: the publisher reads on at once.
    void Wake();
    // Sends what waits for up to drainMs, then "offline", and disconnects; returns when done.
    void Stop(int drainMs);
    // The publisher's state as last said (Off until publishing is set up).
    const PublisherStatus& Status() const { return m_status; }

  signals:
    void statusChanged(PublisherStatus status);
    void logged(const std::string& line);

  private:
    Q_INVOKABLE void TakeNews();
    PublisherConfig Config() const;
    void Follow();
    // Runs on m_jobs: the running publisher (if any) taken out and stopped after drainMs at most.
    void StopRunning(int drainMs);
    // Runs on m_jobs: the running publisher stopped, a new one started with `config`.
    void Restart(const PublisherConfig& config);

    Recorder& m_recorder;
    StationPart m_part;
    struct News {
        bool isStatus = false;
        PublisherStatus status;
        std::string line;
    };
    std::mutex m_newsMutex;
    std::deque<News> m_news;
    PublisherStatus m_status;
    bool m_bOn = false;                 // Set was called: changes of the station restart it
    bool m_bConfigSent = false;         // m_config went to the publisher's thread
    std::atomic<bool> m_refused{false}; // the last start was refused (settings, file)
    MqttSettings m_mqtt;
    std::string m_program;
    std::string m_version;
    PublisherConfig m_config; // as last handed to the publisher's thread
    QTimer m_follow;          // coalesces a burst of setting changes into one restart
    std::mutex m_publisherMutex;
    std::unique_ptr<Publisher> m_publisher;
    JobThread m_jobs; // after the publisher: joined before it goes
};
