// The work of the main window's two timers, window-free: the polling tick reads one
// sensor with three Modbus requests into the state's SensorTable and logs every request and reply;
// the record tick takes one row of six samples for the sensor pages' charts and the long-term
// recording, so that a chart point and a record row come from the same instant.
//
// A polling tick comes in three parts so that the bus part can run on the bus worker:
// NextRequest walks the address list (window's thread), ReadSensor talks to the bus and
// touches nothing shared (bus worker), Apply writes SensorTable, SensorStates and the log
// (window's thread).
#pragma once

#include "AcquisitionState.h"
#include "BusTransport.h"
#include "SensorData.h"
#include "SensorReadings.h"
#include "TrendSample.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using SensorSamples = std::array<TrendSample, kSensorCount>;

// One tick's bus work, with the settings it needs copied in when the tick was made.
struct PollRequest {
    int sensor = 0;         // index 0..5
    uint8_t address = 0;    // byte 0 of the requests: the low 8 bits of the configured address
    uint32_t timeoutMs = 0; // BusTimeout at the tick
    uint32_t epoch = 0;     // the sensor's SensorStates epoch at the tick
};

// Whether the port's line was still there when a tick looked.
struct LineCheck {
    bool lost = false;
    std::string reason; // the system's text when lost
};

// What one tick's reads brought back, by value.
struct PollResult {
    PollRequest request;
    // Each read's outcome, in PollBlocks order.
    std::array<ReplyStatus, 3> status{ReplyStatus::NoReply, ReplyStatus::NoReply, ReplyStatus::NoReply};
    SensorData values;              // the fields of the blocks whose status is Ok; others untouched
    std::vector<std::string> lines; // every "Tx(...)" and "Rx(...)" line, in order
    LineCheck line;                 // a lost line ends the reads where it was found
};

class PollingCycle {
  public:
    using LogSink = std::function<void(std::string line)>;
    using RecordSink = std::function<void(int32_t seconds, uint16_t ms, const SensorSamples& samples)>;
    using SampleSink = std::function<void(const SensorSamples& samples)>;
    using Pause = std::function<void(int ms)>;

    // Without a bus only the split parts serve (the window hands ReadSensor to the bus worker).
    explicit PollingCycle(AcquisitionState& acq) : m_acq(acq) {}
    PollingCycle(AcquisitionState& acq, BusTransport& bus) : m_acq(acq), m_bus(&bus) {}

    void SetBus(BusTransport& bus) { m_bus = &bus; }
    void SetLogSink(LogSink sink) { m_log = std::move(sink); }
    void SetRecordSink(RecordSink sink) { m_record = std::move(sink); }
    void SetSampleSink(SampleSink sink) { m_sample = std::move(sink); }
    // The pause before the second and third read (50 ms); a thread sleep unless replaced.
    void SetPause(Pause pause) { m_pause = std::move(pause); }

    // One polling tick, all three parts at once: nothing unless the addresses are valid and
    // polling is enabled; otherwise the next sensor with a non-zero address gets its three
    // reads (traffic only while PortOpen). A pass that finds no address ends the tick empty.
    void PollTick(const SensorAddresses& addresses, bool addrValid, bool pollEnabled);
    // The walk of one tick: advances the position, and gives the reads to run, if any (none
    // with an invalid list, polling paused, the port closed or a pass without an address).
    std::optional<PollRequest> NextRequest(const SensorAddresses& addresses, bool addrValid,
                                           bool pollEnabled);
    // The three reads of one sensor with the 50 ms pauses before the second and third; none
    // once the line is found lost.
    static PollResult ReadSensor(BusTransport& bus, const PollRequest& request, const Pause& pause);
    // A tick's look at the line when it has nothing to read.
    static LineCheck CheckLine(BusTransport& bus);
    // The accepted blocks into SensorTable and the outcomes into SensorStates, unless the
    // sensor's readings started over since the tick (then only the lines count); the lines to
    // the log either way.
    void Apply(const PollResult& result) const;

    // One record tick: the six sensors' steady values stamped now, a sensor that is not online
    // (or any while the port is closed) giving a sample without values. The row goes to the
    // sample sink at every tick and to the record sink while PortOpen.
    void RecordTick();

    // Sensor positions visited so far; modulo 6 it is where the next tick starts.
    uint32_t PollCount() const { return m_nPollCount; }

  private:
    void Log(std::string line) const;

    AcquisitionState& m_acq;
    BusTransport* m_bus = nullptr;
    LogSink m_log;
    RecordSink m_record;
    SampleSink m_sample;
    Pause m_pause;
    uint32_t m_nPollCount = 0;
};

// The log lines of one read, e.g. "Tx(稳态数据): 01 03 00 00 00 16 C4 04 ".
std::string TxLine(const PollBlock& block, const ModbusRequest& request);
std::string RxLine(const PollBlock& block, ReplyStatus status, const std::vector<uint8_t>& bytes);
// The reply's line; bytes heard beside its frame are said after it: "… 51 Bytes, 2 Bytes extra".
std::string RxLine(const PollBlock& block, const Transaction& reply);
// What the guard caught after a failed read: "Rx(稳态数据): 03 03 2C … Late Modbus Reply!".
std::string LateLine(const PollBlock& block, const std::vector<uint8_t>& bytes);
