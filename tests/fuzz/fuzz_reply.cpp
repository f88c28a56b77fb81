// Reply check and decoding on arbitrary bytes: the first byte picks the request.
#include "ModbusFrame.h"
#include "SensorData.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t pick = data[0] % 5;
    const uint8_t address = data[1];
    ModbusRequest request;
    switch (pick) {
    case 3:
        request = BuildReadRequest(address, 0x0001, 1);
        break;
    case 4:
        request = BuildWriteRequest(address, 168, 1234);
        break;
    default:
        request = BuildReadRequest(address, PollBlocks[pick].start, PollBlocks[pick].count);
        break;
    }
    // Exact-size copy so ASan sees any read past what arrived.
    std::vector<uint8_t> reply(data + 2, data + size);
    // Half the inputs get a valid CRC so the fuzzer reaches the checks and decoders behind it.
    if ((data[0] & 0x80) && reply.size() >= 3 && reply.size() <= 257) {
        const std::size_t body = reply.size() - 2;
        const unsigned crc = ModbusCrc16(reply.data(), static_cast<uint8_t>(body));
        reply[body] = static_cast<uint8_t>(crc & 0xFF);
        reply[body + 1] = static_cast<uint8_t>(crc >> 8);
    }
    const ReplyStatus status = CheckReply(request, reply.data(), reply.size());
    (void)FormatHex(reply.data(), reply.size());
    if (status == ReplyStatus::Ok && pick < 3) {
        SensorData d;
        DecodeBlock(PollBlocks[pick].kind, reply.data(), d);
    }
    if (status == ReplyStatus::Ok && reply.size() != ExpectedReplyLength(request)) {
        std::abort(); // an accepted reply always has the expected length
    }
    return 0;
}
