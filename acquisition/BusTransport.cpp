#include "BusTransport.h"

Transaction Transact(BusTransport& bus, const ModbusRequest& request, uint32_t timeoutMs,
                     std::size_t capacity) {
    Transaction t;
    bus.DiscardStale();
    bus.Send(request.data(), static_cast<int>(request.size()), timeoutMs);
    for (;;) {
        std::vector<uint8_t> chunk(capacity);
        const int n = capacity ? bus.Receive(chunk.data(), static_cast<int>(capacity)) : 0;
        chunk.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        const ReplyStatus status = CheckReply(request, chunk.data(), chunk.size());
        if (status == ReplyStatus::NoReply) {
            return t; // nothing (more) came
        }
        if (t.status != ReplyStatus::NoReply) {
            t.rejected.push_back(ReplyChunk{std::move(t.reply), t.status});
        }
        t.reply = std::move(chunk);
        t.status = status;
        if (status == ReplyStatus::Ok || bus.WaitMore(timeoutMs) <= 0) {
            return t;
        }
    }
}

bool ReadRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint32_t timeoutMs, uint16_t& value) {
    const Transaction t = Transact(bus, BuildReadRequest(address, reg, 1), timeoutMs, 7);
    value = t.ok() ? ReplyRegister(t.reply.data(), 0) : 0;
    return t.ok();
}

bool WriteRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint16_t value, uint32_t timeoutMs) {
    return Transact(bus, BuildWriteRequest(address, reg, value), timeoutMs, 8).ok();
}
