// The serial bus's one owner: a thread of its own runs bus jobs one after another, and only
// jobs touch the bus. What a job brings back is a completion, handed by value to `deliver`
// (which runs it on the window's thread); the window never waits for the bus or for a job.
#pragma once

#include "BusTransport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class BusWorker {
  public:
    using Completion = std::function<void()>;
    using Job = std::function<Completion(BusTransport& bus)>;
    // Called on the worker's thread with each job's completion (never an empty one).
    using Deliver = std::function<void(Completion)>;

    BusWorker(BusTransport& bus, Deliver deliver);
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    // Queues a job behind those already queued.
    void Post(Job job);
    // Queues a polling job unless one is already waiting to start, so that ticks falling due
    // while a job runs are delivered once afterwards, never as a backlog. False when dropped.
    bool PostPoll(Job job);
    bool PollWaiting() const;
    // Drops a polling job that has not started.
    void CancelPoll();

    // A pause inside a job (between requests); ends at once when the worker stops.
    void Pause(int ms);

    // Ends the worker: the running job ends without more bus traffic (its requests go
    // unanswered, its pauses end), waiting polling jobs are dropped, the other waiting jobs
    // run the same way (a queued close still closes), and no completion is delivered any more.
    // Returns once the thread has ended.
    void Stop();

    // No job runs, and none may start.
    bool Idle() const;

    // For tests: while held, a job starts only when let through by Step.
    void Hold();
    void Step(int jobs = 1);

  private:
    // The bus as jobs see it: once the worker stops, nothing more goes out.
    class StoppableBus : public BusTransport {
      public:
        StoppableBus(BusTransport& bus, const std::atomic<bool>& stopping)
            : m_bus(bus), m_stopping(stopping) {}
        int Send(const uint8_t* data, int length, uint32_t timeoutMs) override;
        int Receive(uint8_t* buffer, int capacity) override;
        int WaitMore(uint32_t timeoutMs) override;
        bool SendRequest(const uint8_t* data, int length, uint32_t timeoutMs) override;
        int ReadBytes(uint8_t* buffer, int capacity, uint32_t waitMs) override;
        LineSpeed Line() const override;
        PortOpenResult OpenPort(const PortTarget& target) override;
        void ConfigureLine(uint32_t baud, uint8_t parity) override;
        void ClosePort() override;
        bool LineLost(std::string& reason) override;

      private:
        BusTransport& m_bus;
        const std::atomic<bool>& m_stopping;
    };

    struct Entry {
        Job job;
        bool poll = false;
    };

    void Run();
    bool CanStart() const;

    Deliver m_deliver;
    std::atomic<bool> m_stopping{false};
    StoppableBus m_bus;

    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Entry> m_jobs;
    bool m_running = false;
    bool m_held = false;
    int m_permits = 0;
    std::thread m_thread;
};
