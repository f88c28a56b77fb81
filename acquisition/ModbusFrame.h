// Modbus RTU framing shared by every requester: polling, bus scan and parameter access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// CRC-16 of Modbus RTU (reflected polynomial 0xA001, initial 0xFFFF, no final xor).
// Sent low byte first. A length of 0 gives 0xFFFF.
unsigned int ModbusCrc16(const uint8_t* data, uint8_t length);

constexpr uint8_t kFuncReadHolding = 0x03;
constexpr uint8_t kFuncWriteSingle = 0x06;
constexpr std::size_t kRequestSize = 8;

using ModbusRequest = std::array<uint8_t, kRequestSize>;

// 8-byte request: address, function, register (big-endian), count or value (big-endian), CRC.
ModbusRequest BuildReadRequest(uint8_t address, uint16_t reg, uint16_t count);
ModbusRequest BuildWriteRequest(uint8_t address, uint16_t reg, uint16_t value);

// Reply length a well-formed answer to this request has: 5 + 2N for 0x03, the 8-byte echo for 0x06.
std::size_t ExpectedReplyLength(const ModbusRequest& request);

// Outcome of the one reply check every requester uses.
enum class ReplyStatus {
    Ok,
    NoReply,        // nothing came within the wait
    WrongLength,    // some bytes, not the expected number (an exception reply lands here)
    BadCrc,         // right length, CRC does not match
    WrongAddress,   // right length and CRC, answer from another slave
    WrongFunction,  // right length and CRC, other function code
    WrongByteCount, // 0x03 reply whose byte count is not 2N
    EchoMismatch,   // 0x06 reply that does not echo the request
};

// True for the outcomes that arrived with the expected length but failed the content check.
inline bool IsInvalidReply(ReplyStatus s) {
    return s != ReplyStatus::Ok && s != ReplyStatus::NoReply && s != ReplyStatus::WrongLength;
}

const char* ReplyStatusName(ReplyStatus s);

// Judges `received` bytes of reply against the request that was sent. `expected` is the
// accepted length (normally ExpectedReplyLength(request)).
ReplyStatus CheckReply(const ModbusRequest& request, const uint8_t* reply, std::size_t received,
                       std::size_t expected);
inline ReplyStatus CheckReply(const ModbusRequest& request, const uint8_t* reply, std::size_t received) {
    return CheckReply(request, reply, received, ExpectedReplyLength(request));
}

// Where the reply to a request lies among received bytes.
struct ReplyFrame {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool exception = false; // the slave's exception answer (function | 0x80, code, CRC)
};
// The first complete reply to `request` in `data`, foreign bytes before or after it allowed:
// the request's address and function, the expected byte count (or the echo of a write) and a
// good CRC; or the 5-byte exception answer of the same address and function. Nothing while
// no such frame is complete.
std::optional<ReplyFrame> FindReply(const ModbusRequest& request, const uint8_t* data, std::size_t size);

// Register k of a 0x03 reply: bytes 3 + 2k (high) and 4 + 2k (low).
inline uint16_t ReplyRegister(const uint8_t* reply, std::size_t k) {
    return static_cast<uint16_t>(reply[3 + 2 * k] << 8 | reply[4 + 2 * k]);
}

// Log form of bytes: "%2.2X " per byte, so every byte is followed by one blank.
std::string FormatHex(const uint8_t* data, std::size_t length);
