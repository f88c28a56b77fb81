// Bus scan: probes addresses 1..247 at one or all baud rates, one step after the other.
#pragma once

#include "BusTransport.h"
#include "RegisterMap.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uint32_t kScanProbeTimeoutMs = 200; // fixed; the configured bus timeout is not used here
constexpr int kScanFirstAddress = 1;          // 0 is the broadcast address and never answers
constexpr int kScanLastAddress = 247;
constexpr std::size_t kScanProgressLines = 14;

// Puts the port on `baud` with 8 data bits, one stop bit and the serial library's parity code.
using LineSetter = std::function<void(uint32_t baud, uint8_t parity)>;

// "波特率%d,数据位8,停止位1,<parity>,传感器%d" for a parity selector index 0..2.
std::string ScanLine(int baud, int parityIndex, int address);

// How far a scan is, for the progress bar.
struct ScanProgress {
    int baud = 0;       // rate being scanned
    int address = 0;    // last probed address; 0 before the first probe of a rate
    int rateNumber = 0; // 1-based among the rates of this scan
    int rateCount = 0;
    int ticksDone = 0;
    int ticksTotal = 0;
    double busMs = 0; // time the steps done so far took on the bus
    int Percent() const;
    // The steps left at the pace of those done so far (before any: each at its full wait).
    int SecondsLeft() const;
};
// "波特率 9600 (1/1)  地址 12/247  已完成 5%  剩余约 0分42秒"
std::string FormatScanProgress(const ScanProgress& p);

// One step of a scan, as the bus worker runs it: set the line for a rate, or probe an address.
struct ScanStep {
    int run = 0; // the Start it belongs to
    bool configure = false;
    uint32_t baud = 0;
    uint8_t parity = 0; // the serial library's code
    int address = 0;    // probed address when not configuring
    uint32_t timeoutMs = kScanProbeTimeoutMs;
};

// What the bus said to one step.
struct ScanStepResult {
    bool hit = false; // the probed address answered correctly
    double busMs = 0; // how long the step held the bus
};

// What one step did, so a dialog can mirror the lists without re-reading them.
struct ScanTick {
    bool configured = false;        // the line was set, nothing was sent
    bool probed = false;            // one address was probed; `line` holds its progress line
    bool hit = false;               // the probed address answered correctly; `line` went to the results too
    bool progressRestarted = false; // the progress list was emptied before `line` went in
    bool finished = false;          // the scan ended with this step
    std::string line;
};

class BusScan {
  public:
    // Without a bus only the split steps serve (a dialog hands Perform to the bus worker).
    BusScan() = default;
    BusScan(BusTransport& bus, LineSetter setLine);

    // baudIndex 0 scans all rates of BaudTable, 1..6 only entry baudIndex - 1;
    // parityIndex selects the ParityTable entry. Empties both lists.
    void Start(int baudIndex, int parityIndex);
    // One step on this scan's own bus: NextStep, Perform and Complete at once.
    ScanTick Tick();
    // Ends the scan; both lists keep their lines.
    void Stop();
    // The probe's wait, kScanProbeTimeoutMs unless a test stretches it.
    void SetProbeTimeout(uint32_t ms) { m_probeTimeoutMs = ms; }

    // The step to run next (while Running).
    ScanStep NextStep() const;
    // Runs one step; touches no scan state, so it may run on the bus worker.
    static ScanStepResult Perform(BusTransport& bus, const LineSetter& setLine, const ScanStep& step);
    // Takes a step's result into the lists. A step of a stopped or earlier run changes nothing.
    ScanTick Complete(const ScanStep& step, const ScanStepResult& result);

    bool Running() const { return m_bRunning; }
    const std::vector<std::string>& ProgressLines() const { return m_progress; }
    const std::vector<std::string>& ResultLines() const { return m_results; }
    ScanProgress Progress() const;

  private:
    int CurrentBaud() const;

    BusTransport* m_bus = nullptr;
    LineSetter m_setLine;
    bool m_bRunning = false;
    int m_nRun = 0;
    int m_nBaudIndex = 0;
    int m_nParityIndex = 0;
    int m_nBaudStep = 0;
    int m_nScanAddr = 0; // next address to probe; 0 means the next step sets the line
    int m_nLastAddr = 0;
    int m_nLastBaud = 0;
    int m_nLastStep = 0;
    int m_nTicksDone = 0;
    double m_busMs = 0;
    uint32_t m_probeTimeoutMs = kScanProbeTimeoutMs;
    std::vector<std::string> m_progress;
    std::vector<std::string> m_results;
};
