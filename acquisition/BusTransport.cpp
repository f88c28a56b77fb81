#include "BusTransport.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The serial library reads at most this much at once.
constexpr int kReadChunk = 512;

uint32_t MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Takes whatever is held now without waiting. False once the line is gone.
bool TakeHeld(BusTransport& bus, std::vector<uint8_t>& into) {
    uint8_t buf[kReadChunk];
    for (;;) {
        const int n = bus.ReadBytes(buf, kReadChunk, 0);
        if (n <= 0) {
            return n == 0;
        }
        into.insert(into.end(), buf, buf + n);
    }
}

// Watches the line until it has been quiet for the guard, at most its bound; what came meanwhile.
std::vector<uint8_t> WatchLine(BusTransport& bus, const LineGuard& guard) {
    std::vector<uint8_t> late;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(guard.boundMs);
    Clock::time_point quietUntil = Clock::now() + std::chrono::milliseconds(guard.quietMs);
    uint8_t buf[kReadChunk];
    for (;;) {
        const uint32_t wait = MsUntil(std::min(quietUntil, end));
        const int n = bus.ReadBytes(buf, kReadChunk, wait);
        if (n <= 0) {
            return late; // quiet for the guard, the bound reached or the line gone
        }
        late.insert(late.end(), buf, buf + n);
        quietUntil = Clock::now() + std::chrono::milliseconds(guard.quietMs);
    }
}

} // namespace

Transaction Transact(BusTransport& bus, const ModbusRequest& request, uint32_t timeoutMs) {
    Transaction t;
    // Bytes already held came before the request: foreign to its reply, but counted with it.
    std::vector<uint8_t> heard;
    bool lineUp = TakeHeld(bus, heard);
    const bool sent = lineUp && bus.SendRequest(request.data(), static_cast<int>(request.size()), timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<ReplyFrame> frame = FindReply(request, heard.data(), heard.size());
    uint8_t buf[kReadChunk];
    // A broadcast gets no answer: nothing to wait for.
    const bool awaited = sent && request[0] != 0;
    while (awaited && !frame) {
        // A gap inside a frame of known length does not end it: only the time-out does.
        const int n = bus.ReadBytes(buf, kReadChunk, MsUntil(deadline));
        if (n <= 0) {
            lineUp = n == 0;
            break;
        }
        heard.insert(heard.end(), buf, buf + n);
        frame = FindReply(request, heard.data(), heard.size());
    }
    t.received = heard.size();
    if (frame) {
        const auto first = heard.begin() + static_cast<std::ptrdiff_t>(frame->offset);
        t.reply.assign(first, first + static_cast<std::ptrdiff_t>(frame->length));
        t.exception = frame->exception;
        t.status = frame->exception ? ReplyStatus::WrongLength : ReplyStatus::Ok;
    } else {
        t.status = CheckReply(request, heard.data(), heard.size());
        t.reply = std::move(heard);
    }
    const bool clean = (t.ok() || t.exception) && t.Extra() == 0;
    if (awaited && lineUp && !clean) {
        t.late = WatchLine(bus, GuardAfterFailure(timeoutMs, bus.Line(), ExpectedReplyLength(request)));
    }
    return t;
}

bool ReadRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint32_t timeoutMs, uint16_t& value) {
    const Transaction t = Transact(bus, BuildReadRequest(address, reg, 1), timeoutMs);
    value = t.ok() ? ReplyRegister(t.reply.data(), 0) : 0;
    return t.ok();
}

bool WriteRegister(BusTransport& bus, uint8_t address, uint16_t reg, uint16_t value, uint32_t timeoutMs) {
    return Transact(bus, BuildWriteRequest(address, reg, value), timeoutMs).ok();
}
