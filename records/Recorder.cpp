/*
 * Queues rows and alarms in memory as AppendRow and AppendAlarm hand them in, from any thread. One
 * writer thread, started by Open, moves them into the database in batches. That thread also
 * retries after refusals, reconnects, watches free disk space, runs queued jobs once what came
 * before them has been offered, and runs retention between writes. The queues, counts, jobs,
 * retention policy and flags are shared under m_mutex. m_wake wakes the writer, and m_done wakes
 * Flush. Finish stops the thread, which makes a last effort to write and then saves any leftovers
 * to a side file beside the database. ImportSideFile loads that file at the next writable
 * connection.
 */
#include "Recorder.h"

#include "SafeFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so retry and reconnect intervals do not jump when the wall clock is
// changed; only differences between readings are used.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The first line of a side file; what follows is one line per row ("R") or alarm ("A").
constexpr const char* kSideFileHeader = "KORVANE-WAITING-ROWS 1";

// A lock, a full disk: the file is the right one and will take rows later. Anything else may
// mean the file at the path is not the one open any more, or the connection is broken.
bool Transient(int code) {
    // Extended result codes keep the primary code in their low eight bits, so every variant of
    // BUSY, LOCKED or FULL counts as transient.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL;
}

// Values round-trip exactly: nine significant digits hold every float.
void PutValue(std::string& line, float v) {
    // A missing value is written as "-", and GetValue turns "-" back into kNoValue.
    char text[32] = "-";
    if (HasValue(v)) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    }
    line += ' ';
    line += text;
}

bool GetValue(std::istringstream& in, float& v) {
    std::string word;
    if (!(in >> word)) {
        return false;
    }
    if (word == "-") {
        v = kNoValue;
        return true;
    }
    char* end = nullptr;
    // strtof has to use the whole word, so a word with trailing characters, such as "1.5x", fails
    // the line.
    v = std::strtof(word.c_str(), &end);
    return end && *end == '\0';
}

std::string RowLine(const RecordRow& row) {
    // The line holds "R", the seconds and the milliseconds, then every channel of the first
    // sensor, then of the next, in the order ParseSideFile reads them back.
    std::string line = "R " + std::to_string(row.Time) + " " + std::to_string(row.msTime);
    for (const TrendSample& s : row.sensors) {
        for (int c = 0; c < kTrendChannels; ++c) {
            PutValue(line, s.Value(c));
        }
    }
    return line + "\n";
}

// Text as one word: "x" and its bytes in hex, so that spaces and line ends cannot break a line.
void PutText(std::string& line, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    line += " x";
    for (const unsigned char ch : text) {
        // The high nibble comes first, so byte 0x41 becomes "41". An empty text becomes just "x".
        line += kHex[ch >> 4];
        line += kHex[ch & 15];
    }
}

bool GetText(std::istringstream& in, std::string& text) {
    std::string word;
    // A valid word is "x" followed by an even number of hex digits, so its total length is odd.
    // "x" on its own gives an empty text.
    if (!(in >> word) || word.empty() || word[0] != 'x' || word.size() % 2 == 0) {
        return false;
    }
    text.clear();
    for (std::size_t i = 1; i < word.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = word.substr(i, 2);
        const long byte = std::strtol(pair.c_str(), &end, 16);
        if (!end || *end != '\0') {
            return false;
        }
        text += static_cast<char>(byte);
    }
    return true;
}

// An alarm's first fields as the first version wrote them, then what was added since (a line of
// the first version, without them, still reads).
std::string AlarmLine(const AlarmRecord& a) {
    // The prefix (time, ms, sensor, axis, zone, value) is read by ParseSideFile itself. The rest
    // is read by GetAlarmRest: kind, left, ackNeeded, the acknowledgement time or "-", peak,
    // duration or "-", and the limits and words as hex.
    std::string line = "A " + std::to_string(a.Time) + " " + std::to_string(a.msTime) + " " +
                       std::to_string(a.sensor) + " " + std::to_string(a.axis) + " " +
                       std::to_string(static_cast<int>(a.zone));
    PutValue(line, a.value);
    line += " " + std::to_string(static_cast<int>(a.kind)) + " " + std::to_string(static_cast<int>(a.left)) +
            " " + (a.ackNeeded ? "1" : "0") + " " + (a.acknowledged ? std::to_string(*a.acknowledged) : "-");
    PutValue(line, a.peak);
    char duration[40] = "-";
    if (!std::isnan(a.duration)) {
        // "%.17g" holds every double exactly, so the duration round-trips. A NaN duration means
        // there is none and is written as "-".
        std::snprintf(duration, sizeof duration, "%.17g", a.duration);
    }
    line += std::string(" ") + duration;
    PutText(line, a.limits);
    PutText(line, a.words);
    return line + "\n";
}

