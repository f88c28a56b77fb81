// Figures of the record database:
//  - the recording page's read (count, first and last time, current block) at 1,000 and at
//    1,000,000 rows, and their ratio; beside it, one walk over every row as a full re-read does;
//  - appends per second as the program makes them (rollback journal, synchronous=FULL), into an
//    empty table and into one of 1,000,000 rows; beside them the same statement in the other
//    journal modes the file could use, and catching up 600 waiting rows in one transaction;
//  - clearing the big table;
//  - one sensor's series exported to a text file from 1,000 and 1,000,000 rows: rows per second
//    and peak memory of the exporting process, beside the sqlite3 shell writing the same columns
//    as CSV from the same file.
// Usage: record_database_bench [work-dir [rows]]   (default: the current directory, 1000000)
// The work directory should be on the disk the program runs from: appends wait for fsync.
#include "Database.h"
#include "DesktopExport.h"
#include "RecordBench.h"
#include "RecordList.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace recordbench;

constexpr int32_t kT0 = 1700000000;
constexpr int kSensor = 3;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

std::array<TrendSample, kRecordSensors> Samples(int64_t i) {
    std::array<TrendSample, kRecordSensors> s;
    for (int n = 0; n < kRecordSensors; ++n) {
        for (int c = 0; c < kTrendChannels; ++c) {
            s[n].SetValue(c, static_cast<float>((i * 7 + n * 13 + c * 3) % 1000) / 10.0f);
        }
    }
    return s;
}

// INSERT of all 62 columns in table order, on a raw connection.
sqlite3_stmt* PrepareInsertAll(sqlite3* db) {
    std::string sql = "INSERT INTO data VALUES (?";
    for (int i = 1; i < kRecordColumns; ++i) {
        sql += ", ?";
    }
    sql += ")";
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    return s;
}

// A database made from the delivered schema and filled with `rows` rows in one transaction
// (a bulk load outside the program's own path, which commits row by row).
bool MakeDatabase(const fs::path& path, int64_t rows) {
    fs::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !Exec(db, DeliveredSchema()) ||
        !Exec(db, "PRAGMA synchronous = OFF; BEGIN")) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* s = PrepareInsertAll(db);
    for (int64_t i = 0; i < rows; ++i) {
        const auto samples = Samples(i);
        sqlite3_bind_int64(s, 1, kT0 + i);
        sqlite3_bind_int(s, 2, static_cast<int>(i % 1000));
        for (int col = 2; col < kRecordColumns; ++col) {
            const RecordColumn& c = RecordColumns()[col];
            sqlite3_bind_double(s, col + 1, samples[c.sensor - 1].Value(c.channel));
        }
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    const bool ok = Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// Median time of one page read, in microseconds.
double PageReadMicros(const fs::path& db, int rounds) {
    RecordDatabase records;
    records.Connect(db.string());
    RecordPage page;
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto a = Clock::now();
        records.ReadRecordPage(page);
        times.push_back(Seconds(a, Clock::now()) * 1e6);
    }
    records.Close();
    return Median(times);
}

// What a full re-read of the table costs: every row stepped through in time order.
double FullWalkSeconds(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM data ORDER BY Time", -1, &s, nullptr);
    const auto a = Clock::now();
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    const double t = Seconds(a, Clock::now());
    sqlite3_finalize(s);
    sqlite3_close(db);
    return t;
}

double AppendsPerSecond(const fs::path& db, double seconds) {
    RecordDatabase records;
    records.Connect(db.string());
    int64_t n = 0;
    const auto a = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        records.AppendRow(static_cast<int32_t>(kT0 + 10000000 + n), 0, Samples(n));
        ++n;
        elapsed = Seconds(a, Clock::now());
    }
    records.Close();
    return static_cast<double>(n) / elapsed;
}

