// The bus at wire speed, against the paced simulator at 9600 baud (8E1 timing) on a
// pseudo-terminal: one read of 2, 8 and 22 registers through the serial library's chunk rule
// (TxComm + RxComm, 20 ms of silence end a reply), through a frame-aware transaction
// (Transact: the read ends when its frame is complete) and through libmodbus on the same line,
// side by side; the neighbour's losses behind a sensor answering 350 ms late; reads failed with
// two busy loops beside. Prints figures; asserts nothing.
//
//   bus_read_bench [READS=100] [SECONDS=120] [LOAD_READS=1000]
#include "BusTransport.h"
#include "LinkPortTransport.h"
#include "PollingCycle.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Used both for our own line set-up and for libmodbus, so all three ways of reading run at the
// same line speed.
constexpr uint32_t kBaud = 9600;
// One time-out for every way of reading: TxComm and Transact take it in milliseconds, libmodbus as
// 0 s plus 300000 µs, and the polling cycle through BusTimeout.
constexpr uint32_t kTimeoutMs = 300;
// The port number OpenCommDevice binds the pseudo-terminal to. CloseComm takes no port, so only
// one line is open at a time.
constexpr int kPort = 1;

struct Block {
    uint16_t start;
    uint16_t count;
};
// Three reads of 2, 8 and 22 registers. UnderLoad uses only the last, the longest.
constexpr Block kBlocks[] = {{0x7A, 2}, {0x80, 8}, {0x00, 22}};

struct Stats {
    double median = 0;
    double mean = 0;
    int failed = 0;
    int reads = 0;
};

// Sorts its own copy of the samples. For an even count the median is the upper middle one: {1, 2,
// 3, 9} gives index 2, which is 3. On no samples, only the failures are filled in and the figures
// stay 0.
Stats Summarise(std::vector<double> ms, int failed) {
    Stats s;
    s.failed = failed;
    s.reads = static_cast<int>(ms.size());
    if (ms.empty()) {
        return s;
    }
    std::sort(ms.begin(), ms.end());
    s.median = ms[ms.size() / 2];
    double sum = 0;
    for (double m : ms) {
        sum += m;
    }
    s.mean = sum / static_cast<double>(ms.size());
    return s;
}

// One way of reading: opens the line, times `count` reads of `block` from sensor 1, closes it.
using Reader = std::function<Stats(const std::string& device, const Block& block, int count)>;

// Each reader opens and closes the line itself, so SideBySide reopens it for every round of every
// reader. On failure the library's last error goes to standard error.
bool OpenOurs(const std::string& device, LinkPortTransport& bus) {
    if (!OpenCommDevice(kPort, device.c_str(), 0, nullptr)) {
        char err[256];
        CommLastError(err, sizeof err);
        std::fprintf(stderr, "OpenCommDevice: %s\n", err);
        return false;
    }
    bus.ConfigureLine(kBaud, 2);
    return true;
}

// Before: TxComm waits for the first chunk, which ends after 20 ms of silence.
Stats ChunkReads(const std::string& device, const Block& block, int count) {
    LinkPortTransport bus;
    if (!OpenOurs(device, bus)) {
        return {};
    }
    const ModbusRequest req = BuildReadRequest(1, block.start, block.count);
    std::vector<double> ms;
    int failed = 0;
    uint8_t reply[512];
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        TxComm(req.data(), static_cast<int>(req.size()), kTimeoutMs);
        const int n = RxComm(reply, sizeof reply);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A negative count from RxComm is handed to CheckReply as zero bytes.
        failed += CheckReply(req, reply, static_cast<std::size_t>(std::max(n, 0))) != ReplyStatus::Ok;
    }
    CloseComm();
    return Summarise(std::move(ms), failed);
}

// Now: the read ends when its frame is complete.
Stats FrameReads(const std::string& device, const Block& block, int count) {
    LinkPortTransport bus;
    if (!OpenOurs(device, bus)) {
        return {};
    }
    const ModbusRequest req = BuildReadRequest(1, block.start, block.count);
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        // A read counts as failed when the transaction reports not ok.
        const Transaction t = Transact(bus, req, kTimeoutMs);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        failed += !t.ok();
    }
    CloseComm();
    return Summarise(std::move(ms), failed);
}