bool GetAlarmRest(std::istringstream& in, AlarmRecord& a) {
    int kind = 0, left = 0, ackNeeded = 0;
    std::string acked, duration;
    // kind and left are checked against the last enumerator of their type before the cast, so a
    // damaged line cannot produce an out-of-range enum value.
    if (!(in >> kind >> left >> ackNeeded >> acked) || kind < 0 ||
        kind > static_cast<int>(AlarmKind::Temperature) || left < 0 ||
        left > static_cast<int>(VibrationZone::D) || !GetValue(in, a.peak) || !(in >> duration) ||
        !GetText(in, a.limits) || !GetText(in, a.words)) {
        return false;
    }
    a.kind = static_cast<AlarmKind>(kind);
    a.left = static_cast<VibrationZone>(left);
    a.ackNeeded = ackNeeded != 0;
    if (acked != "-") {
        // "-" leaves acknowledged unset; any other word is read as a decimal time.
        a.acknowledged = static_cast<int32_t>(std::strtol(acked.c_str(), nullptr, 10));
    }
    a.duration = duration == "-" ? std::nan("") : std::strtod(duration.c_str(), nullptr);
    return true;
}

// Reads a side file's lines; false at the first line that is not one of ours.
bool ParseSideFile(const std::string& data, std::deque<RecordRow>& rows, std::deque<AlarmRecord>& alarms) {
    std::istringstream file(data);
    std::string line;
    // A file that does not start with exactly the header line is rejected as a whole.
    if (!std::getline(file, line) || line != kSideFileHeader) {
        return false;
    }
    while (std::getline(file, line)) {
        // Empty lines are skipped, so a file with trailing blank lines still reads.
        if (line.empty()) {
            continue;
        }
        std::istringstream in(line);
        std::string kind;
        int64_t t = 0;
        int ms = 0;
        // The milliseconds must be within 0..999. The time is read as 64 bits and then narrowed to
        // int32.
        if (!(in >> kind >> t >> ms) || ms < 0 || ms > 999) {
            return false;
        }
        if (kind == "R") {
            RecordRow& row = rows.emplace_back();
            row.Time = static_cast<int32_t>(t);
            row.msTime = static_cast<uint16_t>(ms);
            // Each sensor sample takes the row's time, and its values follow in the order RowLine
            // wrote them.
            for (TrendSample& s : row.sensors) {
                s.Time = row.Time;
                s.msTime = row.msTime;
                for (int c = 0; c < kTrendChannels; ++c) {
                    float v = 0;
                    if (!GetValue(in, v)) {
                        return false;
                    }
                    s.SetValue(c, v);
                }
            }
        } else if (kind == "A") {
            AlarmRecord& a = alarms.emplace_back();
            int zone = 0;
            if (!(in >> a.sensor >> a.axis >> zone) || zone < 0 ||
                zone > static_cast<int>(VibrationZone::D) || !GetValue(in, a.value)) {
                return false;
            }
            a.Time = static_cast<int32_t>(t);
            a.msTime = static_cast<uint16_t>(ms);
            a.zone = static_cast<VibrationZone>(zone);
            // If anything follows the value, all of it must parse. A line that ends after the
            // value leaves the later fields at AlarmRecord's defaults.
            if (in >> std::ws && in.peek() != EOF && !GetAlarmRest(in, a)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Names the number of rows, the number of alarms, or both, joined only when both are non-zero. It
// returns an empty text when both are zero.
std::string Counted(std::size_t rows, std::size_t alarms) {
    std::string text;
    if (rows) {
        text += std::to_string(rows) + "条数据";
    }
    if (alarms) {
        text += (rows ? "和" : "") + std::to_string(alarms) + "条报警记录";
    }
    return text;
}

} // namespace

// Pops the oldest rows while RowsDoneLocked() is below the row mark taken when the job was queued,
// so rows appended after the job stay. Once the queue is empty, the held state is reset, so the
// next refusal is announced again.
void RecorderJob::DiscardRowsBefore() {
    std::lock_guard lock(m_recorder.m_mutex);
    while (!m_recorder.m_rows.empty() && m_recorder.RowsDoneLocked() < m_rowMark) {
        m_recorder.m_rows.pop_front();
    }
    m_recorder.m_counts.waitingRows = m_recorder.m_rows.size();
    if (m_recorder.m_rows.empty()) {
        m_recorder.m_rowsHeld = false;
        m_recorder.m_rowsLate = 0;
        m_recorder.m_rowsDroppedSinceHeld = 0;
    }
}

// Does the same for alarms, using the alarm mark. An empty queue also clears the notice key, so
// the next refusal produces a fresh notice.
void RecorderJob::DiscardAlarmsBefore() {
    std::lock_guard lock(m_recorder.m_mutex);
    while (!m_recorder.m_alarms.empty() && m_recorder.AlarmsDoneLocked() < m_alarmMark) {
        m_recorder.m_alarms.pop_front();
    }
    m_recorder.m_counts.waitingAlarms = m_recorder.m_alarms.size();
    if (m_recorder.m_alarms.empty()) {
        m_recorder.m_alarmsHeld = false;
        m_recorder.m_alarmsLate = 0;
        m_recorder.m_alarmNoticeKey.clear();
    }
}

// Forces an attempt whatever the reconnect interval, and reports whether the connection can now be
// written.
bool RecorderJob::Reconnect() {
    m_recorder.MaybeReconnect(true);
    return db.Writable();
}

Recorder::Recorder(RecorderOptions options) : m_options(options) {}

// Destruction runs Finish with its default timeout, so leftovers still reach the database or the
// side file.
Recorder::~Recorder() {
    Finish();
}

void Recorder::SetNoticeSink(RecorderSink sink) {
    m_sink = std::move(sink);
}

void Recorder::SetErrorLog(DatabaseErrorLog log) {
    m_db.SetErrorLog(std::move(log));
}

std::string Recorder::SideFilePath(const std::string& path) {
    return path + ".waiting";
}

// The first connection is made on the calling thread, so the return value reflects that attempt.
// The writer starts either way, so rows appended while the file is not writable queue up and are
// retried.
bool Recorder::Open(const std::string& path) {
    m_path = path;
    m_counts.path = path;
    Connect(false);
    // A missing Problem text while not connected still counts as a failure, under its own reason.
    m_openProblem = m_db.Writable() ? std::string() : m_db.Problem();
    if (m_openProblem.empty() && !m_db.Connected()) {
        m_openProblem = "数据库未连接";
    }
    m_thread = std::thread([this] { Writer(); });
    return m_openProblem.empty();
}

// On the calling thread before the writer starts, then on the writer thread only.
bool Recorder::Connect(bool reconnect) {
    // The timestamp is taken before the attempt, so failed attempts are spaced out by reconnectMs
    // as well.
    m_lastReconnectMs = NowMs();
    // A file that once took rows and then vanished or lost its table is made again: what waits
    // must go somewhere. A file never connected is the user's to deliver.
    const bool ok =
        reconnect ? m_db.Reconnect(m_connectedOnce) : m_db.Connect(m_path, kDefaultBusyTimeoutMs, false);
    const bool writable = ok && m_db.Writable();
    // Only a writable connection clears m_needReconnect; a read-only one keeps the reconnect
    // wanted.
    if (writable) {
        m_connectedOnce = true;
        m_needReconnect = false;
    }
    // The counts are written under the lock because Counts() reads them from other threads.
    std::lock_guard lock(m_mutex);
    m_counts.writable = writable;
    if (!writable) {
        m_counts.reason = m_db.Problem().empty() ? std::string("数据库未连接") : m_db.Problem();
    }
    return writable;
}

void Recorder::MaybeReconnect(bool force) {
    const bool wanted = !m_db.Connected() || !m_db.Writable() || m_needReconnect;
    // force skips both the need check and the interval. Without it, an attempt is made only when
    // needed and at least reconnectMs after the last one.
    if (!force && (!wanted || NowMs() - m_lastReconnectMs < m_options.reconnectMs)) {
        return;
    }
    // The flag is read before Connect sets it, so the very first successful connection gives no
    // reconnected notice.
    const bool wasConnected = m_connectedOnce;
    if (Connect(true)) {
        if (wasConnected) {
            Notify({RecorderNotice::Kind::Reconnected, "数据库已重新打开: " + m_path, 0, {}});
        }
        // Each successful reconnect also tries to import a side file left by an earlier run.
        ImportSideFile();
    }
}

void Recorder::AppendRow(const RecordRow& row) {
    {
        std::lock_guard lock(m_mutex);
        // After Finish, or with kMaxWaitingRows already queued, the row is counted as dropped and
        // not kept. The writer is still woken, because a changed drop counter makes writesWait
        // true and WriteRows reports it.
        if (m_finished || m_rows.size() >= kMaxWaitingRows) {
            ++m_counts.rowsDropped;
            if (m_finished) {
                std::fprintf(stderr, "korvane: a row recorded after the recorder finished is lost\n");
            }
            m_wake.notify_one();
            return;
        }
        m_rows.push_back(row);
        // m_rowsIn counts every accepted row and is never lowered; job and Flush marks are taken
        // from it.
        ++m_rowsIn;
        m_counts.waitingRows = m_rows.size();
    }
    m_wake.notify_one();
}

void Recorder::AppendAlarm(const AlarmRecord& alarm) {
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_alarms.size() >= kMaxWaitingAlarms) {
            ++m_counts.alarmsDropped;
            if (m_finished) {
                std::fprintf(stderr, "korvane: an alarm recorded after the recorder finished is lost\n");
            }
            m_wake.notify_one();
            return;
        }
        m_alarms.push_back(alarm);
        ++m_alarmsIn;
        m_counts.waitingAlarms = m_alarms.size();
    }
    m_wake.notify_one();
}

void Recorder::Run(std::function<void(RecorderJob&)> job) {
    {
        std::lock_guard lock(m_mutex);
        // The job records the rows and alarms accepted so far as its marks and gets the next
        // sequence number. The writer runs jobs in queue order.
        m_jobs.push_back({std::move(job), m_rowsIn, m_alarmsIn, ++m_jobsIn});
    }
    m_wake.notify_one();
}

void Recorder::SetRetentionDays(int keepDays, int keepSummaryDays) {
    {
        std::lock_guard lock(m_mutex);
        m_retention.keepDays = keepDays;
        m_retention.keepSummaryDays = keepSummaryDays;
    }
    m_wake.notify_one();
}

void Recorder::SetRetentionRowLimit(int64_t keepRowsAbove) {
    // The writer is not woken here; the limit is read when RetentionStep next copies the policy.
    std::lock_guard lock(m_mutex);
    m_retention.keepRowsAbove = keepRowsAbove;
}

void Recorder::SetRetentionKeepsUnpublished(bool publishing) {
    {
        std::lock_guard lock(m_mutex);
        m_retention.keepUnpublished = publishing;
        // Retention runs only once this has been called (m_retentionRuleSet), so no pass deletes
        // rows before the rule on unpublished rows is known.
        m_retentionRuleSet = true;
    }
    m_wake.notify_one();
}

void Recorder::RetentionStep() {
    RetentionPolicy policy;
    {
        std::lock_guard lock(m_mutex);
        // The policy is copied under the lock so that the pass itself runs without holding it.
        policy = m_retention;
    }
    auto later = [this](int ms) {
        std::lock_guard lock(m_mutex);
        m_nextRetentionMs = NowMs() + ms;
    };
    if (!m_db.Writable()) {
        later(m_options.retryMs);
        return;
    }
    DatabaseResult result;
    if (!m_retaining) {
        // A new pass starts from the copied policy and the current wall-clock seconds. The days
        // are kept for the notices, even if the policy changes during the pass.
        result = m_db.BeginRetention(policy, static_cast<int64_t>(std::time(nullptr)), m_pass);
        m_retaining = static_cast<bool>(result);
        m_retentionDays = policy.keepDays;
    }
    if (m_retaining) {
        result = m_db.RetentionBatch(m_pass, m_options.retentionBatchRows);
    }
    if (!result) {
        // m_retaining stays true here, so the same pass resumes at the next step.
        if (Transient(result.code)) {
            later(m_options.retryMs); // the same batch again soon
            return;
        }
        // Any other failure abandons the pass, and a new one is tried only after a full retention
        // period.
        m_retaining = false;
        later(m_options.retentionPeriodMs);
        Notify({RecorderNotice::Kind::Problem, "删除过期数据失败: " + result.reason, 0, {}});
        return;
    }
    if (!m_pass.Done()) {
        return; // the next batch follows the writes that wait
    }
    m_retaining = false;
    later(m_options.retentionPeriodMs);
    // The kept-unpublished notice is given only when the count changes, so a steady count is not
    // repeated every period. Dropping to zero resets it silently.
    if (m_pass.rowsKeptUnpublished != m_keptUnpublishedSaid) {
        m_keptUnpublishedSaid = m_pass.rowsKeptUnpublished;
        if (m_pass.rowsKeptUnpublished > 0) {
            Notify({RecorderNotice::Kind::KeptUnpublished,
                    "超过保留期限(" + std::to_string(m_retentionDays) + "天)的数据中有" +
                        std::to_string(m_pass.rowsKeptUnpublished) + "条数据尚未发布，暂不删除",
                    0,
                    {}});
        }
    }
    if (m_pass.rowsDeleted > 0) {
        Notify({RecorderNotice::Kind::Retained,
                "已删除" + std::to_string(m_pass.rowsDeleted) + "条超过保留期限(" +
                    std::to_string(m_retentionDays) + "天)的数据",
                0,
                {}});
    }
}

void Recorder::ReconnectSoon() {
    {
        std::lock_guard lock(m_mutex);
        // The writer sees the flag at its next loop and forces a reconnect, either before the next
        // write or on its own.
        m_reconnectSoon = true;
    }
    m_wake.notify_one();
}

RecorderCounts Recorder::Counts() const {
    std::lock_guard lock(m_mutex);
    // A copy taken under the lock, so the caller gets a consistent set of counts.
    return m_counts;
}

bool Recorder::Flush(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // With no writer thread, or after Finish, nothing can drain the queues, so the result is only
    // whether they are already empty.
    if (!m_thread.joinable() || m_finished) {
        return m_rows.empty() && m_alarms.empty();
    }
    // An empty job with the current marks: once m_jobsDone reaches its sequence number, everything
    // appended before this call has been offered to the database. Because jobs do not wait behind
    // refused rows, true does not mean those rows were written. false means the timeout ran out.
    m_jobs.push_back({[](RecorderJob&) {}, m_rowsIn, m_alarmsIn, ++m_jobsIn});
    const uint64_t seq = m_jobsIn;
    m_wake.notify_one();
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_jobsDone >= seq; });
}

