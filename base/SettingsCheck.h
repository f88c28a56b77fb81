// The main window's checks of what the user typed: the six sensor addresses and the
// bus timing. Window-free so that the rules are tested without a display.
#pragma once

#include <array>

using AddressList = std::array<unsigned, 6>;

// Not all zero, and no non-zero value repeated, comparing the low 8 bits the requests
// carry (so 257 and 1 count as the same address).
bool CheckAddresses(const AddressList& addresses);
// Every address is 0 (unused) or a Modbus slave address up to 247; 248..255 are
// reserved and 256 and above would go out as another address.
bool AddressesInRange(const AddressList& addresses);

enum class TimingCheck {
    Ok,
    BusTimeout,     // outside 50..300 ms
    PollInterval,   // below 500 ms
    RecordInterval, // outside 1..1800 s
};
// The first value out of range, in the order time-out, polling interval, record interval.
TimingCheck CheckTiming(int busTimeoutMs, int pollIntervalMs, float recordIntervalS);
