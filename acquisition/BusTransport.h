// The bus as the requesters see it: send a request and wait for the first reply chunk,
// then take what arrived. The program's form goes through the serial library; tests
// give a scripted bus.
#pragma once

#include "ModbusFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What opening the port gave: ok, or the reason it failed (device and system text).
struct PortOpenResult {
    bool ok = false;
    std::string reason;
    bool denied = false; // the device is there but the user may not open it
};

// The device to open as port n, and how.
struct PortTarget {
    int number = 0;     // 1..20: names the port
    std::string device; // the device the number maps to
    bool rs485 = false; // the driver's RS-485 direction control (RTS on while sending)
};

class BusTransport {
  public:
    virtual ~BusTransport() = default;
    // TxComm: -1, 0 or the first chunk's length.
    virtual int Send(const uint8_t* data, int length, uint32_t timeoutMs) = 0;
    // RxComm: copies at most capacity bytes, empties the receive buffer.
    virtual int Receive(uint8_t* buffer, int capacity) = 0;
    // WaitComm: waits for another chunk, at most until timeoutMs after the last request left;
    // its length, or -1. A scripted bus answers each request once.
    virtual int WaitMore(uint32_t timeoutMs) {
        (void)timeoutMs;
        return -1;
    }
    // Drops whatever an earlier, late reply left behind, before a request goes out.
    virtual void DiscardStale() {}

    // The port itself: OpenCommDevice (false with the reason), SetComm with 8 data bits and one
    // stop bit, CloseComm. A scripted bus has no port to manage.
    virtual PortOpenResult OpenPort(const PortTarget& target) {
        (void)target;
        return PortOpenResult{true, {}};
    }
    virtual void ConfigureLine(uint32_t baud, uint8_t parity) {
        (void)baud;
        (void)parity;
    }
    virtual void ClosePort() {}
    // True once the open port's line is gone (adapter pulled out, hang-up, I/O error), with the
    // system's reason; it stays gone until the port is opened again.
    virtual bool LineLost(std::string& reason) {
        (void)reason;
        return false;
    }
};

// One chunk that arrived while a requester waited.
struct ReplyChunk {
    std::vector<uint8_t> bytes; // at most the requester's capacity
    ReplyStatus status = ReplyStatus::NoReply;
};

// One Modbus transaction: stale bytes dropped, the request sent, then up to `capacity` bytes
// of each chunk judged with CheckReply. A chunk that fails the check (another slave's late
// answer, noise) does not end the wait: the requester waits on for its reply until the time-out.
struct Transaction {
    std::vector<uint8_t> reply; // the accepted reply, else the last chunk received (at most capacity)
    ReplyStatus status = ReplyStatus::NoReply;
    std::vector<ReplyChunk> rejected; // chunks that came before `reply` and failed the check
    bool ok() const { return status == ReplyStatus::Ok; }
};
Transaction Transact(BusTransport& bus, const ModbusRequest& request, uint32_t timeoutMs,
                     std::size_t capacity);

// ReadRegister / WriteRegister of the parameter dialog and the bus scan's probe share this.
bool ReadRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint32_t timeoutMs, uint16_t& value);
bool WriteRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint16_t value, uint32_t timeoutMs);
