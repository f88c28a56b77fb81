// The bus as the requesters see it: send a request and wait for the first reply chunk,
// then take what arrived. The program's form goes through the serial library; tests
// give a scripted bus.
#pragma once

#include "ModbusFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class BusTransport {
public:
    virtual ~BusTransport() = default;
    // TxComm: -1, 0 or the first chunk's length.
    virtual int Send(const uint8_t* data, int length, uint32_t timeoutMs) = 0;
    // RxComm: copies at most capacity bytes, empties the receive buffer.
    virtual int Receive(uint8_t* buffer, int capacity) = 0;
};

// One Modbus transaction: send, take up to `capacity` bytes, judge them with CheckReply.
struct Transaction {
    std::vector<uint8_t> reply; // the bytes received (at most capacity)
    ReplyStatus status = ReplyStatus::NoReply;
    bool ok() const { return status == ReplyStatus::Ok; }
};
Transaction Transact(BusTransport& bus, const ModbusRequest& request, uint32_t timeoutMs, std::size_t capacity);

// ReadRegister / WriteRegister of the parameter dialog and the bus scan's probe share this.
bool ReadRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint32_t timeoutMs, uint16_t& value);
bool WriteRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint16_t value, uint32_t timeoutMs);
