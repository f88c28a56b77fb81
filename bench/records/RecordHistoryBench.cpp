// Figures of the history reads, on files of 1, 7 and 30 days recorded at 0.3 s (the benchmark
// makes them: a bulk load without the summary trigger, then the summaries built as a file from
// another tool gets them, timed):
//  - the first drawing of a week (or of the whole file when shorter): a new connection, the file's
//    head and the envelope of the six X velocities over 1,000 pixel columns;
//  - zooms from the week down to a minute around a one-sample spike, and pans at each zoom;
//  - peak memory added by the reads, bytes per row of `data` and of the summaries;
//  - clearing the largest file.
// Usage: record_history_bench [work-dir [days ...]]   (default: the current directory, 1 7 30)
#include "Database.h"
#include "RecordBench.h"
#include "RecordClear.h"
#include "RecordHistory.h"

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

constexpr int64_t kEnd = 1765670400; // the newest row's second
constexpr int kColumns = 1000;
constexpr int kWeek = 7 * 86400;

// Time of the one-sample spike on sensor 1's X velocity: half a day before the end.
double SpikeTime() {
    return static_cast<double>(kEnd - 43200) + 0.3;
}

// A file of `days` days at 0.3 s: slow daily swings with noise, sensor 6 silent two hours a day,
// half an hour without rows in the middle, one spike.
bool MakeFile(const fs::path& path, int days) {
    fs::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !Exec(db, DeliveredSchema()) ||
        !Exec(db, "DROP TRIGGER data_summary_insert; PRAGMA synchronous = OFF; BEGIN")) {
        sqlite3_close(db);
        return false;
    }
    std::string sql = "INSERT INTO data VALUES (?";
    for (int i = 1; i < kRecordColumns; ++i) {
        sql += ", ?";
    }
    sql += ")";
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    const int64_t rows = static_cast<int64_t>(days) * 86400 * 10 / 3;
    const int64_t startMs = (kEnd + 1) * 1000 - rows * 300;
    const int64_t gapFrom = startMs / 1000 + days * 43200;
    const auto spikeMs = static_cast<int64_t>(std::llround(SpikeTime() * 1000));
    uint32_t noise = 12345;
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t ms = startMs + i * 300;
        const int64_t t = ms / 1000;
        if (t >= gapFrom && t < gapFrom + 1800) {
            continue;
        }
        sqlite3_bind_int64(s, 1, t);
        sqlite3_bind_int(s, 2, static_cast<int>(ms % 1000));
        const double day = std::sin(static_cast<double>(t % 86400) * 2 * M_PI / 86400);
        for (int col = 2; col < kRecordColumns; ++col) {
            const RecordColumn& c = RecordColumns()[static_cast<std::size_t>(col)];
            if (c.sensor == 6 && t % 86400 < 7200) {
                sqlite3_bind_null(s, col + 1);
                continue;
            }
            noise = noise * 1664525u + 1013904223u;
            double v = 2 + c.sensor * 0.3 + 0.5 * day + static_cast<double>(noise >> 24) / 2560.0;
            if (c.channel == 0) {
                v = 40 + 5 * day;
            }
            if (col == 4 && ms >= spikeMs && ms < spikeMs + 300) {
                v = 50;
            }
            sqlite3_bind_double(s, col + 1, std::round(v * 100) / 100);
        }
        sqlite3_step(s);
        sqlite3_reset(s);
        if (i % 200000 == 199999) {
            Exec(db, "COMMIT; BEGIN");
        }
    }
    sqlite3_finalize(s);
    // The trigger back and the count made again, as the program does for a file from another tool.
    const bool ok = Exec(db, "COMMIT") && Exec(db, ReadText(KORVANE_RECORD_SUPPORT));
    sqlite3_close(db);
    return ok;
}

// Resident memory now, in KiB.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int64_t Bytes(const fs::path& path, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    int64_t bytes = -1;
    const std::string sql = std::string("SELECT sum(pgsize) FROM dbstat WHERE name = '") + table + "'";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        bytes = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return bytes;
}

EnvelopeRequest Request(double from, double to) {
    EnvelopeRequest r;
    r.from = from;
    r.to = to;
    r.columns = kColumns;
    for (int n = 0; n < kRecordSensors; ++n) {
        r.series.push_back(2 + kTrendChannels * n + 2); // Xvel n
    }
    return r;
}

bool SeesSpike(const Envelope& e) {
    return std::any_of(e.points[0].begin(), e.points[0].end(),
                       [](const EnvelopePoint& p) { return p.has && p.hi >= 50; });
}

struct Figures {
    double median = 0;
    double max = 0;
};

Figures Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

