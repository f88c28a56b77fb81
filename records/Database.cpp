#include "Database.h"

#include "SensorDataFile.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Error text prefixes, one per procedure; the connection has none.
constexpr const char* kAppendPrefix = "Data  : 记录数据出错-> ";
constexpr const char* kReadPrefix = "data: 获取数据出错-> ";
constexpr const char* kQueryPrefix = "data  : 查询数据出错-> ";
constexpr const char* kDeletePrefix = "data  : 删除数据出错-> ";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The process-wide connection with the statements every call reuses.
struct Connection {
    sqlite3* db = nullptr;
    std::string path;
    Statement append;
    Statement head;  // count, first and last time
    Statement block; // the last rows in time order, oldest first
};
Connection g_connection;

DatabaseErrorLog& ErrorLog() {
    static DatabaseErrorLog log;
    return log;
}

void WriteErrorText(const std::string& prefix, int code, const std::string& description) {
    char number[16];
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(code));
    std::string text = prefix;
    text += "错误编号:";
    text += number;
    text += "\n错误信息:";
    text += sqlite3_errstr(code);
    text += "\n错误源:SQLite ";
    text += g_connection.path.empty() ? std::string("(not connected)") : g_connection.path;
    text += "\n错误描述:";
    text += description;
    if (ErrorLog()) {
        ErrorLog()(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// The error the connection holds after a failed call.
void LogError(const std::string& prefix, int code) {
    WriteErrorText(prefix, code, g_connection.db ? sqlite3_errmsg(g_connection.db) : sqlite3_errstr(code));
}

// Every procedure first checks that there is a connection to a file still in its place: after
// the file is deleted or replaced, writes would go to a file nobody can ever open again.
bool Usable(const char* prefix) {
    if (!g_connection.db) {
        WriteErrorText(prefix, SQLITE_MISUSE, "DataRecord.mdb is not connected");
        return false;
    }
    int moved = 0;
    if (sqlite3_file_control(g_connection.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) {
        WriteErrorText(prefix, SQLITE_READONLY_DBMOVED,
                       "the database file was deleted or moved while connected");
        return false;
    }
    return true;
}

// Ends a failed read or write: resets the statement and undoes an open transaction.
void Abandon(sqlite3_stmt* s) {
    if (s) {
        sqlite3_reset(s);
    }
    if (g_connection.db && !sqlite3_get_autocommit(g_connection.db)) {
        sqlite3_exec(g_connection.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

int Prepare(const std::string& sql, Statement& out) {
    sqlite3_stmt* s = nullptr;
    const int rc =
        sqlite3_prepare_v3(g_connection.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    out.reset(s);
    return rc;
}

// The value the text format "%1.<decimals>f" would send: the precision the table keeps.
double RoundAsText(float v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%1.*f", decimals, static_cast<double>(v));
    return std::strtod(text, nullptr);
}

std::string ValueColumnList() {
    std::string list;
    for (const RecordColumn& c : RecordColumns()) {
        list += list.empty() ? "" : ", ";
        list += c.name;
    }
    return list;
}

void ReadRow(sqlite3_stmt* s, RecordRow& row) {
    row.Time = sqlite3_column_int(s, 0);
    row.msTime = static_cast<uint16_t>(sqlite3_column_int(s, 1));
    for (TrendSample& sample : row.sensors) {
        sample.Time = row.Time;
        sample.msTime = row.msTime;
    }
    for (int i = 2; i < kRecordColumns; ++i) {
        const RecordColumn& c = RecordColumns()[i];
        row.sensors[c.sensor - 1].SetValue(c.channel, static_cast<float>(sqlite3_column_double(s, i)));
    }
}

} // namespace

const std::array<RecordColumn, kRecordColumns>& RecordColumns() {
    static const std::array<RecordColumn, kRecordColumns> columns = [] {
        struct Stem {
            const char* name;
            int channel;
            int decimals;
        };
        // Per sensor: temperature, then acceleration, velocity and displacement of X, Y and Z.
        const Stem stems[kTrendChannels] = {{"Temp", 0, 1}, {"Xacc", 1, 2}, {"Xvel", 4, 2},  {"Xdisp", 7, 1},
                                            {"Yacc", 2, 2}, {"Yvel", 5, 2}, {"Ydisp", 8, 1}, {"Zacc", 3, 2},
                                            {"Zvel", 6, 2}, {"Zdisp", 9, 1}};
        std::array<RecordColumn, kRecordColumns> all;
        all[0].name = "Time";
        all[1].name = "msTime";
        for (int n = 1; n <= kRecordSensors; ++n) {
            for (int j = 0; j < kTrendChannels; ++j) {
                RecordColumn& c = all[2 + kTrendChannels * (n - 1) + j];
                c.name = stems[j].name + std::to_string(n);
                c.sensor = n;
                c.channel = stems[j].channel;
                c.decimals = stems[j].decimals;
            }
        }
        return all;
    }();
    return columns;
}

void SetDatabaseErrorLog(DatabaseErrorLog log) {
    ErrorLog() = std::move(log);
}

bool ConnectDatabase(const std::string& path, int busyTimeoutMs) {
    CloseDatabase();
    g_connection.path = path;
    // Read-write without create: the file is delivered with the program, never made here.
    int rc = sqlite3_open_v2(path.c_str(), &g_connection.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(g_connection.db, 1);
        sqlite3_busy_timeout(g_connection.db, busyTimeoutMs);
        // Preparing the statements checks the file: a non-database, a missing table `data`,
        // a missing column or a missing row count table fails here.
        const std::string columns = ValueColumnList();
        std::string placeholders;
        for (int i = 0; i < kRecordColumns; ++i) {
            placeholders += i ? ", ?" : "?";
        }
        rc = Prepare("INSERT INTO data (" + columns + ") VALUES (" + placeholders + ")", g_connection.append);
        if (rc == SQLITE_OK) {
            rc = Prepare("SELECT (SELECT n FROM data_count), (SELECT min(Time) FROM data), "
                         "(SELECT max(Time) FROM data)",
                         g_connection.head);
        }
        if (rc == SQLITE_OK) {
            // A seek from the end of the time index; equal times keep insertion order by rowid.
            rc = Prepare("SELECT " + columns + " FROM (SELECT rowid AS id, " + columns +
                             " FROM data ORDER BY Time DESC, rowid DESC LIMIT ?1) ORDER BY Time, id",
                         g_connection.block);
        }
        if (rc == SQLITE_OK) {
            // Every committed row survives a crash or power loss, and the file stays sound. The
            // delivered file is in WAL mode already; one that cannot be switched (read-only, locked)
            // still records durably with its rollback journal, so that is only logged.
            sqlite3_exec(g_connection.db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
            if (const int wal =
                    sqlite3_exec(g_connection.db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
                wal != SQLITE_OK) {
                LogError("", wal);
            }
        }
    }
    if (rc != SQLITE_OK) {
        LogError("", rc);
        CloseDatabase();
        return false;
    }
    return true;
}

void CloseDatabase() {
    g_connection.append.reset();
    g_connection.head.reset();
    g_connection.block.reset();
    if (g_connection.db) {
        sqlite3_close(g_connection.db);
        g_connection.db = nullptr;
    }
    g_connection.path.clear();
}

bool DatabaseConnected() {
    return g_connection.db != nullptr;
}

bool AppendRow(int32_t t, uint16_t ms, const std::array<TrendSample, kRecordSensors>& samples) {
    if (!Usable(kAppendPrefix)) {
        return false;
    }
    sqlite3_stmt* s = g_connection.append.get();
    sqlite3_bind_int64(s, 1, t);
    sqlite3_bind_int(s, 2, ms);
    for (int i = 2; i < kRecordColumns; ++i) {
        const RecordColumn& c = RecordColumns()[i];
        sqlite3_bind_double(s, i + 1, RoundAsText(samples[c.sensor - 1].Value(c.channel), c.decimals));
    }
    // One statement is one transaction: the row and its count commit together.
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) {
        LogError(kAppendPrefix, rc);
        Abandon(s);
        return false;
    }
    sqlite3_reset(s);
    return true;
}

bool ReadRecordPage(RecordPage& page) {
    page = RecordPage{};
    if (!Usable(kReadPrefix)) {
        return false;
    }
    // Count, times and block from one snapshot, so that they agree with each other.
    int rc = sqlite3_exec(g_connection.db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = g_connection.head.get();
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
    }
    if (rc != SQLITE_ROW) {
        LogError(kReadPrefix, rc);
        Abandon(s);
        return false;
    }
    page.count = sqlite3_column_int64(s, 0);
    if (page.count > 0) {
        page.firstTime = sqlite3_column_int(s, 1);
        page.lastTime = sqlite3_column_int(s, 2);
    }
    sqlite3_reset(s);
    const int64_t inBlock = page.count % kRecordBlockRows;
    page.blockStart = page.count - inBlock;
    s = g_connection.block.get();
    sqlite3_bind_int64(s, 1, inBlock);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ReadRow(s, page.rows.emplace_back());
    }
    if (rc != SQLITE_DONE) {
        LogError(kReadPrefix, rc);
        Abandon(s);
        return false;
    }
    sqlite3_reset(s);
    sqlite3_exec(g_connection.db, "COMMIT", nullptr, nullptr, nullptr);
    return true;
}

int64_t ReadSensorSeries(int sensor, const std::function<bool(const TrendSample&)>& row) {
    if (sensor < 1 || sensor > kRecordSensors || !Usable(kQueryPrefix)) {
        return 0;
    }
    // Sensor k's ten columns in canonical order (Temp k ... Zdisp k).
    std::string sql = "SELECT Time, msTime";
    const int first = 2 + kTrendChannels * (sensor - 1);
    for (int i = first; i < first + kTrendChannels; ++i) {
        sql += ", " + RecordColumns()[i].name;
    }
    sql += " FROM data ORDER BY Time, rowid";
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(g_connection.db, sql.c_str(), -1, &s, nullptr);
    const Statement statement(s);
    int64_t count = 0;
    TrendSample sample;
    // One statement reads one snapshot, row by row: memory does not grow with the series.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        if ((rc = sqlite3_step(s)) != SQLITE_ROW) {
            break;
        }
        sample.Time = sqlite3_column_int(s, 0);
        sample.msTime = static_cast<uint16_t>(sqlite3_column_int(s, 1));
        for (int j = 0; j < kTrendChannels; ++j) {
            sample.SetValue(RecordColumns()[first + j].channel,
                            static_cast<float>(sqlite3_column_double(s, 2 + j)));
        }
        ++count;
        if (!row(sample)) {
            return count;
        }
    }
    if (rc != SQLITE_DONE) {
        LogError(count ? kReadPrefix : kQueryPrefix, rc);
    }
    return count;
}

bool DeleteAllRows() {
    if (!Usable(kDeletePrefix)) {
        return false;
    }
    const int rc = sqlite3_exec(g_connection.db,
                                "BEGIN IMMEDIATE; DELETE FROM data; UPDATE data_count SET n = 0; COMMIT;",
                                nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        LogError(kDeletePrefix, rc);
        Abandon(nullptr);
        return false;
    }
    return true;
}

SeriesExport ExportSensorSeries(int sensor, const std::string& path) {
    SeriesExport result;
    SensorDataFileWriter writer;
    bool opened = false;
    // The file is made at the first row, so an empty series leaves nothing behind.
    result.rows = ReadSensorSeries(sensor, [&](const TrendSample& row) {
        if (!opened) {
            opened = true;
            result.file = writer.Open(path);
        }
        if (result.file) {
            writer.WriteRow(row);
        }
        return result.file.ok;
    });
    if (opened && result.file) {
        result.file = writer.Finish();
        if (result.file) {
            OpenOnDesktop(path);
        }
    }
    return result;
}
