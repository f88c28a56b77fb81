/*
 * Checks the sensor address list and the timing fields, with no side effects, before the settings
 * are used or saved.
 */
#include "SettingsCheck.h"

// Only the low byte counts, and 0 marks an unused slot: at least one address must be non-zero, and
// no two non-zero ones may be equal, so {1,0,0,2,0,1} fails, and so do 257 and 1.
bool CheckAddresses(const AddressList& addresses) {
    std::array<unsigned, 6> low{};
    bool any = false;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        low[i] = addresses[i] & 0xFF;
        any = any || low[i] != 0;
    }
    if (!any) {
        return false;
    }
    for (std::size_t i = 0; i < low.size(); ++i) {
        for (std::size_t j = i + 1; j < low.size(); ++j) {
            if (low[i] != 0 && low[i] == low[j]) {
                return false;
            }
        }
    }
    return true;
}

bool AddressesInRange(const AddressList& addresses) {
    for (unsigned a : addresses) {
        // Valid addresses are 0..247.
        if (a > 247) {
            return false;
        }
    }
    return true;
}

TimingCheck CheckTiming(int busTimeoutMs, int pollIntervalMs, float recordIntervalS) {
    // Checks run in this order, so only the first bad field is reported.
    if (busTimeoutMs < 50 || busTimeoutMs > 300) {
        return TimingCheck::BusTimeout;
    }
    if (pollIntervalMs < 500) {
        return TimingCheck::PollInterval;
    }
    // 0.9999 rather than 1: a typed "1" must pass whatever the float rounding.
    if (recordIntervalS < 0.9999f || recordIntervalS > 1800.0f) {
        return TimingCheck::RecordInterval;
    }
    return TimingCheck::Ok;
}
