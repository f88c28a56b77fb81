/*
 * Runs bus jobs in order on one thread and wraps the caller's bus so that no traffic goes out once
 * stopping begins. Post and PostPoll append to a deque under m_lock and wake Run. Run takes the
 * front entry, releases the lock while the job runs, delivers its completion and only then clears
 * m_running. Stop sets m_stopping, drops waiting polls and joins; the other queued jobs still run,
 * against a bus that refuses to send and reports its line gone. Hold and Step ration job starts by
 * permits.
 */
#include "BusWorker.h"

#include <algorithm>

// Each traffic call checks the shared stop flag first. A job in the middle of a transaction then
// sees its send fail and its reads return -1, so it ends at once instead of waiting out its
// time-out.
int BusWorker::StoppableBus::Send(const uint8_t* data, int length, uint32_t timeoutMs) {
    return m_stopping ? -1 : m_bus.Send(data, length, timeoutMs);
}

int BusWorker::StoppableBus::Receive(uint8_t* buffer, int capacity) {
    return m_stopping ? 0 : m_bus.Receive(buffer, capacity);
}

int BusWorker::StoppableBus::WaitMore(uint32_t timeoutMs) {
    return m_stopping ? -1 : m_bus.WaitMore(timeoutMs);
}

bool BusWorker::StoppableBus::SendRequest(const uint8_t* data, int length, uint32_t timeoutMs) {
    return !m_stopping && m_bus.SendRequest(data, length, timeoutMs);
}

int BusWorker::StoppableBus::ReadBytes(uint8_t* buffer, int capacity, uint32_t waitMs) {
    return m_stopping ? -1 : m_bus.ReadBytes(buffer, capacity, waitMs);
}

LineSpeed BusWorker::StoppableBus::Line() const {
    return m_bus.Line();
}

PortOpenResult BusWorker::StoppableBus::OpenPort(const PortTarget& target) {
    // A port opened now would stay open with nobody to close it.
    return m_stopping ? PortOpenResult{false, "总线工作线程正在停止"} : m_bus.OpenPort(target);
}

// ConfigureLine and ClosePort are not gated, so a close queued before Stop still releases the
// port.
void BusWorker::StoppableBus::ConfigureLine(uint32_t baud, uint8_t parity) {
    m_bus.ConfigureLine(baud, parity);
}

void BusWorker::StoppableBus::ClosePort() {
    m_bus.ClosePort();
}

bool BusWorker::StoppableBus::LineLost(std::string& reason) {
    return m_bus.LineLost(reason);
}

// m_deliver and m_bus are declared before m_thread and so are built first; the thread starts last,
// once every member it uses exists.
BusWorker::BusWorker(BusTransport& bus, Deliver deliver)
    : m_deliver(std::move(deliver)), m_bus(bus, m_stopping), m_thread([this] { Run(); }) {}

BusWorker::~BusWorker() {
    Stop();
}

void BusWorker::Post(Job job) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopping) {
            return;
        }
        m_jobs.push_back(Entry{std::move(job), false});
    }
    m_cv.notify_all();
}

bool BusWorker::PostPoll(Job job) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // At most one polling entry waits at a time. A poll that is already running is not in the
        // deque, so a new tick may still queue behind it.
        const bool waiting = std::any_of(m_jobs.begin(), m_jobs.end(), [](const Entry& e) { return e.poll; });
        if (m_stopping || waiting) {
            return false;
        }
        m_jobs.push_back(Entry{std::move(job), true});
    }
    m_cv.notify_all();
    return true;
}

bool BusWorker::PollWaiting() const {
    std::lock_guard<std::mutex> g(m_lock);
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const Entry& e) { return e.poll; });
}

void BusWorker::CancelPoll() {
    std::lock_guard<std::mutex> g(m_lock);
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [](const Entry& e) { return e.poll; }),
                 m_jobs.end());
}

void BusWorker::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Uses the same condition variable as Run; the notify_all in Stop ends the wait early, and
    // other wake-ups fail the predicate and keep waiting.
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

void BusWorker::Stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Set under the lock so that Run's wait predicate sees the flag together with the trimmed
        // queue.
        m_stopping = true;
        m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [](const Entry& e) { return e.poll; }),
                     m_jobs.end());
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool BusWorker::Idle() const {
    std::lock_guard<std::mutex> g(m_lock);
    // Run sets m_running before it unlocks, so a job that has been popped is never missed by this
    // check.
    return !m_running && !CanStart();
}

void BusWorker::Hold() {
    std::lock_guard<std::mutex> g(m_lock);
    m_held = true;
    m_permits = 0;
}

void BusWorker::Step(int jobs) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_permits += jobs;
    }
    m_cv.notify_all();
}

bool BusWorker::CanStart() const {
    // While stopping, held mode no longer blocks, so the remaining jobs drain and Run can return.
    return !m_jobs.empty() && (!m_held || m_permits > 0 || m_stopping);
}

void BusWorker::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Wakes for a job that may start, or to exit once stopping has emptied the queue.
        m_cv.wait(lock, [this] { return CanStart() || (m_stopping && m_jobs.empty()); });
        if (m_jobs.empty()) {
            return;
        }
        Entry entry = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Permits are counted down only in held mode; otherwise they are ignored.
        if (m_held && m_permits > 0) {
            --m_permits;
        }
        m_running = true;
        lock.unlock();
        Completion done = entry.job(m_bus);
        // Handed over before the job counts as finished, so that Idle() is never true while a
        // completion is on its way.
        if (done && !m_stopping) {
            m_deliver(std::move(done));
        }
        done = nullptr;
        entry.job = nullptr; // what the job captured goes here, on this thread, before Idle()
        lock.lock();
        m_running = false;
        m_cv.notify_all();
    }
}
