/*
 * Builds Modbus RTU requests and judges replies with one CRC routine. BuildRequest lays out the
 * 8-byte request and appends the CRC low byte first. CheckReply tests a reply of known length in a
 * fixed order: length, CRC, address, function, then byte count or echo. FindReply slides along the
 * bytes received; at each offset that matches the address it tries an exception frame, then a full
 * reply through CheckReply. FormatHex renders bytes for logs.
 */
#include "ModbusFrame.h"

#include <algorithm>
#include <cstdio>

namespace {

// Replies can carry more than the 255 bytes a request's CRC ever covers, so the
// reply check runs the same register over a size_t length.
unsigned Crc16(const uint8_t* data, std::size_t length) {
    unsigned crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Each bit shifted out that was 1 brings in the reflected polynomial.
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
    }
    return crc;
}

ModbusRequest BuildRequest(uint8_t address, uint8_t function, uint16_t reg, uint16_t word) {
    ModbusRequest r{address,
                    function,
                    static_cast<uint8_t>(reg >> 8),
                    static_cast<uint8_t>(reg & 0xFF),
                    static_cast<uint8_t>(word >> 8),
                    static_cast<uint8_t>(word & 0xFF),
                    0,
                    0};
    // The CRC covers the first six bytes; the two zero bytes are overwritten with it.
    const unsigned crc = ModbusCrc16(r.data(), 6);
    r[6] = static_cast<uint8_t>(crc & 0xFF);
    r[7] = static_cast<uint8_t>(crc >> 8);
    return r;
}

bool CrcMatches(const uint8_t* frame, std::size_t length) {
    // Fewer than 3 bytes leave no body beside the two CRC bytes.
    if (length < 3) {
        return false;
    }
    const std::size_t body = length - 2;
    const unsigned crc = Crc16(frame, body);
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

} // namespace

unsigned int ModbusCrc16(const uint8_t* data, uint8_t length) {
    return Crc16(data, length);
}

ModbusRequest BuildReadRequest(uint8_t address, uint16_t reg, uint16_t count) {
    return BuildRequest(address, kFuncReadHolding, reg, count);
}

ModbusRequest BuildWriteRequest(uint8_t address, uint16_t reg, uint16_t value) {
    return BuildRequest(address, kFuncWriteSingle, reg, value);
}

std::size_t ExpectedReplyLength(const ModbusRequest& request) {
    if (request[1] == kFuncReadHolding) {
        // Example: a read of 22 registers expects 5 + 44 = 49 bytes, that is address, function,
        // byte count, data and CRC.
        const std::size_t count = static_cast<std::size_t>(request[4] << 8 | request[5]);
        return 5 + 2 * count;
    }
    // Every other function, the write included, is answered with the 8-byte echo.
    return kRequestSize;
}

const char* ReplyStatusName(ReplyStatus s) {
    switch (s) {
    case ReplyStatus::Ok:
        return "ok";
    case ReplyStatus::NoReply:
        return "no reply";
    case ReplyStatus::WrongLength:
        return "wrong length";
    case ReplyStatus::BadCrc:
        return "bad CRC";
    case ReplyStatus::WrongAddress:
        return "wrong address";
    case ReplyStatus::WrongFunction:
        return "wrong function";
    case ReplyStatus::WrongByteCount:
        return "wrong byte count";
    case ReplyStatus::EchoMismatch:
        return "echo mismatch";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

ReplyStatus CheckReply(const ModbusRequest& request, const uint8_t* reply, std::size_t received,
                       std::size_t expected) {
    if (received == 0) {
        return ReplyStatus::NoReply;
    }
    // An expected length below 5 cannot hold address, function, one byte and CRC, so it is refused
    // before the CRC is read.
    if (received != expected || expected < 5) {
        return ReplyStatus::WrongLength;
    }
    if (!CrcMatches(reply, received)) {
        return ReplyStatus::BadCrc;
    }
    if (reply[0] != request[0]) {
        return ReplyStatus::WrongAddress;
    }
    if (reply[1] != request[1]) {
        return ReplyStatus::WrongFunction;
    }
    if (request[1] == kFuncReadHolding) {
        // The byte count must equal the data bytes: with 49 received, reply[2] must be 44.
        if (reply[2] != received - 5) {
            return ReplyStatus::WrongByteCount;
        }
    } else if (received != kRequestSize || !std::equal(request.begin(), request.end(), reply)) {
        return ReplyStatus::EchoMismatch;
    }
    return ReplyStatus::Ok;
}

std::optional<ReplyFrame> FindReply(const ModbusRequest& request, const uint8_t* data, std::size_t size) {
    constexpr std::size_t kExceptionLength = 5;
    const std::size_t expected = ExpectedReplyLength(request);
    // Stops once fewer than 5 bytes, the shortest frame, remain from offset i; this also keeps
    // data[i + 1] in range.
    for (std::size_t i = 0; i + kExceptionLength <= size; ++i) {
        if (data[i] != request[0]) {
            continue;
        }
        // The exception frame is tried first because its 5 bytes can be complete before a normal
        // reply of the expected length is.
        if (data[i + 1] == (request[1] | 0x80) && CrcMatches(data + i, kExceptionLength)) {
            return ReplyFrame{i, kExceptionLength, true};
        }
        // A failed candidate does not end the search, so a foreign byte that happens to equal the
        // address is skipped over.
        if (i + expected <= size && CheckReply(request, data + i, expected, expected) == ReplyStatus::Ok) {
            return ReplyFrame{i, expected, false};
        }
    }
    return std::nullopt;
}

std::string FormatHex(const uint8_t* data, std::size_t length) {
    std::string out;
    out.reserve(length * 3);
    char cell[4];
    for (std::size_t i = 0; i < length; ++i) {
        // Each cell is two hex digits, a blank and the terminator, exactly the 4 bytes of cell.
        std::snprintf(cell, sizeof cell, "%2.2X ", data[i]);
        out += cell;
    }
    return out;
}
