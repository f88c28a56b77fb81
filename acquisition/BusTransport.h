// The bus as the requesters see it: a request goes out, then the bytes of its reply are taken
// as they arrive until the frame is complete. The program's form goes through the serial
// library; tests give a scripted bus, which may answer in chunks (Send, Receive, WaitMore).
#pragma once

#include "BusTiming.h"
#include "ModbusFrame.h"

#include <algorithm>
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
    // Chunk form, for scripted buses: TxComm (-1, 0 or the first chunk's length), RxComm
    // (copies at most capacity bytes, empties the held chunk) and WaitComm (another chunk,
    // at most until timeoutMs after the last request; its length or -1).
    virtual int Send(const uint8_t* data, int length, uint32_t timeoutMs) {
        (void)data;
        (void)length;
        (void)timeoutMs;
        return -1;
    }
    virtual int Receive(uint8_t* buffer, int capacity) {
        (void)buffer;
        (void)capacity;
        return 0;
    }
    virtual int WaitMore(uint32_t timeoutMs) {
        (void)timeoutMs;
        return -1;
    }

    // Sends a request without waiting for its reply, which `timeoutMs` will be given; false
    // when it did not go out. A chunk bus sends with Send.
    virtual bool SendRequest(const uint8_t* data, int length, uint32_t timeoutMs) {
        Send(data, length, timeoutMs);
        return true;
    }
    // Bytes as they arrive, at most `capacity`: waits at most `waitMs` for any. 0 when none came
    // in that time, -1 when the port is closed or its line is gone. A chunk bus hands on its
    // held chunk, else the next one WaitMore gives.
    virtual int ReadBytes(uint8_t* buffer, int capacity, uint32_t waitMs) {
        int n = Receive(buffer, capacity);
        if (n <= 0 && WaitMore(waitMs) > 0) {
            n = Receive(buffer, capacity);
        }
        return std::max(n, 0);
    }
    // The speed the line was set to, for wire and character times; unknown on a scripted bus.
    virtual LineSpeed Line() const { return {}; }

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

// One Modbus transaction: bytes left on the line are taken first, then the request goes out
// and the reply's bytes are taken as they arrive until a complete reply frame (or the slave's
// exception answer) is among them, or the time-out. Foreign bytes before or after the frame (a
// late answer of another slave, noise) do not spoil it. After a time-out, an invalid reply or
// bytes beside the frame the line is watched (GuardAfterFailure) before the next request, and
// what arrives then is the late reply of this one: kept apart, never used.
struct Transaction {
    // The reply frame when one was found (the exception answer included), else every byte heard.
    std::vector<uint8_t> reply;
    ReplyStatus status = ReplyStatus::NoReply; // an exception answer counts as WrongLength
    bool exception = false;
    std::size_t received = 0;  // bytes heard for this request, the frame and bytes beside it
    std::vector<uint8_t> late; // what the guard caught after the read ended
    bool ok() const { return status == ReplyStatus::Ok; }
    // Bytes heard beside the frame, dropped.
    std::size_t Extra() const { return ok() || exception ? received - reply.size() : 0; }
};
Transaction Transact(BusTransport& bus, const ModbusRequest& request, uint32_t timeoutMs);

// ReadRegister / WriteRegister of the parameter dialog and the bus scan's probe share this.
bool ReadRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint32_t timeoutMs, uint16_t& value);
bool WriteRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint16_t value, uint32_t timeoutMs);