// libmodbus on the same line. A pseudo-terminal cannot carry parity and refuses even parity in
// its settings, so libmodbus's line is set without; the simulator paces 11-bit characters anyway.
Stats LibmodbusReads(const std::string& device, const Block& block, int count) {
    // Opened 8N1, since the pseudo-terminal refuses even parity.
    modbus_t* ctx = modbus_new_rtu(device.c_str(), static_cast<int>(kBaud), 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
        if (ctx) {
            modbus_free(ctx);
        }
        return {};
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 0, kTimeoutMs * 1000);
    std::vector<double> ms;
    int failed = 0;
    // Room for 32 registers, which covers the largest block of 22.
    uint16_t regs[32];
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        const int n = modbus_read_registers(ctx, block.start, block.count, regs);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // modbus_read_registers returns the number of registers read, or -1 on error. Anything
        // short of the block counts as failed.
        failed += n != block.count;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return Summarise(std::move(ms), failed);
}

// The three ways in turn, in rounds of `perRound` reads, so that a change of the machine's
// load falls on all of them alike.
std::vector<Stats> SideBySide(const std::string& device, const Block& block, int count,
                              const std::vector<Reader>& readers) {
    // count 100 gives 20 reads per round. Below 5, each round still makes one read, so count 3
    // makes 5 reads.
    constexpr int kRounds = 5;
    const int perRound = std::max(1, count / kRounds);
    std::vector<std::vector<double>> medians(readers.size());
    std::vector<Stats> total(readers.size());
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t r = 0; r < readers.size(); ++r) {
            // A reader whose line did not open returns empty Stats: 0 reads, and a median of 0
            // that still joins the round medians.
            const Stats s = readers[r](device, block, perRound);
            total[r].failed += s.failed;
            total[r].reads += s.reads;
            // The mean is weighted by reads here and divided by the total below, so it is the mean
            // over all reads. The max(1, …) keeps zero reads from dividing by zero.
            total[r].mean += s.mean * s.reads;
            medians[r].push_back(s.median);
        }
    }
    for (std::size_t r = 0; r < readers.size(); ++r) {
        total[r].mean /= std::max(1, total[r].reads);
        std::sort(medians[r].begin(), medians[r].end());
        // The reported median is the middle of the five round medians, not the median of all
        // reads.
        total[r].median = medians[r][medians[r].size() / 2];
    }
    return total;
}

// Two processes spinning on the CPU until stopped.
struct BusyLoops {
    // Only children that forked are kept. A failed fork (-1) just leaves fewer loops running.
    std::vector<pid_t> pids;
    explicit BusyLoops(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            // The child spins forever and never returns, until the destructor kills it.
            if (pid == 0) {
                volatile unsigned long x = 0;
                for (;;) {
                    x = x + 1;
                }
            }
            if (pid > 0) {
                pids.push_back(pid);
            }
        }
    }
    // SIGKILL and then waitpid, so each child is reaped before the next is killed. This runs when
    // UnderLoad returns, after its figures are printed.
    ~BusyLoops() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void ReadTimes(const std::string& device, int reads) {
    std::printf("\n1. One read at 9600 baud, paced replies, %d reads each (median of 5 rounds, mean)\n",
                reads);
    std::printf("%-10s %18s %18s %18s %14s %8s\n", "registers", "chunk rule ms", "frame ms", "libmodbus ms",
                "frame/libmb", "failed");
    for (const Block& b : kBlocks) {
        const auto s = SideBySide(device, b, reads, {ChunkReads, FrameReads, LibmodbusReads});
        std::printf("%-10u %8.1f (%6.1f) %8.1f (%6.1f) %8.1f (%6.1f) %13.2fx %2d/%d/%d\n", b.count,
                    s[0].median, s[0].mean, s[1].median, s[1].mean, s[2].median, s[2].mean,
                    s[1].median / s[2].median, s[0].failed, s[1].failed, s[2].failed);
    }
}

