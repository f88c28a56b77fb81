#include "AcquisitionSession.h"

#include "PortMap.h"
#include "RecordClear.h"
#include "RecordHistory.h"
#include "SettingsCheck.h"

namespace {

constexpr int kTrendSampleMsPerSecond = 1000;

// In single precision, so that 0.7 s gives 700 ms rather than 699.
int RecordPeriodMs(double seconds) {
    return static_cast<int>(static_cast<float>(seconds) * static_cast<float>(kTrendSampleMsPerSecond));
}

} // namespace

AcquisitionSession::AcquisitionSession(QObject* parent)
    : QObject(parent), m_cycle(m_acq), m_publishing(m_recorder, [this] { return PublishConfig(); }) {
    m_cycle.SetLogSink([this](std::string line) { emit frameLogged(line); });
    m_cycle.SetSampleSink([this](const SensorSamples& samples) { emit samplesTaken(samples); });
    m_cycle.SetRecordSink([this](int32_t seconds, uint16_t ms, const SensorSamples& samples) {
        emit rowTaken(seconds, ms, samples);
        // Handed over here, on the tick: no view stands between the row and the recorder.
        if (m_longTerm.Recording()) {
            m_longTerm.InsertRecord(seconds, ms, samples);
            emit rowRecorded(m_longTerm.InsertCount());
        }
    });
    m_nRecordPeriodMs = RecordPeriodMs(m_acq.RecordInterval);
    connect(&m_poll, &QTimer::timeout, this, [this] { PollTick(); });
    connect(&m_record, &QTimer::timeout, this, [this] { RecordTick(); });
    connect(&m_reopen, &QTimer::timeout, this, [this] { ReopenTick(); });
    connect(&m_publishing, &PublishSupervisor::statusChanged, this,
            &AcquisitionSession::publisherStatusChanged);
    connect(&m_publishing, &PublishSupervisor::logged, this, &AcquisitionSession::publisherLogged);
    m_recorder.SetNoticeSink([this](const RecorderNotice& notice) {
        if (notice.kind == RecorderNotice::Kind::Written) {
            // Straight from the commit: the publisher reads on without a trip through the event loop.
            m_publishing.Wake();
        }
        // Posted under the lock: the taker locks it before Qt deletes the event, so the event's
        // allocation here is ordered before that delete for every tool (ThreadSanitizer included).
        const std::lock_guard<std::mutex> lock(m_noticeMutex);
        m_notices.push_back(notice);
        QMetaObject::invokeMethod(this, "TakeRecorderNotices", Qt::QueuedConnection);
    });
    SetAddresses(m_addresses);
}

void AcquisitionSession::TakeRecorderNotices() {
    std::deque<RecorderNotice> notices;
    {
        const std::lock_guard<std::mutex> lock(m_noticeMutex);
        notices.swap(m_notices);
    }
    for (const RecorderNotice& notice : notices) {
        if (notice.kind == RecorderNotice::Kind::Reconnected) {
            m_publishing.RecorderReconnected();
        }
        emit recorderNotice(notice);
    }
    // A file opened (or opened again) since publishing was set up is the one to publish from.
    m_publishing.FollowSoon();
}

// The port is not closed here: the serial library does when the process ends. The bus worker
// stops with m_link; no result reaches the session after this. A publisher still running is
// stopped by its own destructor once the recorder no longer wakes it.
AcquisitionSession::~AcquisitionSession() = default;

PublisherConfig AcquisitionSession::PublishConfig() const {
    PublisherConfig config;
    config.addresses = m_addresses;
    for (int i = 0; i < kSensorCount; ++i) {
        config.alarm[static_cast<std::size_t>(i)] = m_judge.Settings(i);
    }
    config.recordIntervalS = m_acq.RecordInterval;
    return config;
}

void AcquisitionSession::SetAddresses(const SensorAddresses& addresses) {
    m_addresses = addresses;
    m_bAddrInRange = ::AddressesInRange(addresses);
    m_bAddrValid = m_bAddrInRange && ::CheckAddresses(addresses);
    m_acq.SensorStates.FollowAddresses(addresses);
    emit readingsChanged();
    JudgeAlarms();
    m_publishing.FollowSoon();
}

void AcquisitionSession::SetTiming(int busTimeoutMs, int pollIntervalMs, double recordIntervalS) {
    m_acq.BusTimeout = busTimeoutMs;
    m_acq.PollInterval = pollIntervalMs;
    m_acq.RecordInterval = recordIntervalS;
    m_nRecordPeriodMs = RecordPeriodMs(recordIntervalS);
    if (Started()) {
        StartClocks();
    }
    m_publishing.FollowSoon();
}

void AcquisitionSession::SetAlarmSettings(int sensor, const AlarmSettings& settings) {
    // Judged against the new limits at once: the row, if any, enters the zone they give.
    Judged(m_judge.SetSettings(sensor, settings, NowMs()));
    m_publishing.FollowSoon();
}

void AcquisitionSession::SetClock(Clock clock) {
    m_clock = std::move(clock);
}

