// Modbus frames as byte vectors for tests: a frame body with its CRC appended.
#pragma once

#include "ModbusFrame.h"

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// `frame` followed by its CRC, low byte first.
inline Bytes WithCrc(Bytes frame) {
    const unsigned crc = ModbusCrc16(frame.data(), static_cast<uint8_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}
