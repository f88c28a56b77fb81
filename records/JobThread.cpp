/*
 * Runs posted jobs in order on a worker thread started by the constructor. Post, CancelAll and
 * Busy touch the queue under the mutex. Run pops one entry at a time and runs it with the lock
 * released, and m_stop, cleared before each job, is the flag that job polls.
 */
#include "JobThread.h"

#include <algorithm>

JobThread::JobThread() : m_thread([this] { Run(); }) {}

JobThread::~JobThread() {
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
        // Waiting jobs are dropped unrun, and m_stop asks the running one to end so that join
        // returns soon.
        m_queue.clear();
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void JobThread::Post(Job job, int kind) {
    {
        const std::lock_guard lock(m_mutex);
        if (kind != 0) {
            m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                         [kind](const Entry& e) { return e.kind == kind; }),
                          m_queue.end());
        }
        m_queue.push_back({std::move(job), kind});
    }
    m_wake.notify_one();
}

void JobThread::CancelAll() {
    const std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_stop = true;
}

bool JobThread::Busy() const {
    const std::lock_guard lock(m_mutex);
    return m_running || !m_queue.empty();
}

void JobThread::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit) {
            return;
        }
        Job job = std::move(m_queue.front().job);
        m_queue.pop_front();
        m_running = true;
        m_stop = false;
        // Unlocked while the job runs so that Post, CancelAll and Busy never wait for it.
        lock.unlock();
        job(m_stop);
        job = nullptr; // what it holds goes on this thread
        lock.lock();
        m_running = false;
    }
}
