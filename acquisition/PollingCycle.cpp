/*
 * Runs the two timer ticks without a window. A polling tick picks the next sensor in NextRequest
 * and reads its three blocks in ReadSensor, which touches only the bus and its own PollResult. It
 * then hands that result to Apply, which writes SensorTable and SensorStates and forwards every
 * Tx/Rx line to the log sink. The epoch copied into the request lets Apply drop values from a poll
 * made before that sensor's readings started over. RecordTick stamps one time for all six samples
 * and hands the same row to the sample sink and, while the port is open, to the record sink.
 */
#include "PollingCycle.h"

#include <chrono>
#include <thread>

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

std::string TxLine(const PollBlock& block, const ModbusRequest& request) {
    return std::string("Tx(") + block.logName + "): " + FormatHex(request.data(), request.size());
}

std::string RxLine(const PollBlock& block, ReplyStatus status, const std::vector<uint8_t>& bytes) {
    const std::string prefix = std::string("Rx(") + block.logName + "): ";
    switch (status) {
    case ReplyStatus::Ok:
        return prefix + FormatHex(bytes.data(), bytes.size());
    case ReplyStatus::NoReply:
        return prefix + "None Modbus Reply!";
    case ReplyStatus::WrongLength:
        // Only the byte count is shown here, not the bytes themselves.
        return prefix + std::to_string(bytes.size()) + " Bytes,Error Modbus Reply!";
    default:
        // Right length, wrong content (noise, another slave's late answer): shown, not used.
        return prefix + FormatHex(bytes.data(), bytes.size()) + "Invalid Modbus Reply!";
    }
}

std::string RxLine(const PollBlock& block, const Transaction& reply) {
    std::string line = RxLine(block, reply.status, reply.reply);
    // Extra() is the number of bytes heard beside the reply's frame; zero leaves the line as it
    // is, and a separating space is added only when the line does not already end in one.
    if (const std::size_t extra = reply.Extra()) {
        line += line.back() == ' ' ? "" : " ";
        line += std::to_string(reply.received) + " Bytes, " + std::to_string(extra) + " Bytes extra";
    }
    return line;
}

std::string LateLine(const PollBlock& block, const std::vector<uint8_t>& bytes) {
    return std::string("Rx(") + block.logName + "): " + FormatHex(bytes.data(), bytes.size()) +
           "Late Modbus Reply!";
}

// Without a sink the line is dropped.
void PollingCycle::Log(std::string line) const {
    if (m_log) {
        m_log(std::move(line));
    }
}

void PollingCycle::PollTick(const SensorAddresses& addresses, bool addrValid, bool pollEnabled) {
    const auto request = NextRequest(addresses, addrValid, pollEnabled);
    if (request && m_bus) {
        // m_pause, when set, replaces the real thread sleep used for the 50 ms gaps.
        Apply(ReadSensor(*m_bus, *request, m_pause ? m_pause : Pause(SleepMs)));
    }
}

std::optional<PollRequest> PollingCycle::NextRequest(const SensorAddresses& addresses, bool addrValid,
                                                     bool pollEnabled) {
    // Addresses are narrowed to 16 bits before any check, so a configured 65537 becomes 1.
    std::array<uint16_t, kSensorCount> address{};
    for (int i = 0; i < kSensorCount; ++i) {
        address[i] = static_cast<uint16_t>(addresses[i]);
    }
    if (!addrValid || !pollEnabled) {
        return std::nullopt;
    }
    // The walk resumes at m_nPollCount % 6, counts every position it passes (empty ones too) and
    // never wraps within one tick. With addresses {0,0,0,0,5,0} and a count of 0, the tick passes
    // 0..4 and polls index 4 with count 5. The next tick starts at 5, finds only zero and ends
    // empty with count 6, and the one after starts again at 0.
    for (uint32_t i = m_nPollCount % kSensorCount; i < kSensorCount; ++i) {
        ++m_nPollCount;
        if (address[i] == 0) {
            continue;
        }
        if (!m_acq.PortOpen()) {
            return std::nullopt; // the walk goes on, nothing is sent or logged
        }
        // Byte 0 of a request is the low 8 bits: 256 goes out as the broadcast address 0.
        return PollRequest{static_cast<int>(i), static_cast<uint8_t>(address[i] & 0xFF),
                           static_cast<uint32_t>(m_acq.BusTimeout),
                           m_acq.SensorStates.Epoch(static_cast<int>(i))};
    }
    return std::nullopt;
}

LineCheck PollingCycle::CheckLine(BusTransport& bus) {
    LineCheck check;
    check.lost = bus.LineLost(check.reason);
    return check;
}

PollResult PollingCycle::ReadSensor(BusTransport& bus, const PollRequest& request, const Pause& pause) {
    PollResult result;
    result.request = request;
    for (std::size_t b = 0; b < PollBlocks.size(); ++b) {
        // Requests to a line that is gone fail at once and would only log "None Modbus Reply!".
        result.line = CheckLine(bus);
        // Returning here keeps the earlier blocks' values and lines; the later blocks keep their
        // default NoReply status and log nothing.
        if (result.line.lost) {
            return result;
        }
        const PollBlock& block = PollBlocks[b];
        const ModbusRequest frame = BuildReadRequest(request.address, block.start, block.count);
        result.lines.push_back(TxLine(block, frame));
        // The gap comes only between reads, never before the first.
        if (b > 0) {
            pause(50);
        }
        const Transaction reply = Transact(bus, frame, request.timeoutMs);
        // Only an Ok reply is decoded; other outcomes leave that block's fields in result.values
        // untouched, and Apply copies only Ok blocks.
        if (reply.ok()) {
            DecodeBlock(block.kind, reply.reply.data(), result.values);
        }
        result.status[b] = reply.status;
        result.lines.push_back(RxLine(block, reply));
        if (!reply.late.empty()) {
            result.lines.push_back(LateLine(block, reply.late));
        }
    }
    // A final look after the last read, so a line lost during it is still reported.
    result.line = CheckLine(bus);
    return result;
}

void PollingCycle::Apply(const PollResult& result) const {
    const int sensor = result.request.sensor;
    // A reply to a poll made before the port closed or the address changed is not this
    // sensor's latest word.
    if (m_acq.SensorStates.Current(sensor, result.request.epoch)) {
        SensorData& record = m_acq.SensorTable[static_cast<std::size_t>(sensor)];
        for (std::size_t b = 0; b < PollBlocks.size(); ++b) {
            if (result.status[b] == ReplyStatus::Ok) {
                CopyBlock(PollBlocks[b].kind, result.values, record);
            }
        }
        // Every block's outcome is counted, Ok or not, but only for a poll that is still current.
        m_acq.SensorStates.Update(sensor, result.status);
    }
    // The lines are logged even when a stale poll's values were dropped.
    for (const std::string& line : result.lines) {
        Log(line);
    }
}

void PollingCycle::RecordTick() {
    int32_t seconds = 0;
    uint16_t ms = 0;
    // One timestamp is shared by all six samples and both sinks.
    CurrentTimeStamp(seconds, ms);
    SensorSamples samples;
    for (int i = 0; i < kSensorCount; ++i) {
        samples[i] = m_acq.PortOpen() && m_acq.SensorStates.Online(i)
                         ? TrendSample::FromSensor(m_acq.SensorTable[i], seconds, ms)
                         : TrendSample::NoValues(seconds, ms);
    }
    if (m_sample) {
        m_sample(samples);
    }
    if (m_acq.PortOpen() && m_record) {
        m_record(seconds, ms, samples);
    }
}
