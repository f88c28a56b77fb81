// One thread of its own for database work the window must not wait for (history reads, exports,
// summary builds, clearing): jobs run one after another in the order posted. A job that is
// posted with a kind replaces a job of that kind still waiting, so that a burst of requests (a
// wheel turned fast) costs one read. Each job gets a flag that says it should stop early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class JobThread {
  public:
    using Job = std::function<void(const std::atomic<bool>& stop)>;

    JobThread();
    // Asks the running job to stop, drops those waiting and waits for the thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // kind 0: always queued; another kind replaces a waiting job of the same kind.
    void Post(Job job, int kind = 0);
    // Drops the waiting jobs and asks the running one to stop; returns at once.
    void CancelAll();
    // Whether a job runs or waits.
    bool Busy() const;

  private:
    void Run();

    struct Entry {
        Job job;
        int kind;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry> m_queue;
    bool m_running = false;
    bool m_quit = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: starts once the rest is made
};
