// Figures of a long alarm record, as the alarm page meets it:
//  - connecting as the program does to a file whose table `alarm` holds the rows but not yet its
//    time index (a file from before the index): the index is made then;
//  - the page's read, the newest 100 changes with the count: median and max of 20 reads, and
//    beside it the count alone;
//  - the page's "导出" of every row (ExportAlarms, the call the page makes on its job thread) into
//    a file in the work directory: its time and how far the process's peak resident memory rose
//    above its resident memory before the export.
// Usage: alarm_record_bench [work-dir [rows]]   (default: the current directory, 3000000)
#include "AlarmList.h"
#include "Database.h"
#include "DesktopExport.h"
#include "RecordBench.h"
#include "VibrationZones.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace recordbench;

constexpr int32_t kT0 = 1700000000;

// A zone change every 10 s or so (a year of a chattering plant is about 3 million), sensors,
// axes and zones in turn; every fifth change is to no zone, without axis and value.
AlarmRecord Alarm(int64_t i) {
    AlarmRecord a;
    a.Time = static_cast<int32_t>(kT0 + i * 10);
    a.msTime = static_cast<uint16_t>((i * 37) % 1000);
    a.sensor = static_cast<int>(i % 6) + 1;
    if (i % 5 != 4) {
        a.axis = static_cast<int>(i % 3);
        a.zone = static_cast<VibrationZone>(static_cast<int>(VibrationZone::A) + static_cast<int>(i % 4));
        a.value = static_cast<float>((i * 7) % 1100) / 100.0f;
    }
    return a;
}

void BindText(sqlite3_stmt* s, int column, const char* text) {
    if (*text) {
        sqlite3_bind_text(s, column, text, -1, SQLITE_STATIC);
    } else {
        sqlite3_bind_null(s, column);
    }
}

// The delivered schema and `rows` zone changes in one transaction through one prepared insert
// (a bulk load; the program commits its changes as they come). The table is made without its
// index, which Connect then adds as it does to an older file.
bool MakeDatabase(const fs::path& path, int64_t rows) {
    fs::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !Exec(db, DeliveredSchema()) ||
        !Exec(db, "CREATE TABLE alarm (Time INTEGER NOT NULL, msTime INTEGER NOT NULL, "
                  "Sensor INTEGER NOT NULL, Axis TEXT, Zone TEXT, Value REAL)") ||
        !Exec(db, "PRAGMA synchronous = OFF; BEGIN")) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO alarm (Time, msTime, Sensor, Axis, Zone, Value) VALUES (?, ?, ?, ?, ?, ?)", -1, &s,
        nullptr);
    bool ok = s != nullptr;
    for (int64_t i = 0; ok && i < rows; ++i) {
        const AlarmRecord a = Alarm(i);
        sqlite3_bind_int64(s, 1, a.Time);
        sqlite3_bind_int(s, 2, a.msTime);
        sqlite3_bind_int(s, 3, a.sensor);
        BindText(s, 4, AxisLetter(a.axis));
        BindText(s, 5, ZoneLetter(a.zone));
        if (HasValue(a.value)) {
            sqlite3_bind_double(s, 6, std::round(static_cast<double>(a.value) * 100.0) / 100.0); // as stored
        } else {
            sqlite3_bind_null(s, 6);
        }
        ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// One "VmRSS:" or "VmHWM:" figure of this process, in KiB (-1 when unreadable).
long StatusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + key.size());
        }
    }
    return -1;
}

// Sets the peak to the present resident size, so the peak after a step is that step's own.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

double MiB(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path work = fs::weakly_canonical(fs::absolute(argc > 1 ? argv[1] : ".")) /
                          ("alarm-bench-" + std::to_string(getpid()));
    const int64_t rows = argc > 2 ? std::atoll(argv[2]) : 3000000;
    fs::create_directories(work);
    const fs::path file = work / "DataRecord.mdb";
    std::printf("alarm record bench in %s\n", work.c_str());

    auto a = Clock::now();
    if (!MakeDatabase(file, rows)) {
        return 1;
    }
    std::printf("bulk load of %lld alarm rows: %.1f s, file %.1f MiB\n", static_cast<long long>(rows),
                Millis(a, Clock::now()) / 1000.0,
                static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));

    SetDesktopOpener([](const std::string&) {});
    RecordDatabase records;
    a = Clock::now();
    if (!records.Connect(file.string())) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    std::printf("connect as the program does, index alarm_time made: %.2f s\n\n",
                Millis(a, Clock::now()) / 1000.0);

    std::printf("page read (newest %d with the count), 20 reads:\n", kAlarmListRows);
    std::vector<double> times;
    std::vector<AlarmRecord> latest;
    int64_t total = 0;
    for (int i = 0; i < 20; ++i) {
        latest.clear();
        a = Clock::now();
        const bool ok = records.ReadLatestAlarms(kAlarmListRows, latest, total);
        times.push_back(Millis(a, Clock::now()));
        if (!ok || total != rows ||
            latest.size() != static_cast<std::size_t>(std::min<int64_t>(rows, kAlarmListRows))) {
            std::fprintf(stderr, "read failed: %lld rows, %zu read\n", static_cast<long long>(total),
                         latest.size());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("  median %.3f ms, max %.3f ms (count %lld)\n", times[times.size() / 2], times.back(),
                static_cast<long long>(total));

    // What of that the count costs: the same count alone, on a connection of its own.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM alarm", -1, &count, nullptr);
    times.clear();
    for (int i = 0; i < 20; ++i) {
        a = Clock::now();
        sqlite3_step(count);
        sqlite3_reset(count);
        times.push_back(Millis(a, Clock::now()));
    }
    sqlite3_finalize(count);
    sqlite3_close(raw);
    std::sort(times.begin(), times.end());
    std::printf("  of which the count alone (SELECT count(*)): median %.3f ms, max %.3f ms\n\n",
                times[times.size() / 2], times.back());

    std::printf("export of every row as the page's \"导出\" does (ExportAlarms):\n");
    const fs::path out = work / "报警记录.txt";
    const long idle = StatusKiB("VmRSS:");
    const bool reset = ResetPeak();
    a = Clock::now();
    const AlarmExport result = ExportAlarms(records, out.string());
    const double ms = Millis(a, Clock::now());
    const long peak = StatusKiB("VmHWM:");
    const bool ok = result.rows == rows && result.file.ok && result.readError.empty();
    std::printf("  %lld rows in %.2f s (%.0f rows/s), file %.1f MiB%s\n", static_cast<long long>(result.rows),
                ms / 1000.0, static_cast<double>(result.rows) / (ms / 1000.0),
                static_cast<double>(fs::exists(out) ? fs::file_size(out) : 0) / (1024.0 * 1024.0),
                ok ? "" : "  (FAILED)");
    std::printf("  resident before %.1f MiB, peak during %.1f MiB: growth %.1f MiB%s\n", MiB(idle), MiB(peak),
                MiB(peak - idle), reset ? "" : " (peak not reset: it includes the load)");
    records.Close();
    fs::remove_all(work);
    return ok ? 0 : 1;
}