void NeighbourLosses(int seconds) {
    std::printf("\n2. Six sensors polled every 500 ms for %d s, sensor 3 answering 350 ms late "
                "(bus time-out 300 ms)\n",
                seconds);
    // Its own simulator, with sensor 3 replying 350 ms late, past the 300 ms time-out.
    SimulatorProcess sim({"--pace", "--fault", "3:delay:350"});
    if (!sim.Ready()) {
        std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
        return;
    }
    LinkPortTransport bus;
    if (!OpenOurs(sim.Link(), bus)) {
        return;
    }
    // Marked open with our time-out, so the cycle hands out requests as it would with the window's
    // port open.
    AcquisitionState acq;
    acq.Port = PortState::Open;
    acq.BusTimeout = static_cast<int>(kTimeoutMs);
    PollingCycle cycle(acq, bus);
    int invalid = 0;
    int late = 0;
    int extra = 0;
    // Counts lines by substring. A line with more than one phrase counts in each.
    cycle.SetLogSink([&](const std::string& line) {
        invalid += line.find("Invalid Modbus Reply!") != std::string::npos;
        late += line.find("Late Modbus Reply!") != std::string::npos;
        extra += line.find("Bytes extra") != std::string::npos;
    });
    std::array<int, kSensorCount> reads{};
    std::array<int, kSensorCount> lost{};
    const SensorAddresses addresses{1, 2, 3, 4, 5, 6};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // After each wake, the next tick is 500 ms after the last one, or now if that has passed. A
    // poll ending 1200 ms after tick T wakes at once and sets the next tick to T+1200. Missed
    // ticks are dropped, not caught up in a burst.
    auto nextTick = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_until(nextTick);
        nextTick = std::max(nextTick + std::chrono::milliseconds(500), Clock::now());
        // A tick with no request makes no read.
        const auto request = cycle.NextRequest(addresses, true, true);
        if (!request) {
            continue;
        }
        // The wait callback blocks this thread, so delays inside ReadSensor count toward the tick.
        const PollResult r = PollingCycle::ReadSensor(
            bus, *request, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        cycle.Apply(r);
        // Each reply status in the result counts as one read of the requested sensor. The sensor
        // is used as an index, and the printout below adds one.
        for (ReplyStatus s : r.status) {
            ++reads[static_cast<std::size_t>(request->sensor)];
            lost[static_cast<std::size_t>(request->sensor)] += s != ReplyStatus::Ok;
        }
    }
    CloseComm();
    for (int i = 0; i < kSensorCount; ++i) {
        std::printf("   sensor %d: %3d of %3d reads failed\n", i + 1, lost[static_cast<std::size_t>(i)],
                    reads[static_cast<std::size_t>(i)]);
    }
    std::printf("   lines: %d invalid replies, %d late replies caught, %d replies with bytes extra\n",
                invalid, late, extra);
}

void UnderLoad(const std::string& device, int reads) {
    std::printf("\n3. %d reads of 22 registers each with two busy loops beside\n", reads);
    BusyLoops loops(2);
    const auto s = SideBySide(device, kBlocks[2], reads, {ChunkReads, FrameReads, LibmodbusReads});
    std::printf("   failed: chunk rule %d of %d, frame %d of %d, libmodbus %d of %d\n", s[0].failed,
                s[0].reads, s[1].failed, s[1].reads, s[2].failed, s[2].reads);
    std::printf("   median ms: chunk rule %.1f, frame %.1f, libmodbus %.1f\n", s[0].median, s[1].median,
                s[2].median);
}

} // namespace

// An argument of 0, or one atoi cannot read, skips that section, since each section runs only for
// a positive count.
int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 100;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
    const int loadReads = argc > 3 ? std::atoi(argv[3]) : 1000;
    std::printf("libmodbus %s\n", LIBMODBUS_VERSION_STRING);
    {
        SimulatorProcess sim({"--pace"});
        if (!sim.Ready()) {
            std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
            return 1;
        }
        if (reads > 0) {
            ReadTimes(sim.Link(), reads);
        }
        if (loadReads > 0) {
            UnderLoad(sim.Link(), loadReads);
        }
    }
    if (seconds > 0) {
        NeighbourLosses(seconds);
    }
    return 0;
}
