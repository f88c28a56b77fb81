// The thread that runs database work away from the window.
#include "JobThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A job that holds the thread until released, so that later posts wait behind it.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    JobThread::Job Job() {
        // The job ignores its stop flag and waits only on release, so the thread stays held until
        // the test sets it; entered tells the test the thread has taken the job.
        return [this](const std::atomic<bool>&) {
            entered.set_value();
            release.get_future().wait();
        };
    }
};

TEST(JobThread, RunsJobsInOrderAndAWaitingJobOfAKindGivesWayToTheNewerOne) {
    std::mutex mutex;
    std::vector<int> ran;
    auto record = [&](int n) {
        return [&, n](const std::atomic<bool>&) {
            const std::lock_guard lock(mutex);
            ran.push_back(n);
        };
    };
    std::promise<void> done;
    {
        JobThread jobs;
        Gate gate;
        jobs.Post(gate.Job());
        ASSERT_EQ(gate.entered.get_future().wait_for(10s), std::future_status::ready);
        jobs.Post(record(1));
        // Kind 7 lets a later post of the same kind replace this job while it still waits; jobs 1
        // and 3 carry no kind and both run.
        jobs.Post(record(2), 7);
        jobs.Post(record(3));
        jobs.Post(record(4), 7); // replaces 2, which still waits
        // The last job signals the end, so once done is ready every earlier job has had its turn.
        jobs.Post([&](const std::atomic<bool>&) { done.set_value(); });
        EXPECT_TRUE(jobs.Busy());
        gate.release.set_value();
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }
    // Checked after the JobThread is destroyed, so no job can still be writing to ran.
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

TEST(JobThread, CancelAndDestructionStopTheRunningJobAndDropTheWaitingOnes) {
    for (const bool cancel : {true, false}) {
        bool waitingRan = false;
        bool sawStop = false;
        std::promise<void> entered;
        {
            JobThread jobs;
            // This job spins until its stop flag is set; the test would hang unless CancelAll or
            // destruction sets it.
            jobs.Post([&](const std::atomic<bool>& stop) {
                entered.set_value();
                while (!stop) {
                    std::this_thread::yield();
                }
                sawStop = true;
            });
            jobs.Post([&](const std::atomic<bool>&) { waitingRan = true; });
            ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
            // With cancel false, the stop must come from the destructor at the end of the block
            // alone.
            if (cancel) {
                jobs.CancelAll();
            }
        }
        EXPECT_TRUE(sawStop) << cancel;
        // The second job was still waiting when the stop came, so it must be dropped, not run
        // after the first ends.
        EXPECT_FALSE(waitingRan) << cancel;
    }
}

} // namespace
