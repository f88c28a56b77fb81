// Whether each sensor's values in SensorTable are what it said in its latest reads. Kept beside
// SensorTable and, like it, written on the window's thread only: by the polling results, the
// port's opening and closing, and the address fields. Whatever shows, charts or records a
// sensor's values asks here first.
#pragma once

#include "ModbusFrame.h"
#include "SensorData.h"

#include <array>
#include <cstdint>

enum class ReadingState {
    NeverAnswered, // no reply passed the check since the port opened or the address changed
    Online,        // the last read passed, or only the very last one failed
    Offline,       // two reads in a row failed
};

// The answers of one register block since its readings started over.
class BlockReading {
  public:
    // Reads in a row that must fail before the values count as lost: one missed reply on a
    // noisy line does not blank a page.
    static constexpr int kFailuresOffline = 2;

    void Passed() {
        m_bAnswered = true;
        m_nFailures = 0;
    }
    void Failed() {
        if (m_nFailures < kFailuresOffline) {
            ++m_nFailures;
        }
    }
    void Lost() { m_nFailures = kFailuresOffline; }
    // The last two reads failed, whether or not the block ever answered.
    bool Failing() const { return m_nFailures >= kFailuresOffline; }
    ReadingState State() const {
        return !m_bAnswered                      ? ReadingState::NeverAnswered
               : m_nFailures >= kFailuresOffline ? ReadingState::Offline
                                                 : ReadingState::Online;
    }

  private:
    bool m_bAnswered = false;
    int m_nFailures = 0;
};

class SensorReadings {
  public:
    // The state of sensor 0..5 by its steady read; only an online sensor is charted and recorded.
    ReadingState State(int sensor) const { return Block(sensor, PollBlockKind::Steady).State(); }
    bool Online(int sensor) const { return State(sensor) == ReadingState::Online; }
    // Its last two steady reads failed: offline, or silent since the port opened (a sensor that
    // never answers is lost too, by the same rule).
    bool Silent(int sensor) const { return Block(sensor, PollBlockKind::Steady).Failing(); }
    // Whether the fields of one block hold what the sensor said in its latest reads.
    bool BlockValid(int sensor, PollBlockKind kind) const {
        return Block(sensor, kind).State() == ReadingState::Online;
    }

    // Changes whenever the sensor's readings start over or are lost: a poll made under an
    // earlier value must not count (its reply came from before the change).
    uint32_t Epoch(int sensor) const { return At(sensor).epoch; }
    bool Current(int sensor, uint32_t epoch) const { return Epoch(sensor) == epoch; }
    // One poll's outcomes in PollBlocks order, for a poll made under Epoch(sensor).
    void Update(int sensor, const std::array<ReplyStatus, 3>& status);

    // A sensor whose address is not the one last followed starts over as never answered.
    void FollowAddresses(const SensorAddresses& addresses);
    // The port opened: every sensor starts over as never answered.
    void Restart();
    // The line is gone (port closed, adapter lost): no sensor counts as online any more, at once.
    void MarkAllOffline();

  private:
    struct Sensor {
        std::array<BlockReading, 3> blocks{}; // PollBlocks order
        unsigned address = 0;
        uint32_t epoch = 0;
    };
    const Sensor& At(int sensor) const { return m_sensors[static_cast<std::size_t>(sensor)]; }
    const BlockReading& Block(int sensor, PollBlockKind kind) const {
        return At(sensor).blocks[static_cast<std::size_t>(kind)];
    }
    static void StartOver(Sensor& s);

    std::array<Sensor, kSensorCount> m_sensors{};
};