void Recorder::Notify(RecorderNotice notice) {
    // The sink runs on the calling thread. Every call shown here is made with m_mutex released, so
    // a sink may call Counts().
    if (m_sink) {
        m_sink(notice);
    }
}

void Recorder::NoteRefused(bool rows, const DatabaseResult& result) {
    // A non-transient refusal may mean the file at the path has changed, so the connection is
    // marked for reconnecting.
    if (!Transient(result.code)) {
        m_needReconnect = true;
    }
    std::size_t waiting = 0;
    {
        std::lock_guard lock(m_mutex);
        m_counts.reason = result.reason;
        // writable stays true for a lock or a full disk, and becomes false for anything else.
        m_counts.writable = Transient(result.code);
        waiting = rows ? m_rows.size() : m_alarms.size();
    }
    if (rows) {
        // Said when rows start to wait and whenever the reason changes.
        if (!m_rowsHeld || result.reason != m_lastRowReason) {
            Notify(
                {RecorderNotice::Kind::RowsWait, "数据库暂时无法写入，数据已缓存: " + result.reason, 0, {}});
        }
        m_rowsHeld = true;
        m_lastRowReason = result.reason;
        return;
    }
    // The key combines the count and the reason, so a notice follows whenever either changes. For
    // example, 3 and then 4 waiting alarms with the same reason give two notices.
    const std::string key = std::to_string(waiting) + "\x01" + result.reason;
    m_alarmsHeld = true;
    if (key != m_alarmNoticeKey) {
        m_alarmNoticeKey = key;
        Notify({RecorderNotice::Kind::AlarmsWait,
                std::to_string(waiting) + "条报警记录暂未写入数据库，稍后重试: " + result.reason,
                0,
                {}});
    }
}

