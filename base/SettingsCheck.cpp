/*
 * Checks the typed sensor addresses and bus timing against fixed limits, each function returning
 * false or the first failing value as soon as one fails.
 */
#include "SettingsCheck.h"

bool CheckAddresses(const AddressList& addresses) {
    std::array<unsigned, 6> low{};
    bool any = false;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Only the low byte counts: 257 becomes 1, and 256 becomes 0, which counts as unused.
        low[i] = addresses[i] & 0xFF;
        any = any || low[i] != 0;
    }
    if (!any) {
        return false;
    }
    for (std::size_t i = 0; i < low.size(); ++i) {
        for (std::size_t j = i + 1; j < low.size(); ++j) {
            // Zeros may repeat: {1,0,0,2,0,0} passes, while {1,257,0,0,0,0} fails.
            if (low[i] != 0 && low[i] == low[j]) {
                return false;
            }
        }
    }
    return true;
}

bool AddressesInRange(const AddressList& addresses) {
    for (unsigned a : addresses) {
        if (a > 247) {
            return false;
        }
    }
    return true;
}

TimingCheck CheckTiming(int busTimeoutMs, int pollIntervalMs, float recordIntervalS) {
    // Both bounds pass: 50 and 300 are accepted.
    if (busTimeoutMs < 50 || busTimeoutMs > 300) {
        return TimingCheck::BusTimeout;
    }
    if (pollIntervalMs < 500) {
        return TimingCheck::PollInterval;
    }
    // The single-precision value against the double 0.9999: a typed "1" passes, while a
    // typed "0.9999" (0.99989998 in single precision) lies below it and is refused.
    const double seconds = static_cast<double>(recordIntervalS);
    if (seconds < 0.9999 || seconds > 1800.0) {
        return TimingCheck::RecordInterval;
    }
    return TimingCheck::Ok;
}