int64_t AcquisitionSession::NowMs() const {
    if (m_clock) {
        return m_clock();
    }
    int32_t seconds = 0;
    uint16_t ms = 0;
    CurrentTimeStamp(seconds, ms);
    return int64_t{seconds} * 1000 + ms;
}

void AcquisitionSession::Start() {
    StartClocks();
    StartUpkeep();
}

void AcquisitionSession::SetRecording(bool on) {
    on ? m_longTerm.Start() : m_longTerm.Stop();
}

RecorderFinish AcquisitionSession::Shutdown(int finishMs) {
    m_poll.stop();
    m_record.stop();
    m_reopen.stop();
    m_upkeep.CancelAll();
    // What waits for the broker goes first, while the recorder's last rows are not yet being
    // written; those stay in the outbox for the next start.
    m_publishing.Stop(kPublishDrainMs);
    RecorderFinish finish = m_recorder.Finish(finishMs);
    m_bShutDown = true; // what closing the port judges has nowhere to go
    Close();
    return finish;
}

void AcquisitionSession::Judged(const std::vector<AlarmRecord>& rows) {
    if (!m_bShutDown) {
        for (const AlarmRecord& a : rows) {
            m_recorder.AppendAlarm(a);
        }
    }
    emit alarmsJudged(rows);
}

// Left by a clear of an earlier run, what was put aside is emptied first (the time index returns
// with its last batch); then the history's summaries are brought in line with the rows.
void AcquisitionSession::StartUpkeep() {
    const RecorderCounts counts = m_recorder.Counts();
    if (!counts.writable) {
        return;
    }
    // Posted under m_postMutex and run after taking it, as the recorder's notices are, so the
    // call's allocation and Qt's delete of it are ordered for ThreadSanitizer too.
    const auto say = [this](int percent, const std::string& failure, bool finished) {
        const std::lock_guard<std::mutex> lock(m_postMutex);
        QMetaObject::invokeMethod(
            this,
            [this, percent, failure, finished] {
                { const std::lock_guard<std::mutex> taken(m_postMutex); }
                emit upkeepProgress(percent, failure, finished);
            },
            Qt::QueuedConnection);
    };
    m_upkeep.Post([say, path = counts.path](const std::atomic<bool>& stop) {
        if (ClearedTablesWait(path)) {
            const DatabaseResult purged = PurgeClearedTables(path, [&](int64_t) { return !stop; });
            if (!purged) {
                say(100, purged.reason, true);
            }
        }
        int shown = -1;
        const SummaryRepair repair = RepairSummaries(path, [&](double done) {
            const int percent = static_cast<int>(done * 100);
            if (percent != shown) {
                shown = percent;
                say(percent, {}, false);
            }
            return !stop;
        });
        if (!repair.checkedOnly) {
            say(100, repair.reason, true);
        }
    });
}

void AcquisitionSession::PurgeCleared() {
    const RecorderCounts counts = m_recorder.Counts();
    if (!counts.path.empty()) {
        PurgeStep(counts.path);
    }
}

// One batch of what a clear put aside, as a job of the recorder between its rows, so that it
// never meets its writes; the next batch follows until all is gone.
void AcquisitionSession::PurgeStep(const std::string& path) {
    m_recorder.Run([this, path](RecorderJob&) {
        const DatabaseResult purged = PurgeClearedTables(
            path, [](int64_t deleted) { return deleted == 0; }, 5000, 5000, 0);
        const bool more = purged && ClearedTablesWait(path);
        const std::lock_guard<std::mutex> lock(m_postMutex);
        QMetaObject::invokeMethod(
            this,
            [this, path, more, failure = purged.reason] {
                { const std::lock_guard<std::mutex> taken(m_postMutex); }
                if (!failure.empty()) {
                    emit upkeepProgress(100, failure, true);
                } else if (more && !m_bShutDown) {
                    PurgeStep(path);
                }
            },
            Qt::QueuedConnection);
    });
}

void AcquisitionSession::StartClocks() {
    m_poll.start(m_acq.PollInterval);
    m_record.start(m_nRecordPeriodMs);
}

BusLink& AcquisitionSession::Borrow() {
    ++m_nBorrows;
    return m_link;
}

void AcquisitionSession::Return() {
    if (m_nBorrows > 0) {
        --m_nBorrows;
    }
}

SensorLink AcquisitionSession::Link(int sensor) const {
    if (!m_acq.PortOpen()) {
        return SensorLink::Waiting;
    }
    if (m_acq.SensorStates.BlockValid(sensor, PollBlockKind::Steady)) {
        return SensorLink::Live;
    }
    return m_acq.SensorStates.Silent(sensor) ? SensorLink::Lost : SensorLink::Waiting;
}