bool Recorder::RoomForRows() {
    const int64_t now = NowMs();
    // A look costs microseconds; once a second is plenty while there is room.
    if (m_disk.RowsAllowed() && now - m_lastDiskCheckMs < 1000) {
        return true;
    }
    m_lastDiskCheckMs = now;
    // m_options.freeBytes, when set, replaces FreeDiskBytes as the source of the free byte count.
    const int64_t free = m_options.freeBytes ? m_options.freeBytes(m_path) : FreeDiskBytes(m_path);
    // Only when Judge returns true are the disk state and reason updated and a notice sent.
    if (m_disk.Judge(m_path, free)) {
        {
            std::lock_guard lock(m_mutex);
            m_counts.disk = m_disk.State();
            if (!m_disk.RowsAllowed()) {
                m_counts.reason = m_disk.Text();
            }
        }
        Notify(
            {m_disk.State() == DiskState::Ok ? RecorderNotice::Kind::DiskOk : RecorderNotice::Kind::DiskLow,
             m_disk.Text(),
             0,
             {}});
    }
    return m_disk.RowsAllowed();
}

bool Recorder::WriteRows(uint64_t upTo, bool hold) {
    std::deque<RecordRow> batch;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        const uint64_t done = RowsDoneLocked();
        // The batch size is the smallest of the queue length, kRowsPerWrite and the rows still
        // before upTo. For example, 100 done, upTo 150 and 500 queued give at most 50. The rows
        // are copied, not removed, so they stay queued until the database accepts them.
        const std::size_t n = static_cast<std::size_t>(
            std::min<uint64_t>({m_rows.size(), kRowsPerWrite, upTo > done ? upTo - done : 0}));
        batch.assign(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(n));
        // The difference from the last look is the number of rows dropped since then.
        dropped = static_cast<std::size_t>(m_counts.rowsDropped) - m_rowsDroppedSeen;
        m_rowsDroppedSeen = static_cast<std::size_t>(m_counts.rowsDropped);
    }
    if (dropped) {
        // The full-queue notice comes once per holding episode. Later drops only add to the count
        // given in the catch-up text.
        if (m_rowsDroppedSinceHeld == 0) {
            Notify({RecorderNotice::Kind::RowsDropped,
                    "数据缓存已满(" + std::to_string(kMaxWaitingRows) +
                        "条)，新数据未能保存: " + Counts().reason,
                    0,
                    {}});
        }
        m_rowsDroppedSinceHeld += dropped;
    }
    if (batch.empty()) {
        return true;
    }
    // With no disk room, nothing is written and the rows stay queued. Returning false delays the
    // next attempt by retryMs.
    if (hold) {
        m_rowsHeld = true; // their catching up is said when there is room again
        return false;
    }
    const DatabaseResult written = m_db.AppendRows(batch, batch.size());
    if (!written) {
        // The refused rows stay at the front of the queue for the next attempt.
        NoteRefused(true, written);
        return false;
    }
    bool caughtUp = false;
    {
        std::lock_guard lock(m_mutex);
        // Appends only add at the back, so the front still holds the batch that was just written.
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        m_counts.waitingRows = m_rows.size();
        m_counts.rowsWritten += batch.size();
        m_counts.writable = true;
        // While rows are held, written rows count as late, and an empty queue means the backlog
        // has caught up.
        if (m_rowsHeld) {
            m_rowsLate += batch.size();
            caughtUp = m_rows.empty();
        }
        // The reason is cleared only once both queues are empty.
        if (m_rows.empty() && m_alarms.empty()) {
            m_counts.reason.clear();
        }
    }
    Notify({RecorderNotice::Kind::Written, "", batch.size(), {}});
    if (caughtUp) {
        std::string text = "缓存的" + std::to_string(m_rowsLate) + "条数据已写入数据库";
        if (m_rowsDroppedSinceHeld) {
            text += "，另有" + std::to_string(m_rowsDroppedSinceHeld) + "条因缓存已满未能保存";
        }
        m_rowsHeld = false;
        m_rowsLate = 0;
        m_rowsDroppedSinceHeld = 0;
        m_lastRowReason.clear();
        Notify({RecorderNotice::Kind::RowsCaughtUp, text, 0, {}});
    }
    return true;
}

