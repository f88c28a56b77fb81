#include "BusLink.h"

#include <QMetaObject>

BusLink::BusLink(QObject* parent)
    : QObject(parent), m_worker(m_transport, [this](BusWorker::Completion c) { Deliver(std::move(c)); }) {}

BusLink::~BusLink() {
    m_worker.Stop();
}

// On the worker's thread. The completion crosses in a queue of our own under a mutex, and only a
// call without captures crosses through Qt's event queue: the hand-over is one that every tool
// (ThreadSanitizer included) can follow. Results posted here are dropped with this object if it
// goes first.
void BusLink::Deliver(BusWorker::Completion completion) {
    ++m_inFlight;
    // Posted under the lock: RunDelivered locks it before Qt deletes the event, so the event's
    // allocation here is ordered before that delete.
    const std::lock_guard<std::mutex> lock(m_doneMutex);
    m_done.push_back(std::move(completion));
    QMetaObject::invokeMethod(this, "RunDelivered", Qt::QueuedConnection);
}

// One completion per call, in the order they were delivered, each in an event of its own as the
// worker's results always came.
void BusLink::RunDelivered() {
    BusWorker::Completion completion;
    {
        const std::lock_guard<std::mutex> lock(m_doneMutex);
        if (m_done.empty()) {
            return;
        }
        completion = std::move(m_done.front());
        m_done.pop_front();
    }
    completion();
    --m_inFlight;
}

bool BusLink::Idle() const {
    // The worker first: it hands a completion over before it counts as idle.
    return m_worker.Idle() && m_inFlight == 0;
}
