// The work of the main window's two timers, window-free: the polling tick reads one
// sensor with three Modbus requests into SensorTable and logs every request and reply;
// the record tick hands one sample per sensor to the long-term recording.
#pragma once

#include "BusTransport.h"
#include "SensorData.h"
#include "TrendSample.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

using SensorAddresses = std::array<unsigned, kSensorCount>;
using SensorSamples = std::array<TrendSample, kSensorCount>;

class PollingCycle {
  public:
    using LogSink = std::function<void(std::string line)>;
    using RecordSink = std::function<void(int32_t seconds, uint16_t ms, const SensorSamples& samples)>;
    using Pause = std::function<void(int ms)>;

    explicit PollingCycle(BusTransport& bus) : m_bus(&bus) {}

    void SetBus(BusTransport& bus) { m_bus = &bus; }
    void SetLogSink(LogSink sink) { m_log = std::move(sink); }
    void SetRecordSink(RecordSink sink) { m_record = std::move(sink); }
    // The pause before the second and third read (50 ms); a thread sleep unless replaced.
    void SetPause(Pause pause) { m_pause = std::move(pause); }

    // One polling tick: nothing unless the addresses are valid and polling is enabled;
    // otherwise the next sensor with a non-zero address gets its three reads (traffic
    // only while PortOpen). A pass that finds no address ends the tick empty.
    void PollTick(const SensorAddresses& addresses, bool addrValid, bool pollEnabled);
    // One record tick: while PortOpen, the six sensors' steady values stamped now.
    void RecordTick();

    // Sensor positions visited so far; modulo 6 it is where the next tick starts.
    uint32_t PollCount() const { return m_nPollCount; }

  private:
    void ReadBlock(SensorData& record, uint8_t address, const PollBlock& block, bool pauseFirst);
    void Log(std::string line) const;

    BusTransport* m_bus;
    LogSink m_log;
    RecordSink m_record;
    Pause m_pause;
    uint32_t m_nPollCount = 0;
};

// The log lines of one read, e.g. "Tx(稳态数据): 01 03 00 00 00 16 C4 04 ".
std::string TxLine(const PollBlock& block, const ModbusRequest& request);
std::string RxLine(const PollBlock& block, const Transaction& reply);
