/*
 * Builds a record database that holds a publishing backlog for the benchmarks. MakeBacklogFile
 * first removes any file at the path and runs the schema and support scripts. It then drops the
 * summary insert trigger and loads synthetic rows through LoadRows in one transaction without
 * sync, after which it runs the support script again. Next it connects through RecordDatabase,
 * appends alarms spread evenly over the rows' time, and reads the publish backlog. The backlog
 * counts, the file size and the elapsed time go into the returned BacklogFile, and the first
 * failing step skips all later ones and leaves its message in error.
 */
#include "BacklogFile.h"

#include "Database.h"
#include "PublishOutbox.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, not an error.
std::string ReadText(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Only the first 60 characters of the SQL go into the message, so a whole schema script
        // does not fill it.
        error = sql.substr(0, 60) + ": " + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// Rows of a slowly swinging machine with noise, values kept to the table's precision.
bool LoadRows(sqlite3* db, const BacklogPlan& plan, int64_t startMs, std::string& error) {
    // There is one placeholder per record column: the first binds whole seconds, the second the
    // milliseconds, and the rest the sensor values.
    std::string sql = "INSERT INTO data VALUES (?";
    for (int i = 1; i < kRecordColumns; ++i) {
        sql += ", ?";
    }
    sql += ")";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    // The seed is fixed, so every file made from the same plan holds the same noise.
    uint32_t noise = 12345;
    bool ok = true;
    for (int64_t i = 0; ok && i < plan.rows; ++i) {
        const int64_t ms = startMs + i * plan.intervalMs;
        sqlite3_bind_int64(s, 1, ms / 1000);
        sqlite3_bind_int(s, 2, static_cast<int>(ms % 1000));
        // The time of day is mapped onto one sine period of 86400 s; at 21600 s into a day, for
        // example, day = sin(π/2) = 1.
        const double day = std::sin(static_cast<double>(ms / 1000 % 86400) * 2 * M_PI / 86400);
        for (int col = 2; col < kRecordColumns; ++col) {
            const RecordColumn& c = RecordColumns()[static_cast<std::size_t>(col)];
            // The silent sensor's columns are NULL in rows 9, 19, 29 and so on, one row in ten.
            if (c.sensor == plan.silentSensor && i % 10 == 9) {
                sqlite3_bind_null(s, col + 1);
                continue;
            }
            // Only the top 8 bits (0..255) of the linear congruential state are used below, so the
            // noise adds between 0 and 255/2560 ≈ 0.1.
            noise = noise * 1664525u + 1013904223u;
            // Channel 0 swings between 35 and 45. The other channels sit near 2 + 0.3 per sensor
            // number; sensor 2 at day 0 with a top byte of 128 gives 2 + 0.6 + 0.05 = 2.65.
            double v =
                c.channel == 0 ? 40 + 5 * day : 2 + c.sensor * 0.3 + 0.5 * day + (noise >> 24) / 2560.0;
            const double scale = c.decimals == 1 ? 10 : 100;
            sqlite3_bind_double(s, col + 1, std::round(v * scale) / scale);
        }
        // The statement is reset after each step so it can be reused, and a failed step ends the
        // loop; its message is read before the statement is finalized.
        ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    }
    if (!ok) {
        error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    return ok;
}

} // namespace

BacklogFile MakeBacklogFile(const std::string& path, const BacklogPlan& plan) {
    const auto began = std::chrono::steady_clock::now();
    BacklogFile out;
    std::error_code ec;
    fs::remove(path, ec);
    // A plan end of 0 means the current wall-clock time in ms since 1970.
    const int64_t endMs = plan.endMs ? plan.endMs
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
    // With 288000 rows at 300 ms, start = end − 287999 × 300 ms, which is just under 24 h back.
    const int64_t startMs = endMs - (plan.rows - 1) * plan.intervalMs;

    // The rows without the summary trigger (a bulk load), which the support script then puts back
    // with the row count.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              Exec(db, ReadText(KORVANE_RECORD_SCHEMA) + ReadText(KORVANE_RECORD_SUPPORT), out.error) &&
              Exec(db, "DROP TRIGGER data_summary_insert; PRAGMA synchronous = OFF; BEGIN", out.error) &&
              LoadRows(db, plan, startMs, out.error) && Exec(db, "COMMIT", out.error) &&
              Exec(db, ReadText(KORVANE_RECORD_SUPPORT), out.error);
    // A failure that left no message falls back to the connection's own error, or to the path when
    // open gave no handle.
    if (!ok && out.error.empty()) {
        out.error = db ? sqlite3_errmsg(db) : "cannot open " + path;
    }
    sqlite3_close(db);

    // Connected as the program connects; the alarms spread evenly over the rows' time.
    RecordDatabase records;
    if (ok && !records.Connect(path)) {
        ok = false;
        out.error = records.Problem();
    }
    std::deque<AlarmRecord> alarms;
    for (int64_t i = 0; ok && i < plan.alarms; ++i) {
        // Alarm i lies at start + span × i / alarms, so alarm 250 of 500 sits at the midpoint and
        // the last one lies short of endMs. Zones run 1..4, sensors 1..kRecordSensors, axes 0..2
        // and values 1.5..4.5, all in turn.
        const int64_t ms = startMs + (endMs - startMs) * i / plan.alarms;
        const auto zone = static_cast<VibrationZone>(1 + i % 4);
        alarms.push_back({static_cast<int32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000),
                          static_cast<int>(1 + i % kRecordSensors), static_cast<int>(i % 3), zone,
                          1.5f + static_cast<float>(i % 4)});
    }
    if (ok && !alarms.empty()) {
        // The reason is copied even on success, when it replaces whatever error held before.
        const DatabaseResult written = records.AppendAlarms(alarms, alarms.size());
        ok = written.ok;
        out.error = written.reason;
    }
    PublishBacklog backlog;
    if (ok && !records.ReadPublishBacklog(backlog, &out.error)) {
        ok = false;
    }
    records.Close();
    out.ok = ok;
    out.rows = backlog.rows;
    out.alarms = backlog.alarms;
    // The error code keeps file_size from throwing, and the size is taken only when every step
    // succeeded.
    out.bytes = ok ? static_cast<int64_t>(fs::file_size(path, ec)) : 0;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return out;
}
