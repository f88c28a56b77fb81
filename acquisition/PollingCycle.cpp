#include "PollingCycle.h"

#include "BusTiming.h"

#include <chrono>
#include <thread>

std::string TxLine(const PollBlock& block, const ModbusRequest& request) {
    return std::string("Tx(") + block.logName + "): " + FormatHex(request.data(), request.size());
}

std::string RxLine(const PollBlock& block, const Transaction& reply) {
    const std::string prefix = std::string("Rx(") + block.logName + "): ";
    switch (reply.status) {
    case ReplyStatus::Ok:
        return prefix + FormatHex(reply.reply.data(), reply.reply.size());
    case ReplyStatus::NoReply:
        return prefix + "None Modbus Reply!";
    case ReplyStatus::WrongLength:
        return prefix + std::to_string(reply.reply.size()) + " Bytes,Error Modbus Reply!";
    default:
        // Right length, wrong content (noise, another slave's late answer): shown, not used.
        return prefix + FormatHex(reply.reply.data(), reply.reply.size()) + "Invalid Modbus Reply!";
    }
}

void PollingCycle::Log(std::string line) const {
    if (m_log) {
        m_log(std::move(line));
    }
}

void PollingCycle::PollTick(const SensorAddresses& addresses, bool addrValid, bool pollEnabled) {
    std::array<uint16_t, kSensorCount> address{};
    for (int i = 0; i < kSensorCount; ++i) {
        address[i] = static_cast<uint16_t>(addresses[i]);
    }
    if (!addrValid || !pollEnabled) {
        return;
    }
    for (uint32_t i = m_nPollCount % kSensorCount; i < kSensorCount; ++i) {
        ++m_nPollCount;
        if (address[i] == 0) {
            continue;
        }
        // Byte 0 of a request is the low 8 bits: 256 goes out as the broadcast address 0.
        const auto bus = static_cast<uint8_t>(address[i] & 0xFF);
        for (std::size_t b = 0; b < PollBlocks.size(); ++b) {
            ReadBlock(SensorTable[i], bus, PollBlocks[b], b > 0);
        }
        return;
    }
}

void PollingCycle::ReadBlock(SensorData& record, uint8_t address, const PollBlock& block, bool pauseFirst) {
    const ModbusRequest request = BuildReadRequest(address, block.start, block.count);
    if (!PortOpen) {
        return;
    }
    Log(TxLine(block, request));
    if (pauseFirst) {
        if (m_pause) {
            m_pause(50);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const Transaction reply = Transact(*m_bus, request, static_cast<uint32_t>(BusTimeout), block.rxCapacity);
    if (reply.ok()) {
        DecodeBlock(block.kind, reply.reply.data(), record);
    }
    Log(RxLine(block, reply));
}

void PollingCycle::RecordTick() {
    int32_t seconds = 0;
    uint16_t ms = 0;
    CurrentTimeStamp(seconds, ms);
    if (!PortOpen) {
        return;
    }
    SensorSamples samples;
    for (int i = 0; i < kSensorCount; ++i) {
        samples[i] = TrendSample::FromSensor(SensorTable[i], seconds, ms);
    }
    if (m_record) {
        m_record(seconds, ms, samples);
    }
}
