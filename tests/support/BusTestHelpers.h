// Helpers for Qt tests whose windows work through the bus worker (header-only).
#pragma once

#include "BusLink.h"

#include <QtTest>

constexpr int kBusBoundMs = 30000; // generous bound for bus work on a loaded machine

// Until nothing runs on the bus worker, nothing may start and every result has been taken in.
inline void WaitBusIdle(BusLink& link) {
    QTRY_VERIFY_WITH_TIMEOUT(link.Idle(), kBusBoundMs);
}

// On a held worker: lets `jobs` jobs start one after the other, each with its result taken in
// (a result may queue the next job, which then waits for the next step).
inline void StepBus(BusLink& link, int jobs = 1) {
    for (int i = 0; i < jobs; ++i) {
        link.Worker().Step();
        WaitBusIdle(link);
    }
}
