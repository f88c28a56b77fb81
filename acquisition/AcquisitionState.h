// What the acquisition knows at a time: the sensors' latest values and whether each still
// counts, the port's state and the bus timing. Owned by the acquisition session, written on its
// thread only and handed by reference to the polling cycle, the pages and the dialogs; the
// bus worker never sees it (its jobs carry copies, e.g. PollRequest's time-out).
#pragma once

#include "Config.h"
#include "SensorData.h"
#include "SensorReadings.h"

#include <array>

// The port as the session holds it. Reconnecting: the line was lost (adapter pulled out); nothing
// is polled, charted or recorded, and the same device is tried again every 2 s.
enum class PortState { Closed, Opening, Open, Reconnecting };

struct AcquisitionState {
    // Index i holds sensor number i + 1 whatever bus address it has. Written by the polling
    // results only.
    std::array<SensorData, kSensorCount> SensorTable{};
    // Whether each sensor's values in SensorTable are what it said in its latest reads, by the
    // same index. Whatever shows, charts or records a sensor's values asks here first.
    SensorReadings SensorStates;
    // Kept here alone; Open gates polling, sampling and recording.
    PortState Port = PortState::Closed;
    bool PortOpen() const { return Port == PortState::Open; }
    int BusTimeout = 300;        // ms a request waits for its reply (50..300)
    int PollInterval = 500;      // ms between polling ticks (at least 500)
    double RecordInterval = 1.0; // s between trend samples and database rows (0.3..1800)
};

// Copies the bus timing into the state's BusTimeout, PollInterval and RecordInterval.
inline void ApplyBusTiming(const ConfigValues& cfg, AcquisitionState& acq) {
    acq.BusTimeout = cfg.busTimeout;
    acq.PollInterval = cfg.pollInterval;
    acq.RecordInterval = cfg.daqInterval;
}
