// A scripted bus of sensors for the scan and parameter tests: answers 0x03 and 0x06 requests
// like a sensor at its own baud rate, and records every request with the line rate it went out at.
#pragma once

#include "BusTransport.h"
#include "ModbusFrame.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

class FakeSensorBus : public BusTransport {
  public:
    struct Sensor {
        uint32_t baud = 9600;
        std::map<uint16_t, uint16_t> regs;
        std::set<uint16_t> silentRegs; // requests for these go unanswered
    };
    struct Sent {
        ModbusRequest request;
        uint32_t baud;
        uint32_t timeoutMs;
    };

    std::map<uint8_t, Sensor> sensors;
    std::set<uint8_t> lateAddresses; // these answer only after the wait, so the next transaction sees it
    uint32_t lineBaud = 0;
    std::vector<Sent> sent;

    void SetLine(uint32_t baud) { lineBaud = baud; }

    int Send(const uint8_t* data, int length, uint32_t timeoutMs) override {
        ModbusRequest req{};
        std::memcpy(req.data(), data, std::min<std::size_t>(req.size(), static_cast<std::size_t>(length)));
        sent.push_back({req, lineBaud, timeoutMs});
        // A late reply of the previous request lands in the buffer before this one's answer.
        if (!m_late.empty()) {
            m_buffer = m_late;
            m_late.clear();
        }
        std::vector<uint8_t> reply = Answer(req);
        if (reply.empty()) {
            return -1;
        }
        if (lateAddresses.count(req[0])) {
            m_late = reply;
            return -1;
        }
        m_buffer = reply;
        return static_cast<int>(m_buffer.size());
    }

    int Receive(uint8_t* buffer, int capacity) override {
        if (capacity <= 0 || m_buffer.empty()) {
            return 0;
        }
        const int n = std::min(capacity, static_cast<int>(m_buffer.size()));
        std::memcpy(buffer, m_buffer.data(), static_cast<std::size_t>(n));
        m_buffer.clear();
        return n;
    }

    // Requests sent with the given function code and register.
    std::vector<Sent> SentTo(uint8_t function, uint16_t reg) const {
        std::vector<Sent> out;
        for (const Sent& s : sent) {
            if (s.request[1] == function && (s.request[2] << 8 | s.request[3]) == reg) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::size_t Writes() const {
        return static_cast<std::size_t>(std::count_if(
            sent.begin(), sent.end(), [](const Sent& s) { return s.request[1] == kFuncWriteSingle; }));
    }

  private:
    std::vector<uint8_t> Answer(const ModbusRequest& req) {
        auto it = sensors.find(req[0]);
        if (it == sensors.end() || it->second.baud != lineBaud) {
            return {};
        }
        const uint16_t reg = static_cast<uint16_t>(req[2] << 8 | req[3]);
        const uint16_t arg = static_cast<uint16_t>(req[4] << 8 | req[5]);
        if (it->second.silentRegs.count(reg)) {
            return {};
        }
        std::vector<uint8_t> reply;
        if (req[1] == kFuncReadHolding) {
            reply = {req[0], req[1], static_cast<uint8_t>(2 * arg)};
            for (uint16_t k = 0; k < arg; ++k) {
                const uint16_t v = it->second.regs[static_cast<uint16_t>(reg + k)];
                reply.push_back(static_cast<uint8_t>(v >> 8));
                reply.push_back(static_cast<uint8_t>(v & 0xFF));
            }
        } else if (req[1] == kFuncWriteSingle) {
            it->second.regs[reg] = arg;
            reply.assign(req.begin(), req.begin() + 6);
        } else {
            return {};
        }
        const unsigned crc = ModbusCrc16(reply.data(), static_cast<uint8_t>(reply.size()));
        reply.push_back(static_cast<uint8_t>(crc & 0xFF));
        reply.push_back(static_cast<uint8_t>(crc >> 8));
        return reply;
    }

    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_late;
};