bool Recorder::WriteAlarms(uint64_t upTo) {
    std::deque<AlarmRecord> batch;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        const uint64_t done = AlarmsDoneLocked();
        const std::size_t n = static_cast<std::size_t>(
            std::min<uint64_t>({m_alarms.size(), kRowsPerWrite, upTo > done ? upTo - done : 0}));
        batch.assign(m_alarms.begin(), m_alarms.begin() + static_cast<std::ptrdiff_t>(n));
        dropped = static_cast<std::size_t>(m_counts.alarmsDropped) - m_alarmsDroppedSeen;
        m_alarmsDroppedSeen = static_cast<std::size_t>(m_counts.alarmsDropped);
    }
    if (dropped) {
        Notify({RecorderNotice::Kind::AlarmsDropped,
                "报警缓存已满(" + std::to_string(kMaxWaitingAlarms) + "条)，" + std::to_string(dropped) +
                    "条新报警记录未能保存: " + Counts().reason,
                0,
                {}});
    }
    if (batch.empty()) {
        return true;
    }
    std::vector<int64_t> ids;
    const DatabaseResult written = m_db.AppendAlarms(batch, batch.size(), &ids);
    if (!written) {
        NoteRefused(false, written);
        return false;
    }
    // The page that shows them can name them to acknowledge them.
    for (std::size_t i = 0; i < batch.size() && i < ids.size(); ++i) {
        batch[i].id = ids[i];
    }
    bool caughtUp = false;
    {
        std::lock_guard lock(m_mutex);
        m_alarms.erase(m_alarms.begin(), m_alarms.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        m_counts.waitingAlarms = m_alarms.size();
        m_counts.alarmsWritten += batch.size();
        m_counts.writable = true;
        if (m_alarmsHeld) {
            m_alarmsLate += batch.size();
            caughtUp = m_alarms.empty();
        }
        if (m_rows.empty() && m_alarms.empty()) {
            m_counts.reason.clear();
        }
    }
    // The notice carries copies of the written alarms, with their new ids.
    Notify({RecorderNotice::Kind::Written, "", 0, std::vector<AlarmRecord>(batch.begin(), batch.end())});
    if (caughtUp) {
        const std::string text = "缓存的" + std::to_string(m_alarmsLate) + "条报警记录已写入数据库";
        m_alarmsHeld = false;
        m_alarmsLate = 0;
        m_alarmNoticeKey.clear();
        Notify({RecorderNotice::Kind::AlarmsCaughtUp, text, 0, {}});
    }
    return true;
}

