/*
 * Keeps each sensor's per-block reading outcomes and an epoch that PollingCycle copies into a
 * request and checks before applying its result. An address change, a full restart or marking
 * everything offline each bump the epoch, so results of polls made earlier are dropped.
 */
#include "SensorReadings.h"

// The blocks are kept in PollBlocks order and looked up by their kind.
static_assert(static_cast<int>(PollBlockKind::Steady) == 0 &&
              static_cast<int>(PollBlockKind::Spectrum) == 1 &&
              static_cast<int>(PollBlockKind::MaxOrder) == 2);

void SensorReadings::Update(int sensor, const std::array<ReplyStatus, 3>& status) {
    Sensor& s = m_sensors[static_cast<std::size_t>(sensor)];
    for (std::size_t b = 0; b < s.blocks.size(); ++b) {
        // status[b] is in PollBlocks order, which the static_assert ties to the block kinds.
        if (status[b] == ReplyStatus::Ok) {
            s.blocks[b].Passed();
        } else {
            s.blocks[b].Failed();
        }
    }
}

void SensorReadings::StartOver(Sensor& s) {
    s.blocks = {};
    ++s.epoch;
}

void SensorReadings::FollowAddresses(const SensorAddresses& addresses) {
    for (std::size_t i = 0; i < m_sensors.size(); ++i) {
        if (m_sensors[i].address != addresses[i]) {
            m_sensors[i].address = addresses[i];
            StartOver(m_sensors[i]);
        }
    }
}

void SensorReadings::Restart() {
    for (Sensor& s : m_sensors) {
        StartOver(s);
    }
}

void SensorReadings::MarkAllOffline() {
    for (Sensor& s : m_sensors) {
        for (BlockReading& b : s.blocks) {
            b.Lost();
        }
        // Blocks are marked Lost rather than cleared, yet the epoch still moves so polls in flight
        // are discarded.
        ++s.epoch;
    }
}