// The append statement alone on a raw connection in one journal mode, committed and synced row
// by row; "wal+checkpoint" copies every commit into the database file at once, the other way to
// keep the file complete.
double RawAppendsPerSecond(const fs::path& path, const std::string& mode, double seconds) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const bool checkpoint = mode == "wal+checkpoint";
    Exec(db, "PRAGMA synchronous = FULL; PRAGMA journal_mode = " + (checkpoint ? std::string("WAL") : mode));
    sqlite3_stmt* s = PrepareInsertAll(db);
    int64_t n = 0;
    const auto a = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        sqlite3_bind_int64(s, 1, kT0 + 20000000 + n);
        for (int col = 1; col < kRecordColumns; ++col) {
            sqlite3_bind_double(s, col + 1, static_cast<double>(n % 1000) / 10.0);
        }
        sqlite3_step(s);
        sqlite3_reset(s);
        if (checkpoint) {
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        ++n;
        elapsed = Seconds(a, Clock::now());
    }
    sqlite3_finalize(s);
    Exec(db, "PRAGMA journal_mode = DELETE");
    sqlite3_close(db);
    return static_cast<double>(n) / elapsed;
}

// Rows that waited for the database, written as the recording page catches up: 600 a time.
double CatchUpRowsPerSecond(const fs::path& db, int batches) {
    RecordDatabase records;
    records.Connect(db.string());
    std::deque<RecordRow> rows(Recorder::kRowsPerWrite);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].Time = static_cast<int32_t>(kT0 + 30000000 + static_cast<int64_t>(i));
        rows[i].sensors = Samples(static_cast<int64_t>(i));
    }
    const auto a = Clock::now();
    for (int b = 0; b < batches; ++b) {
        records.AppendRows(rows, rows.size());
    }
    const double t = Seconds(a, Clock::now());
    records.Close();
    return static_cast<double>(rows.size()) * batches / t;
}

struct RunFigures {
    double seconds = 0;
    long maxRssKiB = 0;
    bool ok = false;
};

