// The bus worker seen from the window's thread: work goes to the worker, its result comes back
// here by value through the event loop, and reaches the code that asked for it unless the
// receiver is gone by then. The window never calls the serial library itself.
//
//   link.Run(this, [addr](BusTransport& bus) { return Transact(bus, ...); },  // bus worker
//            [this](Transaction t) { Show(t); });                              // window's thread
#pragma once

#include "BusWorker.h"
#include "LinkPortTransport.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

class BusLink : public QObject {
    Q_OBJECT
  public:
    explicit BusLink(QObject* parent = nullptr);
    ~BusLink() override;

    // Runs `work(bus)` on the worker, then `done(result)` here unless `receiver` is gone.
    template <class Work, class Done> void Run(QObject* receiver, Work work, Done done) {
        m_worker.Post(Wrap(receiver, std::move(work), std::move(done)));
    }
    // Runs `work(bus)` on the worker; nothing comes back.
    template <class Work> void Run(Work work) {
        m_worker.Post([work = std::move(work)](BusTransport& bus) mutable -> BusWorker::Completion {
            work(bus);
            return {};
        });
    }
    // A polling tick's work: dropped (false) while another one waits to start.
    template <class Work, class Done> bool RunPoll(QObject* receiver, Work work, Done done) {
        return m_worker.PostPoll(Wrap(receiver, std::move(work), std::move(done)));
    }
    bool PollWaiting() const { return m_worker.PollWaiting(); }
    void CancelPoll() { m_worker.CancelPoll(); }

    // A pause inside a job; ends at once when the link stops.
    void Pause(int ms) { m_worker.Pause(ms); }

    // Nothing runs, nothing may start and no result is on its way.
    bool Idle() const;
    // For tests: Hold() and Step() let jobs start one at a time.
    BusWorker& Worker() { return m_worker; }

  private:
    template <class Work, class Done> static BusWorker::Job Wrap(QObject* receiver, Work work, Done done) {
        QPointer<QObject> guard(receiver);
        return [work = std::move(work), done = std::move(done),
                guard](BusTransport& bus) mutable -> BusWorker::Completion {
            auto result = work(bus);
            return [done, guard, result = std::move(result)]() mutable {
                if (guard) {
                    done(std::move(result));
                }
            };
        };
    }
    void Deliver(BusWorker::Completion completion);
    Q_INVOKABLE void RunDelivered();

    LinkPortTransport m_transport;
    std::mutex m_doneMutex;
    std::deque<BusWorker::Completion> m_done; // handed over by the worker, not yet run here
    std::atomic<int> m_inFlight{0};           // completions handed over and not yet run
    BusWorker m_worker;                       // last: stopped before the rest goes
};
