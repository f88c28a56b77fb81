/*
 * Turns a line speed into milliseconds: one character, a reply on the wire, the least workable bus
 * time-out and the guard after a failed read. All of them rest on CharTimeMs. A baud of 0 makes
 * every wire time 0, so only the 20 ms margin and the half time-out guard remain.
 */
#include "BusTiming.h"

#include "RegisterMap.h"

#include <algorithm>
#include <cmath>

double CharTimeMs(const LineSpeed& line) {
    if (line.baud == 0) {
        return 0;
    }
    // Example: at 9600 baud with parity, 11 bits take 11000 / 9600 ≈ 1.146 ms per character.
    const int bits = 1 + 8 + (line.parity ? 1 : 0) + 1;
    return bits * 1000.0 / line.baud;
}

double WireTimeMs(std::size_t bytes, const LineSpeed& line) {
    return static_cast<double>(bytes) * CharTimeMs(line);
}

int LeastBusTimeoutMs(const LineSpeed& line) {
    // At 9600 with parity: 49 × 1.146 ≈ 56.1 ms, ceiled to 57, plus 20 gives 77.
    return static_cast<int>(std::ceil(WireTimeMs(kLongestReply, line))) + kReplyMarginMs;
}

std::string BusTimeoutHint(int busTimeoutMs, const LineSpeed& line) {
    const int least = LeastBusTimeoutMs(line);
    if (busTimeoutMs >= least) {
        return {};
    }
    return "应答超时时间过短: " + std::to_string(line.baud) + " 波特率下最长应答需要 " +
           std::to_string(least) + " ms";
}

std::string BusTimeoutHint(int busTimeoutMs, int baudIndex, int parityIndex) {
    // An index outside either table gives no hint rather than reading past a table.
    if (baudIndex < 0 || baudIndex >= static_cast<int>(BaudTable.size()) || parityIndex < 0 ||
        parityIndex >= static_cast<int>(ParityTable.size())) {
        return {};
    }
    const LineSpeed line{static_cast<uint32_t>(BaudTable[static_cast<std::size_t>(baudIndex)]),
                         ParityTable[static_cast<std::size_t>(parityIndex)] != 0};
    return BusTimeoutHint(busTimeoutMs, line);
}

LineGuard GuardAfterFailure(uint32_t timeoutMs, const LineSpeed& line, std::size_t replyBytes) {
    // Example: time-out 300 ms at 9600 with parity gives frame gap ceil(4.01) = 5 and quiet 150. A
    // 49-byte reply takes ceil(56.1) = 57, so the bound is 357.
    const auto frameGap = static_cast<uint32_t>(std::ceil(3.5 * CharTimeMs(line)));
    const uint32_t quiet = std::max(timeoutMs / 2, frameGap);
    const auto wire = static_cast<uint32_t>(std::ceil(WireTimeMs(replyBytes, line)));
    return LineGuard{quiet, 2 * quiet + wire};
}
