/*
 * Runs a bus scan one bus action at a time: each rate begins with a step that sets the line,
 * followed by one probe for each address from kScanFirstAddress to kScanLastAddress. NextStep
 * describes the step from the scan state, Perform runs it on the bus without touching that state,
 * and Complete folds the result into the progress and result lists and advances the state; Tick
 * chains the three on the scan's own bus. The run number set by Start lets Complete drop results
 * of steps from an earlier or stopped scan.
 */
#include "BusScan.h"

#include "RegisterMap.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// 247 + 1 = 248 steps per rate.
constexpr int kTicksPerRate = kScanLastAddress + 1; // one line-setting tick and 247 probes

int RateCount(int baudIndex) {
    // All rates of the table when the index is 0, otherwise the single chosen rate.
    return baudIndex == 0 ? static_cast<int>(BaudTable.size()) : 1;
}

} // namespace

std::string ScanLine(int baud, int parityIndex, int address) {
    // Index 1 is odd parity, and any index other than 0 or 1 reads as even.
    const char* parity = parityIndex == 0 ? "无校验" : parityIndex == 1 ? "奇校验" : "偶校验";
    char buf[128];
    std::snprintf(buf, sizeof buf, "波特率%d,数据位8,停止位1,%s,传感器%d", baud, parity, address);
    return buf;
}

int ScanProgress::Percent() const {
    // Example: 124 of 248 steps done gives 50.
    return ticksTotal > 0 ? ticksDone * 100 / ticksTotal : 0;
}

int ScanProgress::SecondsLeft() const {
    const int left = ticksTotal - ticksDone;
    if (left <= 0) {
        return 0;
    }
    // Steps follow each other as soon as the bus is free, so the pace so far tells the rest.
    const double perStep = ticksDone > 0 ? busMs / ticksDone : static_cast<double>(kScanProbeTimeoutMs);
    return static_cast<int>(std::ceil(left * perStep / 1000.0));
}

std::string FormatScanProgress(const ScanProgress& p) {
    const int s = p.SecondsLeft();
    char buf[160];
    std::snprintf(buf, sizeof buf, "波特率 %d (%d/%d)  地址 %d/%d  已完成 %d%%  剩余约 %d分%02d秒", p.baud,
                  p.rateNumber, p.rateCount, p.address, kScanLastAddress, p.Percent(), s / 60, s % 60);
    return buf;
}

BusScan::BusScan(BusTransport& bus, LineSetter setLine) : m_bus(&bus), m_setLine(std::move(setLine)) {}

void BusScan::Start(int baudIndex, int parityIndex) {
    // An out-of-range baud index falls back to 0, all rates; the upper bound includes
    // BaudTable.size() because 1..size pick single entries.
    m_nBaudIndex = baudIndex >= 0 && baudIndex <= static_cast<int>(BaudTable.size()) ? baudIndex : 0;
    m_nParityIndex = parityIndex >= 0 && parityIndex < static_cast<int>(ParityTable.size()) ? parityIndex : 0;
    m_nBaudStep = 0;
    m_nScanAddr = 0;
    m_nLastAddr = 0;
    m_nLastBaud = CurrentBaud();
    m_nLastStep = 0;
    m_nTicksDone = 0;
    m_busMs = 0;
    // A new run number makes any step still out from an earlier scan stale for Complete.
    ++m_nRun;
    m_progress.clear();
    m_results.clear();
    m_bRunning = true;
}

void BusScan::Stop() {
    m_bRunning = false;
    m_nBaudStep = 0;
    m_nScanAddr = 0;
}

int BusScan::CurrentBaud() const {
    // With index 0 the rate follows m_nBaudStep through the table; otherwise it is the fixed entry
    // index - 1.
    return BaudTable[static_cast<std::size_t>(m_nBaudIndex == 0 ? m_nBaudStep : m_nBaudIndex - 1)];
}

ScanTick BusScan::Tick() {
    if (!m_bRunning || !m_bus) {
        return ScanTick{};
    }
    const ScanStep step = NextStep();
    return Complete(step, Perform(*m_bus, m_setLine, step));
}

ScanStep BusScan::NextStep() const {
    ScanStep step;
    step.run = m_nRun;
    step.baud = static_cast<uint32_t>(CurrentBaud());
    step.parity = ParityTable[static_cast<std::size_t>(m_nParityIndex)];
    step.configure = m_nScanAddr == 0;
    step.address = m_nScanAddr;
    step.timeoutMs = m_probeTimeoutMs;
    return step;
}

ScanStepResult BusScan::Perform(BusTransport& bus, const LineSetter& setLine, const ScanStep& step) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    ScanStepResult r;
    if (step.configure) {
        if (setLine) {
            setLine(step.baud, step.parity);
        }
    } else {
        const ModbusRequest request =
            BuildReadRequest(static_cast<uint8_t>(step.address), kScanProbeRegister, 1);
        // Only a correct answer from this very address counts: a late reply of the previous
        // address must not look like a sensor here. A probe that failed watches the line
        // before the next one, so such a reply is caught before the next address is asked.
        r.hit = Transact(bus, request, step.timeoutMs).ok();
    }
    // The time includes setting the line, so configure steps count in the pace too.
    r.busMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return r;
}

ScanTick BusScan::Complete(const ScanStep& step, const ScanStepResult& result) {
    ScanTick t;
    if (!m_bRunning || step.run != m_nRun) {
        return t;
    }
    ++m_nTicksDone;
    m_busMs += result.busMs;
    m_nLastBaud = static_cast<int>(step.baud);
    m_nLastStep = m_nBaudStep;
    if (step.configure) {
        m_nScanAddr = kScanFirstAddress;
        m_nLastAddr = 0;
        t.configured = true;
        return t;
    }

    const int address = step.address;
    t.hit = result.hit;
    t.probed = true;
    t.line = ScanLine(static_cast<int>(step.baud), m_nParityIndex, address);
    // Keeps at most kScanProgressLines lines: the 15th goes into an emptied list and the tick says
    // so.
    if (m_progress.size() >= kScanProgressLines) {
        m_progress.clear();
        t.progressRestarted = true;
    }
    m_progress.push_back(t.line);
    if (t.hit) {
        m_results.push_back(t.line);
    }
    m_nLastAddr = address;

    // After address 247 the address wraps to 0, so the next step sets the line for the next rate;
    // a single chosen rate, or the last rate of the table, ends the scan. With a chosen rate the
    // short-circuit leaves m_nBaudStep at 0.
    if (++m_nScanAddr > kScanLastAddress) {
        m_nScanAddr = 0;
        if (m_nBaudIndex != 0 || ++m_nBaudStep >= static_cast<int>(BaudTable.size())) {
            Stop();
            t.finished = true;
        }
    }
    return t;
}

ScanProgress BusScan::Progress() const {
    ScanProgress p;
    p.baud = m_nLastBaud;
    p.address = m_nLastAddr;
    p.rateCount = RateCount(m_nBaudIndex);
    // Example: scanning a single rate gives rate 1 of 1 and 248 steps in all.
    p.rateNumber = m_nLastStep + 1;
    p.ticksTotal = p.rateCount * kTicksPerRate;
    p.ticksDone = m_nTicksDone;
    p.busMs = m_busMs;
    return p;
}