void Recorder::Writer() {
    m_db.SetBusyTimeout(m_options.busyTimeoutMs);
    // A side file left by an earlier run is imported before any new row is written, so the older
    // rows come first.
    ImportSideFile();
    std::unique_lock lock(m_mutex);
    int64_t nextAttemptMs = 0;
    for (;;) {
        // A job is ready once the done counts have reached both of its marks.
        const bool jobReady = !m_jobs.empty() && RowsDoneLocked() >= m_jobs.front().rowMark &&
                              AlarmsDoneLocked() >= m_jobs.front().alarmMark;
        const bool writesWait = !m_rows.empty() || !m_alarms.empty() ||
                                m_counts.rowsDropped != m_rowsDroppedSeen ||
                                m_counts.alarmsDropped != m_alarmsDroppedSeen;
        const bool writesDue = writesWait && NowMs() >= nextAttemptMs;
        // Writes come first unless a job is ready, and they are limited to the front job's marks.
        // For example, with a job mark of 100 and 120 rows queued, only rows up to 100 are written
        // before the job runs.
        if (!jobReady && writesDue) {
            const uint64_t rowsUpTo = m_jobs.empty() ? m_rowsIn : m_jobs.front().rowMark;
            const uint64_t alarmsUpTo = m_jobs.empty() ? m_alarmsIn : m_jobs.front().alarmMark;
            const bool force = std::exchange(m_reconnectSoon, false);
            // The lock is released during database work, so Append and Counts callers do not wait
            // on it.
            lock.unlock();
            MaybeReconnect(force);
            const bool rowsOk = WriteRows(rowsUpTo, !RoomForRows());
            const bool alarmsOk = WriteAlarms(alarmsUpTo);
            lock.lock();
            // A failure of either kind delays the next write attempt by retryMs. A job can still
            // run during that delay.
            if (!rowsOk || !alarmsOk) {
                nextAttemptMs = NowMs() + m_options.retryMs;
            }
            m_done.notify_all();
            continue;
        }
        // A job runs once what came before it was offered; behind rows the database refuses it
        // does not wait for them.
        if (!m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            const bool force = std::exchange(m_reconnectSoon, false);
            lock.unlock();
            MaybeReconnect(force);
            RecorderJob context(m_db, *this, job.rowMark, job.alarmMark);
            job.fn(context);
            lock.lock();
            // Jobs run in queue order, so m_jobsDone only grows, and Flush waiters compare their
            // sequence number against it.
            m_jobsDone = job.seq;
            m_done.notify_all();
            continue;
        }
        // Stopping is checked only after the jobs, so every job queued before Finish still runs.
        // Rows still waiting then go through the final loop below.
        if (m_stopping) {
            break;
        }
        if (m_reconnectSoon) {
            m_reconnectSoon = false;
            lock.unlock();
            MaybeReconnect(true);
            lock.lock();
            continue;
        }
        // Retention between the writes: one short transaction, then whatever came meanwhile.
        const bool retaining = m_retention.Active() && m_retentionRuleSet;
        // Retention runs only with no job pending and no write due, one step per pass through the
        // loop.
        if (retaining && NowMs() >= m_nextRetentionMs) {
            lock.unlock();
            RetentionStep();
            lock.lock();
            continue;
        }
        int64_t wakeAt = INT64_MAX;
        if (writesWait) {
            wakeAt = nextAttemptMs;
        }
        if (retaining) {
            wakeAt = std::min(wakeAt, m_nextRetentionMs);
        }
        if (wakeAt != INT64_MAX) {
            // The wait lasts until the next write attempt or retention step, and at least 1 ms.
            // With neither pending, only a notify ends it.
            m_wake.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(1, wakeAt - NowMs())));
        } else {
            m_wake.wait(lock);
        }
    }
    lock.unlock();
    // At exit: every waiting row gets its chance, the file one more try at its path.
    const int64_t deadline = NowMs() + m_finishTimeoutMs;
    bool reopened = false;
    for (;;) {
        {
            std::lock_guard guard(m_mutex);
            if (m_rows.empty() && m_alarms.empty()) {
                break;
            }
        }
        if (NowMs() >= deadline) {
            break;
        }
        MaybeReconnect(false);
        // Both are tried whatever the other did.
        const bool rowsOk = WriteRows(UINT64_MAX);
        const bool alarmsOk = WriteAlarms(UINT64_MAX);
        const bool ok = rowsOk && alarmsOk;
        if (!ok) {
            // After one forced reconnect, a second failure ends the loop, and the leftovers go to
            // the side file.
            if (reopened) {
                break;
            }
            reopened = true;
            MaybeReconnect(true);
        }
    }
    // The result is kept for Finish to return, and the connection is closed only after the drain.
    m_finish = DrainToSideFile();
    m_db.Close();
}