// Peak memory of a child is only its own when its parent is small: a child starts with its
// parent's resident pages counted. So every measured program runs under a fresh copy of this
// bench in --measure mode, which forks it, sends its stdout to a file and reports wall time and
// peak resident memory ("seconds KiB exit-status"). Running `true` the same way shows the floor.
int MeasureChild(char** argv) {
    const auto a = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(argv[0], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf("%f %ld %d\n", Seconds(a, Clock::now()), usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

RunFigures Run(const std::string& self, std::vector<std::string> args, const fs::path& out) {
    const fs::path report = out.string() + ".measure";
    args.insert(args.begin(), {self, "--measure", out.string()});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    RunFigures f;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, nullptr, 0);
        std::ifstream in(report);
        int status = -1;
        in >> f.seconds >> f.maxRssKiB >> status;
        f.ok = status == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    fs::remove(report);
    return f;
}

std::string SeriesColumns() {
    std::string cols = "Time, msTime";
    for (int i = 0; i < kTrendChannels; ++i) {
        cols += ", " + RecordColumns()[2 + kTrendChannels * (kSensor - 1) + i].name;
    }
    return cols;
}

void PrintExport(const char* who, int64_t rows, const RunFigures& f, const fs::path& file) {
    const double mib = static_cast<double>(fs::exists(file) ? fs::file_size(file) : 0) / (1024.0 * 1024.0);
    std::printf("  %-28s %9lld rows  %7.2f s  %10.0f rows/s  %7.1f MiB/s  peak RSS %6.1f MiB%s\n", who,
                static_cast<long long>(rows), f.seconds, static_cast<double>(rows) / f.seconds,
                mib / f.seconds, static_cast<double>(f.maxRssKiB) / 1024.0, f.ok ? "" : "  (FAILED)");
}

// Child mode: export one sensor's series, as the recording page does, and nothing else.
int ExportChild(const char* db, const char* out) {
    SetDesktopOpener([](const std::string&) {});
    RecordDatabase records;
    if (!records.Connect(db)) {
        return 2;
    }
    const SeriesExport r = records.ExportSensorSeries(kSensor, out);
    records.Close();
    return r.rows > 0 && r.file.ok ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--export") {
        return ExportChild(argv[2], argv[3]);
    }
    if (argc > 3 && std::string(argv[1]) == "--measure") {
        return MeasureChild(argv + 2);
    }
    const fs::path work = fs::weakly_canonical(fs::absolute(argc > 1 ? argv[1] : ".")) /
                          ("record-bench-" + std::to_string(getpid()));
    const int64_t bigRows = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const int64_t smallRows = 1000;
    fs::create_directories(work);
    const fs::path small = work / "small.mdb";
    const fs::path big = work / "big.mdb";
    const fs::path empty = work / "empty.mdb";
    std::printf("record database bench in %s\n", work.c_str());
    auto a = Clock::now();
    if (!MakeDatabase(small, smallRows) || !MakeDatabase(big, bigRows) || !MakeDatabase(empty, 0)) {
        return 1;
    }
    std::printf("bulk load of %lld rows: %.1f s, file %.0f MiB\n\n", static_cast<long long>(bigRows),
                Seconds(a, Clock::now()), static_cast<double>(fs::file_size(big)) / (1024.0 * 1024.0));

    std::printf("page read (count, first and last time, current block of 22), median of 2000:\n");
    PageReadMicros(big, 200); // warm the page cache for both files alike
    PageReadMicros(small, 200);
    const double smallRead = PageReadMicros(small, 2000);
    const double bigRead = PageReadMicros(big, 2000);
    std::printf("  %9lld rows (%2lld in block): %8.1f us\n", static_cast<long long>(smallRows),
                static_cast<long long>(smallRows % kRecordBlockRows), smallRead);
    std::printf("  %9lld rows (%2lld in block): %8.1f us\n", static_cast<long long>(bigRows),
                static_cast<long long>(bigRows % kRecordBlockRows), bigRead);
    std::printf("  ratio: %.2f (must stay under 2)\n", bigRead / smallRead);
    std::printf("  for comparison, one walk over all %lld rows in time order: %.2f s\n\n",
                static_cast<long long>(bigRows), FullWalkSeconds(big));

    std::printf(
        "appends as recorded (rollback journal, synchronous=FULL, each committed and synced), 3 s each:\n");
    const double emptyRate = AppendsPerSecond(empty, 3.0);
    const double bigRate = AppendsPerSecond(big, 3.0);
    std::printf("  into an empty table:   %8.0f rows/s, headroom %5.0fx over 3.3 rows/s (needed: 100x)\n",
                emptyRate, emptyRate / 3.3);
    std::printf("  into %lld rows: %8.0f rows/s, headroom %5.0fx\n", static_cast<long long>(bigRows), bigRate,
                bigRate / 3.3);
    std::printf("  catching up waiting rows, %zu per transaction: %8.0f rows/s\n", Recorder::kRowsPerWrite,
                CatchUpRowsPerSecond(empty, 5));
    std::printf(
        "the same statement in other journal modes, 3 s each (WAL alone keeps recent rows out of the\n"
        "database file until a checkpoint; the others leave the file alone complete):\n");
    for (const char* mode : {"DELETE", "TRUNCATE", "PERSIST", "wal+checkpoint", "WAL"}) {
        std::printf("  %-15s %8.0f rows/s\n", mode, RawAppendsPerSecond(empty, mode, 3.0));
    }
    std::printf("\n");

    std::printf("export of sensor %d's series (cold process each run, file in the work directory):\n",
                kSensor);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string query = "SELECT " + SeriesColumns() + " FROM data ORDER BY Time, rowid";
    const RunFigures floor = Run(self, {"true"}, work / "null");
    std::printf("  (floor: `true` run the same way peaks at %.1f MiB)\n",
                static_cast<double>(floor.maxRssKiB) / 1024.0);
    for (const auto& [db, rows] : {std::pair{small, smallRows}, std::pair{big, bigRows}}) {
        FullWalkSeconds(db); // the same warm page cache for both
        const fs::path txt = work / "series.txt";
        const fs::path csv = work / "series.csv";
        PrintExport("korvane export (.txt)", rows,
                    Run(self, {self, "--export", db.string(), txt.string()}, work / "null"), txt);
        PrintExport("sqlite3 -csv (same columns)", rows,
                    Run(self, {"sqlite3", "-csv", db.string(), query}, csv), csv);
        fs::remove(txt);
        fs::remove(csv);
    }

    RecordDatabase records;
    records.Connect(big.string());
    const auto c = Clock::now();
    const bool cleared = records.DeleteAllRows().ok;
    std::printf("\nclear of %lld rows: %.2f s%s\n", static_cast<long long>(bigRows), Seconds(c, Clock::now()),
                cleared ? "" : " (FAILED)");
    records.Close();
    fs::remove_all(work);
    return 0;
}
