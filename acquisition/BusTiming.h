// The bus's time arithmetic, window-free so that the window and a headless service share it:
// a reply's time on the wire, the guard after a failed read and the least bus time-out that
// works at a line speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A line's speed; baud 0 when it is not known (a scripted bus): nothing then takes wire time.
struct LineSpeed {
    uint32_t baud = 0;
    bool parity = true; // a parity bit in every character
};

// One character: a start bit, 8 data bits, the parity bit when used and one stop bit.
double CharTimeMs(const LineSpeed& line);
double WireTimeMs(std::size_t bytes, const LineSpeed& line);

// The longest reply the program asks for: the steady-data read's 22 registers.
constexpr std::size_t kLongestReply = 49;
// Beyond the wire time: the sensor's turnaround and the host's scheduling.
constexpr int kReplyMarginMs = 20;

// The least bus time-out in which the longest reply can arrive at this line speed.
int LeastBusTimeoutMs(const LineSpeed& line);
// "应答超时时间过短: 9600 波特率下最长应答需要 77 ms" when `busTimeoutMs` is below
// LeastBusTimeoutMs, else "".
std::string BusTimeoutHint(int busTimeoutMs, const LineSpeed& line);
// The same for the line settings' list indexes (BaudTable, ParityTable); "" for an index
// outside them.
std::string BusTimeoutHint(int busTimeoutMs, int baudIndex, int parityIndex);

// How the line is watched after a read that timed out, got an invalid reply or bytes beside its
// frame, before the next request may go out: until it has been quiet for `quietMs`, at most
// `boundMs` in all. Whatever arrives meanwhile is the late reply of that read.
struct LineGuard {
    uint32_t quietMs = 0;
    uint32_t boundMs = 0;
};
// Quiet for half the time-out (at least 3.5 characters, the gap that ends a frame), so that a
// reply up to that late is caught; bounded by two quiet spans plus the reply's wire time, so a
// reply that starts at the end of the first span is still caught whole and a chattering line
// costs no more.
LineGuard GuardAfterFailure(uint32_t timeoutMs, const LineSpeed& line, std::size_t replyBytes);