void Recorder::ImportSideFile() {
    // Importing needs a path and a writable connection; otherwise the file stays for a later
    // connection.
    if (m_path.empty() || !m_db.Writable()) {
        return;
    }
    const std::string side = SideFilePath(m_path);
    const FileContent content = ReadRegularFile(side);
    if (content.state == FileContent::State::Missing) {
        return;
    }
    std::deque<RecordRow> rows;
    std::deque<AlarmRecord> alarms;
    // An unreadable or malformed file is left where it is, and nothing from it is written.
    if (content.state == FileContent::State::Failed || !ParseSideFile(content.data, rows, alarms)) {
        Notify({RecorderNotice::Kind::Problem,
                "上次未能写入数据库的数据文件无法读取，未导入: " + side +
                    (content.reason.empty() ? std::string() : " (" + content.reason + ")"),
                0,
                {}});
        return;
    }
    // All of it or nothing, so that a failed import can run again at the next connection
    // without writing anything twice.
    DatabaseResult result = m_db.AppendRows(rows, rows.size());
    if (result && !alarms.empty()) {
        result = m_db.AppendAlarms(alarms, alarms.size());
        // The rows are in but the alarms failed, so the file is rewritten with only the alarms.
        // Clearing rows means the failure notice below is skipped, and the next import does not
        // write the rows again.
        if (!result && !rows.empty()) {
            // The rows are in; keep the alarms for the next try.
            std::string rest = std::string(kSideFileHeader) + "\n";
            for (const AlarmRecord& a : alarms) {
                rest += AlarmLine(a);
            }
            ReplaceFile(side, rest, content);
            rows.clear();
        }
    }
    if (!result) {
        // A failure with no rows to report, such as only alarms refused, leaves the file unchanged
        // and gives no notice.
        if (!rows.empty()) {
            Notify({RecorderNotice::Kind::Problem,
                    "上次未能写入数据库的" + Counted(rows.size(), alarms.size()) +
                        "暂未导入，稍后重试: " + result.reason,
                    0,
                    {}});
        }
        return;
    }
    // Removal follows the successful writes. If it fails, the same contents are imported again at
    // the next start, as the notice says.
    if (unlink(side.c_str()) != 0) {
        Notify({RecorderNotice::Kind::Problem,
                "已导入的数据文件无法删除，下次启动时会再次导入: " + side + " (" + std::strerror(errno) + ")",
                0,
                {}});
    }
    {
        std::lock_guard lock(m_mutex);
        // Imported rows and alarms are added to the written totals.
        m_counts.rowsWritten += rows.size();
        m_counts.alarmsWritten += alarms.size();
    }
    Notify({RecorderNotice::Kind::Imported,
            "上次退出时未能写入的" + Counted(rows.size(), alarms.size()) + "已从 " + side + " 导入数据库",
            rows.size(), std::vector<AlarmRecord>(alarms.begin(), alarms.end())});
}

