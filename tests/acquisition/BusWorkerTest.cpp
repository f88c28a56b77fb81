// The bus worker: jobs in order on a thread of their own, completions back by value, at most
// one polling job waiting, and a stop that ends a running job without more bus traffic.
#include "BusWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kBound = std::chrono::seconds(10); // generous bound for anything awaited

// Completions as the worker delivers them; the test thread runs them, as the window's would.
class Mailbox {
  public:
    void Put(BusWorker::Completion c) {
        std::lock_guard<std::mutex> g(m_m);
        m_items.push_back(std::move(c));
        m_cv.notify_all();
    }
    // Runs completions as they come until `done` holds; false when the bound passed first.
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!done()) {
            std::unique_lock<std::mutex> lock(m_m);
            if (!m_cv.wait_until(lock, deadline, [this] { return !m_items.empty(); })) {
                return false;
            }
            BusWorker::Completion c = std::move(m_items.front());
            m_items.pop_front();
            lock.unlock();
            c();
        }
        return true;
    }
    std::size_t Waiting() {
        std::lock_guard<std::mutex> g(m_m);
        return m_items.size();
    }

  private:
    std::mutex m_m;
    std::condition_variable m_cv;
    std::deque<BusWorker::Completion> m_items;
};

// Records what reaches the real bus.
class RecordingBus : public BusTransport {
  public:
    int Send(const uint8_t* data, int, uint32_t) override {
        Note("send " + std::to_string(data[0]));
        return -1;
    }
    int Receive(uint8_t*, int) override { return 0; }
    void ClosePort() override { Note("close"); }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(m_m);
        return m_events;
    }

  private:
    void Note(std::string e) {
        std::lock_guard<std::mutex> g(m_m);
        m_events.push_back(std::move(e));
    }
    std::mutex m_m;
    std::vector<std::string> m_events;
};

// A one-shot signal between the test and a job.
class Latch {
  public:
    void Open() {
        std::lock_guard<std::mutex> g(m_m);
        m_open = true;
        m_cv.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_m);
        return m_cv.wait_for(lock, kBound, [this] { return m_open; });
    }

  private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_open = false;
};

struct BusWorkerTest : ::testing::Test {
    RecordingBus bus;
    Mailbox mailbox;
    BusWorker worker{bus, [this](BusWorker::Completion c) { mailbox.Put(std::move(c)); }};
    std::vector<std::string> finished; // written by completions, on the test thread

    // A job named `name` whose completion notes the name; `during` runs on the worker first.
    BusWorker::Job Named(std::string name, std::function<void(BusTransport&)> during = {}) {
        return [this, name, during](BusTransport& b) -> BusWorker::Completion {
            if (during) {
                during(b);
            }
            return [this, name] { finished.push_back(name); };
        };
    }
    bool RunUntilFinished(std::size_t n) {
        return mailbox.RunUntil([&] { return finished.size() >= n; });
    }
};

TEST_F(BusWorkerTest, JobsRunInOrderOffTheCallersThreadAndResultsComeBackByValue) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> results;
    for (int i = 0; i < 3; ++i) {
        worker.Post([&results, i, caller](BusTransport&) -> BusWorker::Completion {
            const int value = std::this_thread::get_id() == caller ? -1 : 10 * i;
            return [&results, value] { results.push_back(value); };
        });
    }
    ASSERT_TRUE(mailbox.RunUntil([&] { return results.size() == 3; }));
    EXPECT_EQ(results, (std::vector<int>{0, 10, 20}));
}

TEST_F(BusWorkerTest, AtMostOnePollingJobWaits) {
    Latch started;
    Latch release;
    worker.Post(Named("running", [&](BusTransport&) {
        started.Open();
        release.Wait();
    }));
    ASSERT_TRUE(started.Wait());
    // Three ticks fall due while a job runs: the first waits, the others are dropped.
    EXPECT_TRUE(worker.PostPoll(Named("tick 1")));
    EXPECT_FALSE(worker.PostPoll(Named("tick 2")));
    worker.Post(Named("settings"));
    EXPECT_FALSE(worker.PostPoll(Named("tick 3")));
    EXPECT_TRUE(worker.PollWaiting());
    release.Open();
    ASSERT_TRUE(RunUntilFinished(3));
    EXPECT_EQ(finished, (std::vector<std::string>{"running", "tick 1", "settings"}));

    // A waiting tick can be withdrawn (the port was closed); the next one is taken again.
    worker.Hold();
    EXPECT_TRUE(worker.PostPoll(Named("tick 4")));
    worker.CancelPoll();
    EXPECT_FALSE(worker.PollWaiting());
    EXPECT_TRUE(worker.PostPoll(Named("tick 5")));
    worker.Step();
    ASSERT_TRUE(RunUntilFinished(4));
    EXPECT_EQ(finished.back(), "tick 5");
}

TEST_F(BusWorkerTest, StopEndsTheRunningJobWithoutTrafficAndStillRunsAQueuedClose) {
    Latch started;
    worker.Post(Named("reading", [&](BusTransport& b) {
        started.Open();
        worker.Pause(3600 * 1000); // a pause between requests: ended by the stop
        const uint8_t request[8] = {7, 3, 0, 0, 0, 22, 0, 0};
        b.Send(request, 8, 300); // refused: the worker is stopping
    }));
    worker.Post(Named("closing", [](BusTransport& b) { b.ClosePort(); }));
    std::atomic<bool> tickRan{false};
    EXPECT_TRUE(worker.PostPoll(Named("tick", [&](BusTransport&) { tickRan = true; })));
    ASSERT_TRUE(started.Wait());
    worker.Stop();
    EXPECT_FALSE(tickRan) << "a waiting tick is dropped";
    EXPECT_EQ(bus.Events(), std::vector<std::string>{"close"});
    EXPECT_EQ(mailbox.Waiting(), 0u) << "no completion after the stop";
    EXPECT_TRUE(worker.Idle());
    worker.Post(Named("late")); // ignored
    EXPECT_TRUE(worker.Idle());
}

} // namespace