// Every sensor at every judgement: the delays run on time, not on its own reads.
void AcquisitionSession::JudgeAlarms() {
    const int64_t now = NowMs();
    std::vector<AlarmRecord> rows;
    for (int i = 0; i < kSensorCount; ++i) {
        std::vector<AlarmRecord> judged =
            m_judge.Judge(i, Link(i), m_acq.SensorTable[static_cast<std::size_t>(i)], now);
        rows.insert(rows.end(), judged.begin(), judged.end());
    }
    Judged(rows);
}

// The walk happens here; the three reads run on the bus worker and come back as one result.
// Every tick of an open port also looks at the line, reads or not.
void AcquisitionSession::PollTick() {
    if (m_link.PollWaiting()) {
        return; // a tick already waits behind the running one: this one is not queued twice
    }
    const auto request = m_cycle.NextRequest(m_addresses, m_bAddrValid, m_nBorrows == 0);
    if (m_acq.Port != PortState::Open) {
        return;
    }
    if (!request) {
        // Not a polling job: a look that waits must not make the next tick's reads be dropped.
        if (!m_bCheckingLine) {
            m_bCheckingLine = true;
            m_link.Run(
                this, [](BusTransport& bus) { return PollingCycle::CheckLine(bus); },
                [this](const LineCheck& line) {
                    m_bCheckingLine = false;
                    OnLineCheck(line);
                });
        }
        return;
    }
    BusLink* link = &m_link;
    m_link.RunPoll(
        this,
        [request = *request, link](BusTransport& bus) {
            return PollingCycle::ReadSensor(bus, request, [link](int ms) { link->Pause(ms); });
        },
        [this](const PollResult& result) {
            ++m_nCompletedPolls;
            m_cycle.Apply(result);
            emit readingsChanged();
            // A read that failed with the line is the line's row: the line is looked at first.
            OnLineCheck(result.line);
            if (m_acq.PortOpen()) {
                JudgeAlarms();
            }
        });
}

void AcquisitionSession::RecordTick() {
    m_cycle.RecordTick();
}

// The line is gone: said once, the dead device let go at once (so the adapter can come back
// under its old name), and the same device tried again every 2 s.
void AcquisitionSession::OnLineCheck(const LineCheck& line) {
    if (!line.lost || m_acq.Port != PortState::Open) {
        return; // a tick that was on its way when the port was closed or already found lost
    }
    const std::string text = LineLostText(m_line.target.device, line.reason);
    emit portEventLogged(text);
    Judged({AlarmJudge::LineRecord(true, text, NowMs())});
    m_link.CancelPoll();
    m_link.Run([](BusTransport& bus) { bus.ClosePort(); });
    SetPortState(PortState::Reconnecting);
}

void AcquisitionSession::ReopenTick() {
    if (m_acq.Port != PortState::Reconnecting || m_bReopening) {
        return;
    }
    m_bReopening = true;
    RunOpen(m_reopenRun);
}

// Opens the line on the bus worker; `run` is the count of closes when the attempt began.
void AcquisitionSession::RunOpen(int run) {
    m_link.Run(
        this,
        [line = m_line](BusTransport& bus) {
            const PortOpenResult opened = bus.OpenPort(line.target);
            if (opened.ok) {
                bus.ConfigureLine(line.baud, line.parity);
            }
            return opened;
        },
        [this, run](const PortOpenResult& result) {
            if (run != m_reopenRun) {
                return; // closed meanwhile: the close behind it on the worker closes it again
            }
            if (m_acq.Port == PortState::Opening) {
                SetPortState(result.ok ? PortState::Open : PortState::Closed);
                if (!result.ok) {
                    emit portOpenFailed(PortOpenFailureText(result));
                }
                return;
            }
            m_bReopening = false;
            if (m_acq.Port != PortState::Reconnecting || !result.ok) {
                return; // not back yet
            }
            const std::string text = LineBackText(m_line.target.device);
            emit portEventLogged(text);
            Judged({AlarmJudge::LineRecord(false, text, NowMs())});
            SetPortState(PortState::Open);
        });
}

void AcquisitionSession::Open(const SessionLine& line) {
    m_line = line;
    // Nothing of the port can be used until the worker has opened it.
    SetPortState(PortState::Opening);
    RunOpen(m_reopenRun);
}

void AcquisitionSession::Close() {
    ++m_reopenRun;
    m_bReopening = false;
    m_link.CancelPoll();
    m_link.Run([](BusTransport& bus) { bus.ClosePort(); });
    SetPortState(PortState::Closed);
}

void AcquisitionSession::SetPortState(PortState state) {
    if (state == m_acq.Port) {
        return;
    }
    if (state == PortState::Open) {
        m_acq.SensorStates.Restart(); // nothing read before counts: sampling starts with the first answer
    } else if (m_acq.Port == PortState::Open) {
        // No sensor can be heard any more; a reply still on its way from the running poll is ignored.
        m_acq.SensorStates.MarkAllOffline();
    }
    m_acq.Port = state;
    if (state == PortState::Reconnecting) {
        m_reopen.start(kReopenPeriodMs);
    } else {
        m_reopen.stop();
    }
    emit portStateChanged(state);
    emit readingsChanged();
    JudgeAlarms();
}