RecorderFinish Recorder::DrainToSideFile() {
    RecorderFinish result;
    std::deque<RecordRow> rows;
    std::deque<AlarmRecord> alarms;
    std::string reason;
    {
        std::lock_guard lock(m_mutex);
        // m_finished is set before the queues are swapped out, so any later Append counts as a
        // drop instead of queueing rows that nothing would write.
        m_finished = true;
        rows.swap(m_rows);
        alarms.swap(m_alarms);
        m_counts.waitingRows = 0;
        m_counts.waitingAlarms = 0;
        reason = m_counts.reason;
    }
    // With nothing left waiting, no side file is touched and the result stays empty.
    if (rows.empty() && alarms.empty()) {
        return result;
    }
    result.sideFile = SideFilePath(m_path);
    // An earlier run's file that could not be imported comes first, as its rows are older.
    const FileContent old = ReadRegularFile(result.sideFile);
    std::string data;
    // An earlier file is kept only if it begins with the header. A newline is added where it lacks
    // one, so the first new line is not joined to its last line.
    if (old.state == FileContent::State::Ok && old.data.rfind(kSideFileHeader, 0) == 0) {
        data = old.data;
        if (!data.empty() && data.back() != '\n') {
            data += '\n';
        }
    } else {
        data = std::string(kSideFileHeader) + "\n";
    }
    for (const RecordRow& r : rows) {
        data += RowLine(r);
    }
    for (const AlarmRecord& a : alarms) {
        data += AlarmLine(a);
    }
    // If the earlier file could not be read, it is not overwritten, and everything left counts as
    // lost.
    const FileResult written = old.state == FileContent::State::Failed
                                   ? FileResult{false, old.reason, result.sideFile}
                                   : ReplaceFile(result.sideFile, data, old);
    if (written) {
        result.rowsToSideFile = rows.size();
        result.alarmsToSideFile = alarms.size();
        result.text = "数据库无法写入 (" + reason + ")，" + Counted(rows.size(), alarms.size()) +
                      "已保存到 " + result.sideFile + "，下次启动时导入数据库";
    } else {
        result.rowsLost = rows.size();
        result.alarmsLost = alarms.size();
        result.text = "数据库无法写入 (" + reason + ")，" + Counted(rows.size(), alarms.size()) +
                      "未能保存: " + result.sideFile + " " + written.reason;
    }
    return result;
}

RecorderFinish Recorder::Finish(int timeoutMs) {
    {
        std::lock_guard lock(m_mutex);
        // No running thread: Finish has already run, or the writer was never started. The stored
        // result is returned, so repeated calls give the same answer.
        if (!m_thread.joinable()) {
            return m_finish;
        }
        m_stopping = true;
        // The timeout is stored under the lock before the writer is woken, so the final loop reads
        // the new value.
        m_finishTimeoutMs = timeoutMs;
    }
    m_wake.notify_one();
    // Joining waits for the final writes and the side file, so m_finish is complete when it is
    // returned.
    m_thread.join();
    return m_finish;
}
