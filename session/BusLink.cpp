#include "BusLink.h"

#include <QMetaObject>

BusLink::BusLink(QObject* parent)
    : QObject(parent), m_worker(m_transport, [this](BusWorker::Completion c) { Deliver(std::move(c)); }) {}

BusLink::~BusLink() {
    m_worker.Stop();
}

// On the worker's thread. Results posted here are dropped with this object if it goes first.
void BusLink::Deliver(BusWorker::Completion completion) {
    ++m_inFlight;
    QMetaObject::invokeMethod(
        this,
        [this, completion = std::move(completion)] {
            completion();
            --m_inFlight;
        },
        Qt::QueuedConnection);
}

bool BusLink::Idle() const {
    // The worker first: it hands a completion over before it counts as idle.
    return m_worker.Idle() && m_inFlight == 0;
}
