// Round trips of TxComm + RxComm against the sensor simulator on a pseudo-terminal, and the CPU
// the reader thread spends while nothing arrives. Prints figures; asserts nothing.
#include "ModbusFrame.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <pty.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// This is the silence that ends a received chunk. It is subtracted from each median so that the
// overhead column shows only the time above it.
constexpr double kSilenceRuleMs = 20.0;

// CPU nanoseconds of every thread of this process except the calling one, by thread id.
std::map<long, long long> OtherThreadsCpuNs() {
    // The first schedstat field is a thread's time on CPU in ns. The calling thread is left out
    // because it only sleeps while the figure is taken, and a thread whose file cannot be read is
    // simply missing from the map.
    std::map<long, long long> out;
    const long self = syscall(SYS_gettid);
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return out;
    }
    while (const dirent* e = readdir(dir)) {
        // The entries "." and ".." parse to 0, so the check below skips them.
        const long tid = std::atol(e->d_name);
        if (tid <= 0 || tid == self) {
            continue;
        }
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
        long long ns = 0;
        if (in >> ns) {
            out[tid] = ns;
        }
    }
    closedir(dir);
    return out;
}

// Reader CPU (µs) per second while the port sits idle for `seconds`.
double IdleReaderCpuUsPerSecond(double seconds) {
    // A thread that appears between the two snapshots counts its whole CPU time from 0, and one
    // that ends in between drops out of the sum.
    const auto before = OtherThreadsCpuNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = OtherThreadsCpuNs();
    long long used = 0;
    for (const auto& [tid, ns] : after) {
        const auto it = before.find(tid);
        used += ns - (it == before.end() ? 0 : it->second);
    }
    // The sum goes from ns to µs per second: 6,000,000 ns over 3 s gives 6000 µs / 3 = 2000 µs per
    // second.
    return static_cast<double>(used) / 1000.0 / seconds;
}

struct Stats {
    double median = 0;
    double p95 = 0;
    int failed = 0;
};

Stats RoundTrips(uint8_t address, uint32_t baud, int count) {
    // The baud is set again on each call, because both sensors share the one open port.
    SetComm(baud, 8, 0, 2);
    // The 49-byte reply buffer below is sized for the answer to this request: address, function
    // and byte count, then 22 registers of 2 bytes and a 2-byte CRC (3 + 44 + 2).
    const ModbusRequest req = BuildReadRequest(address, 0, 22);
    std::vector<double> ms;
    Stats s;
    uint8_t reply[49];
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        TxComm(req.data(), static_cast<int>(req.size()), 300);
        const int n = RxComm(reply, sizeof reply);
        // Each sample spans both the send and the receive, so it includes the silence that closes
        // the reply.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A negative count is clamped to 0 so CheckReply sees an empty reply rather than a huge
        // size after the conversion.
        if (CheckReply(req, reply, static_cast<std::size_t>(std::max(n, 0))) != ReplyStatus::Ok) {
            ++s.failed;
        }
    }
    std::sort(ms.begin(), ms.end());
    // The percentiles are indexes into the sorted times; for 300 transactions the median is
    // ms[150] and p95 is ms[285].
    s.median = ms[ms.size() / 2];
    s.p95 = ms[ms.size() * 95 / 100];
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    SimulatorProcess sim({"--sensor", "1:9600", "--sensor", "2:115200"});
    if (!sim.Ready()) {
        std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
        return 1;
    }
    // The port is exported under number 1 before OpenComm opens number 1.
    sim.ExportAsPort(1);
    if (!OpenComm(1, nullptr)) {
        char err[256];
        CommLastError(err, sizeof err);
        std::fprintf(stderr, "OpenComm: %s\n", err);
        return 1;
    }
    std::printf("TxComm + RxComm, steady-data read (8-byte request, 49-byte reply), %d transactions\n",
                count);
    std::printf("%-8s %10s %10s %16s %8s\n", "baud", "median ms", "p95 ms", "overhead (med)", "failed");
    const struct {
        uint8_t address;
        uint32_t baud;
    } kSensors[] = {{1, 9600}, {2, 115200}};
    for (const auto& [address, baud] : kSensors) {
        const Stats s = RoundTrips(address, baud, count);
        std::printf("%-8u %10.2f %10.2f %13.2f ms %8d\n", baud, s.median, s.p95, s.median - kSilenceRuleMs,
                    s.failed);
    }
    std::printf("(overhead = time above the %.0f ms of silence that ends a chunk; a pty has no wire time)\n",
                kSilenceRuleMs);

    // This runs after the round trips, with the port still open and nothing being sent.
    std::printf("reader thread CPU while idle: %.1f us per second\n", IdleReaderCpuUsPerSecond(3.0));
    CloseComm();

    // After the far end vanished the reader must only wait for the shutdown.
    int master = -1;
    int slave = -1;
    // The slave's path is put in LINKPORT_COM2 before OpenComm(2). Closing the master after the
    // open makes the far end hang up, and the 100 ms wait comes before the measurement starts.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        setenv("LINKPORT_COM2", ttyname(slave), 1);
        close(slave);
        if (OpenComm(2, nullptr)) {
            close(master);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::printf("reader thread CPU after hang-up: %.1f us per second\n",
                        IdleReaderCpuUsPerSecond(3.0));
            CloseComm();
        }
    }
    // The result is 0 even when openpty or the second OpenComm fails; the hang-up figure is then
    // just not printed.
    return 0;
}