void Measure(const fs::path& path, int days) {
    const auto build0 = Clock::now();
    const SummaryRepair repair = RepairSummaries(path.string(), nullptr);
    const double buildS = Millis(build0, Clock::now()) / 1000;
    HistoryHead head;
    {
        HistoryReader reader;
        reader.Open(path.string());
        reader.Head(head);
    }
    const double rows = static_cast<double>(head.count);
    const int64_t file = static_cast<int64_t>(fs::file_size(path));
    const int64_t data = Bytes(path, "data") + Bytes(path, "data_time");
    const int64_t summary = Bytes(path, "data_summary");
    std::printf(
        "%2d days: %9.0f rows, file %6.0f MiB (%.0f bytes/row: data and its index %.0f, summaries %.1f)\n",
        days, rows, static_cast<double>(file) / 1048576, static_cast<double>(file) / rows,
        static_cast<double>(data) / rows, static_cast<double>(summary) / rows);
    std::printf("         summaries built from the rows in %.1f s (%lld hours)%s\n", buildS,
                static_cast<long long>(repair.hoursRebuilt), repair.ok ? "" : repair.reason.c_str());

    const long rss0 = ResidentKiB();
    long rssMax = rss0;
    const double to = head.last + 0.001;
    const double from = std::max(head.first, to - kWeek);
    std::vector<double> first;
    Envelope week;
    for (int round = 0; round < 5; ++round) {
        const auto a = Clock::now();
        HistoryReader reader;
        reader.Open(path.string());
        HistoryHead h;
        reader.Head(h);
        week = reader.ReadEnvelope(Request(from, to));
        first.push_back(Millis(a, Clock::now()));
    }
    const Figures f = Of(first);
    std::printf(
        "         first drawing of %s: median %.1f ms, max %.1f ms (%lld summary rows of %d s, spike %s)\n",
        to - from >= kWeek ? "the last week" : "the whole file", f.median, f.max,
        static_cast<long long>(week.rowsRead), week.span, SeesSpike(week) ? "shown" : "LOST");

    // Zoom towards the spike, panning half a width either way at each step.
    HistoryReader reader;
    reader.Open(path.string());
    std::vector<double> zoom;
    std::vector<double> pan;
    bool spikeEverywhere = true;
    int64_t mostRows = 0;
    for (const double width : {86400.0, 21600.0, 3600.0, 600.0, 60.0}) {
        const double f0 = SpikeTime() - width / 3;
        auto a = Clock::now();
        Envelope e = reader.ReadEnvelope(Request(f0, f0 + width));
        zoom.push_back(Millis(a, Clock::now()));
        spikeEverywhere = spikeEverywhere && SeesSpike(e);
        mostRows = std::max(mostRows, e.rowsRead);
        for (const double shift : {-0.5, -1.0, 0.5, 1.0}) {
            a = Clock::now();
            e = reader.ReadEnvelope(Request(f0 + shift * width, f0 + shift * width + width));
            pan.push_back(Millis(a, Clock::now()));
            rssMax = std::max(rssMax, ResidentKiB());
            mostRows = std::max(mostRows, e.rowsRead);
        }
    }
    const Figures z = Of(zoom);
    const Figures p = Of(pan);
    std::printf(
        "         zoom (1 day .. 1 min): median %.1f ms, max %.1f ms; pan: median %.1f ms, max %.1f ms; "
        "at most %lld rows read; spike %s at every zoom\n",
        z.median, z.max, p.median, p.max, static_cast<long long>(mostRows),
        spikeEverywhere ? "shown" : "NOT shown");
    std::printf("         memory added by the reads (resident, most seen): %.1f MiB\n",
                static_cast<double>(rssMax - rss0) / 1024);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    std::vector<int> days;
    for (int i = 2; i < argc; ++i) {
        days.push_back(std::atoi(argv[i]));
    }
    if (days.empty()) {
        days = {1, 7, 30};
    }
    std::printf("record history bench in %s, rows every 0.3 s, %d pixel columns\n", work.c_str(), kColumns);
    for (const int d : days) {
        const fs::path path = work / ("history-" + std::to_string(d) + "d.mdb");
        const auto a = Clock::now();
        if (!MakeFile(path, d)) {
            return 1;
        }
        std::printf("%2d days: bulk load %.0f s\n", d, Millis(a, Clock::now()) / 1000);
        Measure(path, d);
        if (d == days.back()) {
            RecordDatabase db;
            db.Connect(path.string());
            const auto c = Clock::now();
            const DatabaseResult cleared = db.DeleteAllRows();
            std::printf("clear of the %d-day file: %.0f ms%s\n", d, Millis(c, Clock::now()),
                        cleared ? "" : cleared.reason.c_str());
            const auto p = Clock::now();
            const DatabaseResult purged = PurgeClearedTables(path.string(), nullptr);
            std::printf(
                "emptying what the clear put aside, in batches of 20,000 rows: %.1f s%s; file afterwards "
                "%.0f MiB (its pages kept for the rows that follow)\n",
                Millis(p, Clock::now()) / 1000, purged ? "" : purged.reason.c_str(),
                static_cast<double>(fs::file_size(path)) / 1048576);
        }
        fs::remove(path);
    }
    return 0;
}
