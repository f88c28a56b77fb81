#include "Database.h"
#include "Retention.h"

#include "AlarmTable.h"
#include "RecordClear.h"
#include "RecordStatements.h"
#include "RecordSupportSql.h"
#include "SensorDataFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Error text prefixes, one per procedure; the connection has none.
constexpr const char* kAppendPrefix = "Data  : 记录数据出错-> ";
constexpr const char* kReadPrefix = "data: 获取数据出错-> ";
constexpr const char* kQueryPrefix = "data  : 查询数据出错-> ";
constexpr const char* kDeletePrefix = "data  : 删除数据出错-> ";
constexpr const char* kRetentionPrefix = "data  : 删除过期数据出错-> ";
constexpr const char* kAlarmAppendPrefix = "alarm : 记录报警出错-> ";
constexpr const char* kAlarmReadPrefix = "alarm : 获取报警出错-> ";
constexpr const char* kAlarmDeletePrefix = "alarm : 删除报警出错-> ";

// Newest first; equal times by insertion order.
constexpr const char* kAlarmOrderSql = " ORDER BY Time DESC, msTime DESC, rowid DESC";
constexpr const char* kAckPrefix = "alarm : 确认报警出错-> ";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// What the last Connect was given and why it left the file unconnected or unwritable.
struct LastConnect {
    std::string path;
    int busyTimeoutMs = kDefaultBusyTimeoutMs;
    std::string problem;
};

} // namespace

// The connection with the statements every call reuses.
struct RecordDatabase::Connection {
    sqlite3* db = nullptr;
    std::string path;
    bool writable = false;
    Statement append;
    Statement head;  // count, first and last time
    Statement block; // the last rows in time order, oldest first
    LastConnect last;
    DatabaseErrorLog log;
};

namespace {

using Connection = RecordDatabase::Connection;

void WriteErrorText(Connection& c, const std::string& prefix, int code, const std::string& description) {
    char number[16];
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(code));
    std::string text = prefix;
    text += "错误编号:";
    text += number;
    text += "\n错误信息:";
    text += sqlite3_errstr(code);
    text += "\n错误源:SQLite ";
    text += c.path.empty() ? std::string("(not connected)") : c.path;
    text += "\n错误描述:";
    text += description;
    if (c.log) {
        c.log(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// The error the connection holds after a failed call.
void LogError(Connection& c, const std::string& prefix, int code) {
    WriteErrorText(c, prefix, code, c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(code));
}

// A failure in words for the user, with SQLite's own text after it for whoever looks further.
std::string Reason(int code, const std::string& detail) {
    const char* words = "数据库错误";
    if (code == SQLITE_READONLY_DBMOVED) {
        words = "数据库文件已被删除或移动";
    } else {
        switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            words = "数据库正被其他程序使用";
            break;
        case SQLITE_FULL:
            words = "磁盘已满";
            break;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            words = "数据库文件不可写入";
            break;
        case SQLITE_CANTOPEN:
            words = "无法打开数据库文件或创建其日志文件";
            break;
        case SQLITE_IOERR:
            words = "磁盘读写错误";
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            words = "数据库文件已损坏或不是数据库文件";
            break;
        case SQLITE_ERROR:
            words = "数据库文件缺少记录表或其中的列";
            break;
        default:
            break;
        }
    }
    return std::string(words) + " (" + detail + ")";
}

// The reason of the connection's last failed call, or of code when there is no connection.
std::string ReasonOf(Connection& c, int code) {
    return Reason(code, c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(code));
}

// A failed call: its error text to the log and, when asked, its reason to the caller.
void Fail(Connection& c, const std::string& prefix, int code, std::string* reason) {
    LogError(c, prefix, code);
    if (reason) {
        *reason = ReasonOf(c, code);
    }
}

// Every procedure first checks that there is a connection to a file still in its place: after
// the file is deleted or replaced, writes would go to a file nobody can ever open again.
bool Usable(Connection& c, const char* prefix, std::string* reason = nullptr, int* code = nullptr) {
    if (!c.db) {
        if (code) {
            *code = SQLITE_MISUSE;
        }
        WriteErrorText(c, prefix, SQLITE_MISUSE, "DataRecord.mdb is not connected");
        if (reason) {
            *reason = "数据库未连接 (" +
                      (c.last.problem.empty() ? std::string("not connected") : c.last.problem) + ")";
        }
        return false;
    }
    int moved = 0;
    if (sqlite3_file_control(c.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) {
        const char* detail = "the database file was deleted or moved while connected";
        WriteErrorText(c, prefix, SQLITE_READONLY_DBMOVED, detail);
        if (code) {
            *code = SQLITE_READONLY_DBMOVED;
        }
        if (reason) {
            *reason = Reason(SQLITE_READONLY_DBMOVED, detail);
        }
        return false;
    }
    return true;
}

// Ends a failed read or write: resets the statement and undoes an open transaction.
void Abandon(Connection& c, sqlite3_stmt* s) {
    if (s) {
        sqlite3_reset(s);
    }
    if (c.db && !sqlite3_get_autocommit(c.db)) {
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

int Prepare(Connection& c, const std::string& sql, Statement& out) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(c.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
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

// A value column as read: NULL (the sensor was not online) stays no value, never 0.
float ColumnValue(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) {
        return kNoValue;
    }
    return static_cast<float>(sqlite3_column_double(s, column));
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
        row.sensors[c.sensor - 1].SetValue(c.channel, ColumnValue(s, i));
    }
}

void BindRow(sqlite3_stmt* s, const RecordRow& row) {
    sqlite3_bind_int64(s, 1, row.Time);
    sqlite3_bind_int(s, 2, row.msTime);
    for (int i = 2; i < kRecordColumns; ++i) {
        const RecordColumn& c = RecordColumns()[i];
        const float v = row.sensors[c.sensor - 1].Value(c.channel);
        if (HasValue(v)) {
            sqlite3_bind_double(s, i + 1, RoundAsText(v, c.decimals));
        } else {
            sqlite3_bind_null(s, i + 1);
        }
    }
}

// One whole number from a query, -1 when it fails.
int64_t QueryNumber(Connection& c, const char* sql) {
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(c.db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return n;
}

// Whether the file holds all that DataRecordSupport.sql makes, with exactly one count row.
bool SupportComplete(Connection& c) {
    return QueryNumber(c,
                       "SELECT count(*) FROM sqlite_master WHERE (type = 'index' AND name = 'data_time') OR "
                       "(type = 'table' AND name IN ('data_count', 'data_summary', 'data_summary_kept')) OR "
                       "(type = 'trigger' AND name IN ('data_count_insert', 'data_count_delete', "
                       "'data_summary_insert'))") == 7 &&
           QueryNumber(c, "SELECT count(*) FROM data_count") == 1 &&
           QueryNumber(c, "SELECT count(*) FROM data_summary_kept") == 1;
}

// Adds what is missing and recounts the rows, all in one transaction.
int AddSupport(Connection& c, std::string& detail) {
    int rc = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(c.db, kRecordSupportSql, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        detail = sqlite3_errmsg(c.db);
        Abandon(c, nullptr);
    }
    return rc;
}

// A file in write-ahead-log mode (an earlier build made them so) keeps recent rows in its "-wal"
// file, which a copy of the database file alone does not hold. The rollback journal writes every
// commit into the file itself; the journal is gone once the commit is.
void UseRollbackJournal(Connection& c) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(c.db, "PRAGMA journal_mode = DELETE", -1, &s, nullptr);
    std::string mode;
    if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(s, 0);
        mode = text ? reinterpret_cast<const char*>(text) : "";
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK || mode != "delete") {
        WriteErrorText(c, "", rc == SQLITE_OK ? SQLITE_BUSY : rc,
                       "journal mode stays \"" + mode + "\": " + sqlite3_errmsg(c.db));
    }
    sqlite3_finalize(s);
}

// Why the connected file cannot take rows, found with a write that is rolled back; empty when it
// can, and when another program's lock or a full disk only keeps it from taking them now.
std::string WriteProblem(Connection& c, const std::string& path) {
    int rc = SQLITE_READONLY;
    std::string detail = "the file was opened read-only";
    if (sqlite3_db_readonly(c.db, "main") != 1) {
        rc = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(c.db, "UPDATE data_count SET n = n + 1", nullptr, nullptr, nullptr);
        }
        detail = sqlite3_errmsg(c.db);
        Abandon(c, nullptr);
    }
    const int primary = rc & 0xff;
    if (rc == SQLITE_OK || primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL) {
        return "";
    }
    // Name the part that cannot be written: the file, its directory (where the journal is
    // made) or a side file an earlier run left behind.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(path.c_str(), W_OK) != 0) {
        return "数据库文件只读 (" + detail + ")";
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        return "数据库所在目录不可写入，无法创建日志文件 (" + detail + ")";
    }
    for (const char* side : {"-journal", "-wal", "-shm"}) {
        const std::string file = path + side;
        if (access(file.c_str(), F_OK) == 0 && access(file.c_str(), W_OK) != 0) {
            return "数据库的附属文件 " + file + " 只读 (" + detail + ")";
        }
    }
    return Reason(rc, detail);
}

} // namespace

const std::array<RecordColumn, kRecordColumns>& RecordColumns() {
    static const std::array<RecordColumn, kRecordColumns> columns = [] {
        std::array<RecordColumn, kRecordColumns> all;
        all[0].name = "Time";
        all[1].name = "msTime";
        for (int n = 1; n <= kRecordSensors; ++n) {
            for (int j = 0; j < kTrendChannels; ++j) {
                RecordColumn& c = all[2 + kTrendChannels * (n - 1) + j];
                const TrendChannel& t = kTrendChannelTable[static_cast<std::size_t>(kRecordOrder[j])];
                c.name = t.columnStem + std::to_string(n);
                c.sensor = n;
                c.channel = t.channel;
                c.decimals = t.recordDecimals;
            }
        }
        return all;
    }();
    return columns;
}

RecordDatabase::RecordDatabase() : m_c(std::make_unique<Connection>()) {}

RecordDatabase::~RecordDatabase() {
    Close();
}

void RecordDatabase::SetErrorLog(DatabaseErrorLog log) {
    m_c->log = std::move(log);
}

bool RecordDatabase::Connect(const std::string& path, int busyTimeoutMs, bool repair) {
    Close();
    Connection& c = *m_c;
    c.last = {path, busyTimeoutMs, ""};
    c.path = path;
    std::string detail;
    // Read-write without create: the file is delivered with the program, never made here unless
    // it vanished while recording, and then never through a link.
    struct stat before {};
    const bool missing = lstat(path.c_str(), &before) != 0 && errno == ENOENT;
    const int flags =
        SQLITE_OPEN_READWRITE | (repair && missing ? SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW : 0);
    int rc = sqlite3_open_v2(path.c_str(), &c.db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(c.db, 1);
        sqlite3_busy_timeout(c.db, busyTimeoutMs);
        // Preparing the statements checks the file: a non-database, a missing table `data`,
        // a view in its place or a missing column fails here.
        const std::string columns = ValueColumnList();
        std::string placeholders;
        for (int i = 0; i < kRecordColumns; ++i) {
            placeholders += i ? ", ?" : "?";
        }
        const std::string insert = "INSERT INTO data (" + columns + ") VALUES (" + placeholders + ")";
        rc = Prepare(c, insert, c.append);
        if (rc == SQLITE_ERROR && repair &&
            QueryNumber(c, "SELECT count(*) FROM sqlite_master WHERE name = 'data'") == 0) {
            rc = sqlite3_exec(c.db, kRecordSchemaSql, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                rc = Prepare(c, insert, c.append);
            } else {
                Abandon(c, nullptr);
            }
        }
        if (rc == SQLITE_OK && !SupportComplete(c)) {
            rc = AddSupport(c, detail);
        }
        if (rc == SQLITE_OK) {
            rc = Prepare(c,
                         "SELECT (SELECT n FROM data_count), (SELECT min(Time) FROM data), "
                         "(SELECT max(Time) FROM data)",
                         c.head);
        }
        if (rc == SQLITE_OK) {
            // A seek from the end of the time index; equal times keep insertion order by rowid.
            rc = Prepare(c,
                         "SELECT " + columns + " FROM (SELECT rowid AS id, " + columns +
                             " FROM data ORDER BY Time DESC, rowid DESC LIMIT ?1) ORDER BY Time, id",
                         c.block);
        }
    }
    if (rc != SQLITE_OK) {
        if (detail.empty()) {
            detail = c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(rc);
        }
        WriteErrorText(c, "", rc, detail);
        struct stat st {};
        c.last.problem = stat(path.c_str(), &st) != 0
                             ? "文件不存在 (" + std::string(std::strerror(errno)) + ")"
                             : Reason(rc, detail);
        Close();
        return false;
    }
    // Every committed row survives a crash or power loss, and the file stays sound.
    sqlite3_exec(c.db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    UseRollbackJournal(c);
    c.last.problem = WriteProblem(c, path);
    c.writable = c.last.problem.empty();
    if (!c.writable) {
        WriteErrorText(c, "", SQLITE_READONLY, c.last.problem);
    } else if (EnsureAlarmTable(c.db) != SQLITE_OK) {
        LogError(c, kAlarmAppendPrefix, sqlite3_errcode(c.db));
    }
    if (c.writable && MakePublishCursor(c.db) != SQLITE_OK) {
        LogError(c, "", sqlite3_errcode(c.db));
    }
    return true;
}

void RecordDatabase::SetBusyTimeout(int busyTimeoutMs) {
    m_c->last.busyTimeoutMs = busyTimeoutMs;
    if (m_c->db) {
        sqlite3_busy_timeout(m_c->db, busyTimeoutMs);
    }
}

bool RecordDatabase::Reconnect(bool repair) {
    const LastConnect last = m_c->last;
    return !last.path.empty() && Connect(last.path, last.busyTimeoutMs, repair);
}

void RecordDatabase::Close() {
    Connection& c = *m_c;
    c.append.reset();
    c.head.reset();
    c.block.reset();
    if (c.db) {
        sqlite3_close(c.db);
        c.db = nullptr;
    }
    c.path.clear();
    c.writable = false;
}

bool RecordDatabase::Connected() const {
    return m_c->db != nullptr;
}

bool RecordDatabase::Writable() const {
    return m_c->db != nullptr && m_c->writable;
}

const std::string& RecordDatabase::Path() const {
    return m_c->last.path;
}

const std::string& RecordDatabase::Problem() const {
    return m_c->last.problem;
}

bool RecordDatabase::AppendRow(int32_t t, uint16_t ms,
                               const std::array<TrendSample, kRecordSensors>& samples) {
    RecordRow row;
    row.Time = t;
    row.msTime = ms;
    row.sensors = samples;
    return AppendRows({row}, 1).ok;
}

DatabaseResult RecordDatabase::AppendRows(const std::deque<RecordRow>& rows, std::size_t count) {
    Connection& c = *m_c;
    DatabaseResult result;
    if (!Usable(c, kAppendPrefix, &result.reason, &result.code)) {
        result.ok = false;
        return result;
    }
    // One statement is one transaction (the row and its count commit together); several rows
    // share one, so that rows written late cost one sync rather than one each.
    count = std::min(count, rows.size());
    const bool several = count > 1;
    int rc = several ? sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) : SQLITE_OK;
    sqlite3_stmt* s = c.append.get();
    for (std::size_t i = 0; i < count && rc == SQLITE_OK; ++i) {
        BindRow(s, rows[i]);
        const int step = sqlite3_step(s);
        rc = step == SQLITE_DONE ? SQLITE_OK : step;
        if (rc == SQLITE_OK) {
            sqlite3_reset(s);
        }
    }
    if (several && rc == SQLITE_OK) {
        rc = sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        Fail(c, kAppendPrefix, rc, &result.reason);
        Abandon(c, s);
        result.ok = false;
        result.code = rc;
    }
    return result;
}

bool RecordDatabase::ReadRecordPage(RecordPage& page, std::string* failure) {
    Connection& c = *m_c;
    page = RecordPage{};
    if (!Usable(c, kReadPrefix, failure)) {
        return false;
    }
    // Count, times and block from one snapshot, so that they agree with each other.
    int rc = sqlite3_exec(c.db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = c.head.get();
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
    }
    if (rc != SQLITE_ROW) {
        Fail(c, kReadPrefix, rc, failure);
        Abandon(c, s);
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
    s = c.block.get();
    sqlite3_bind_int64(s, 1, inBlock);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ReadRow(s, page.rows.emplace_back());
    }
    if (rc != SQLITE_DONE) {
        Fail(c, kReadPrefix, rc, failure);
        Abandon(c, s);
        return false;
    }
    sqlite3_reset(s);
    sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
    return true;
}

int64_t RecordDatabase::ReadSensorSeries(int sensor, const std::function<bool(const TrendSample&)>& row,
                                         std::string* failure) {
    Connection& c = *m_c;
    if (sensor < 1 || sensor > kRecordSensors || !Usable(c, kQueryPrefix, failure)) {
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
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &s, nullptr);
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
            sample.SetValue(RecordColumns()[first + j].channel, ColumnValue(s, 2 + j));
        }
        ++count;
        if (!row(sample)) {
            return count;
        }
    }
    if (rc != SQLITE_DONE) {
        Fail(c, count ? kReadPrefix : kQueryPrefix, rc, failure);
    }
    return count;
}

namespace {

void BindText(sqlite3_stmt* s, int column, const char* text) {
    if (*text) {
        sqlite3_bind_text(s, column, text, -1, SQLITE_STATIC);
    } else {
        sqlite3_bind_null(s, column);
    }
}

std::string ColumnText(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

AlarmRecord ReadAlarm(sqlite3_stmt* s) {
    AlarmRecord a;
    a.Time = sqlite3_column_int(s, 0);
    a.msTime = static_cast<uint16_t>(sqlite3_column_int(s, 1));
    a.sensor = sqlite3_column_int(s, 2);
    a.axis = AxisFromLetter(ColumnText(s, 3));
    a.zone = ZoneFromLetter(ColumnText(s, 4));
    a.value = ColumnValue(s, 5);
    a.id = sqlite3_column_int64(s, 6);
    a.kind = AlarmKindFromCode(ColumnText(s, 7));
    a.left = ZoneFromLetter(ColumnText(s, 8));
    a.limits = ColumnText(s, 9);
    a.peak = ColumnValue(s, 10);
    a.duration = sqlite3_column_type(s, 11) == SQLITE_NULL ? std::nan("") : sqlite3_column_double(s, 11);
    a.words = ColumnText(s, 12);
    a.ackNeeded = sqlite3_column_int(s, 13) != 0;
    if (sqlite3_column_type(s, 14) != SQLITE_NULL) {
        a.acknowledged = sqlite3_column_int(s, 14);
    }
    return a;
}

// Runs a statement made for one call, stepping through its rows.
int StepAll(Connection& c, const std::string& sql, const std::function<bool(sqlite3_stmt*)>& row) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &s, nullptr);
    const Statement statement(s);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            break;
        }
        if (step != SQLITE_ROW) {
            rc = step;
        } else if (!row(s)) {
            break;
        }
    }
    return rc;
}

} // namespace

DatabaseResult RecordDatabase::DeleteAllRows() {
    Connection& c = *m_c;
    DatabaseResult result;
    if (!Usable(c, kDeletePrefix, &result.reason, &result.code)) {
        result.ok = false;
        return result;
    }
    // Renamed aside and made again empty in one short transaction (see RecordClear.h): a delete
    // would visit every page, a minute for a month of recording.
    std::string detail;
    const int rc = ClearRecordTables(c.db, detail);
    if (rc != SQLITE_OK) {
        result.ok = false;
        result.code = rc;
        Fail(c, kDeletePrefix, rc, &result.reason);
        Abandon(c, nullptr);
    }
    return result;
}

DatabaseResult RecordDatabase::AppendAlarms(const std::deque<AlarmRecord>& records, std::size_t count,
                                            std::vector<int64_t>* ids) {
    Connection& c = *m_c;
    DatabaseResult result;
    if (!Usable(c, kAlarmAppendPrefix, &result.reason, &result.code)) {
        result.ok = false;
        return result;
    }
    count = std::min(count, records.size());
    // The table (and its time index) is made here when Connect could not make it, e.g. because
    // another program held the file then: a lock at start-up costs no alarm.
    int rc = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = EnsureAlarmTable(c.db);
    }
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(c.db, AlarmInsertSql(), -1, &s, nullptr);
    }
    std::vector<int64_t> written;
    const Statement statement(s);
    for (std::size_t i = 0; i < count && rc == SQLITE_OK; ++i) {
        const AlarmRecord& a = records[i];
        sqlite3_bind_int64(s, 1, a.Time);
        sqlite3_bind_int(s, 2, a.msTime);
        sqlite3_bind_int(s, 3, a.sensor);
        BindText(s, 4, AxisLetter(a.axis));
        BindText(s, 5, ZoneLetter(a.zone));
        if (HasValue(a.value)) {
            sqlite3_bind_double(s, 6, RoundAsText(a.value, 2));
        } else {
            sqlite3_bind_null(s, 6);
        }
        BindText(s, 7, AlarmKindCode(a.kind));
        BindText(s, 8, ZoneLetter(a.left));
        BindText(s, 9, a.limits.c_str());
        if (HasValue(a.peak)) {
            sqlite3_bind_double(s, 10, RoundAsText(a.peak, 2));
        } else {
            sqlite3_bind_null(s, 10);
        }
        if (std::isnan(a.duration)) {
            sqlite3_bind_null(s, 11);
        } else {
            sqlite3_bind_double(s, 11, a.duration);
        }
        BindText(s, 12, a.words.c_str());
        sqlite3_bind_int(s, 13, a.ackNeeded ? 1 : 0);
        if (a.acknowledged) {
            sqlite3_bind_int64(s, 14, *a.acknowledged);
        } else {
            sqlite3_bind_null(s, 14);
        }
        const int step = sqlite3_step(s);
        rc = step == SQLITE_DONE ? SQLITE_OK : step;
        written.push_back(sqlite3_last_insert_rowid(c.db));
        sqlite3_reset(s);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK && ids) {
        *ids = std::move(written);
    }
    if (rc != SQLITE_OK) {
        Fail(c, kAlarmAppendPrefix, rc, &result.reason);
        Abandon(c, nullptr);
        result.ok = false;
        result.code = rc;
    }
    return result;
}

bool RecordDatabase::ReadLatestAlarms(int limit, std::vector<AlarmRecord>& out, int64_t& total,
                                      std::string* failure) {
    Connection& c = *m_c;
    out.clear();
    total = 0;
    if (!Usable(c, kAlarmReadPrefix, failure)) {
        return false;
    }
    // The count and the rows from one snapshot, so that they agree.
    int rc = sqlite3_exec(c.db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = StepAll(c, "SELECT count(*) FROM alarm", [&](sqlite3_stmt* s) {
            total = sqlite3_column_int64(s, 0);
            return true;
        });
    }
    if (rc == SQLITE_OK) {
        rc = StepAll(c, AlarmSelectSql(c.db) + kAlarmOrderSql + " LIMIT " + std::to_string(limit),
                     [&](sqlite3_stmt* s) {
                         out.push_back(ReadAlarm(s));
                         return true;
                     });
    }
    if (rc != SQLITE_OK) {
        Fail(c, kAlarmReadPrefix, rc, failure);
        Abandon(c, nullptr);
        return false;
    }
    sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
    return true;
}

int64_t RecordDatabase::ReadAlarms(const std::function<bool(const AlarmRecord&)>& row, std::string* failure) {
    Connection& c = *m_c;
    if (!Usable(c, kAlarmReadPrefix, failure)) {
        return 0;
    }
    int64_t count = 0;
    const int rc = StepAll(c, AlarmSelectSql(c.db) + kAlarmOrderSql, [&](sqlite3_stmt* s) {
        ++count;
        return row(ReadAlarm(s));
    });
    if (rc != SQLITE_OK) {
        Fail(c, kAlarmReadPrefix, rc, failure);
    }
    return count;
}

DatabaseResult RecordDatabase::DeleteAllAlarms() {
    Connection& c = *m_c;
    DatabaseResult result;
    if (!Usable(c, kAlarmDeletePrefix, &result.reason, &result.code)) {
        result.ok = false;
        return result;
    }
    // The emptied table numbers its rows from 1 again: the publishing cursor goes back with it,
    // in the same transaction.
    int rc = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(c.db, "DELETE FROM alarm", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = ResetPublishCursor(c.db, PublishStream::Alarm);
    }
    if (rc == SQLITE_OK) {
        rc = ResetPublishCursor(c.db, PublishStream::Ack); // the numbers start again at 1
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        result.ok = false;
        result.code = rc;
        Fail(c, kAlarmDeletePrefix, rc, &result.reason);
        Abandon(c, nullptr);
    }
    return result;
}

namespace {

// One acknowledging statement: ?1 the time, ?2 (when the statement has it) the row. The numbers
// it gives are taken above the highest in the same transaction, so they rise in commit order and
// the publisher, reading after its last one, never passes over a number committed later.
DatabaseResult Acknowledge(Connection& c, const char* sql, int32_t time, int64_t id) {
    DatabaseResult result;
    if (!Usable(c, kAckPrefix, &result.reason, &result.code)) {
        result.ok = false;
        return result;
    }
    // The column for the numbers is added here when Connect could not (the file was locked then).
    int rc = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = EnsureAlarmTable(c.db);
    }
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(c.db, sql, -1, &s, nullptr);
    }
    const Statement statement(s);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, time);
        if (sqlite3_bind_parameter_count(s) > 1) {
            sqlite3_bind_int64(s, 2, id);
        }
        const int step = sqlite3_step(s);
        rc = step == SQLITE_DONE ? SQLITE_OK : step;
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        result.ok = false;
        result.code = rc;
        Fail(c, kAckPrefix, rc, &result.reason);
        Abandon(c, nullptr);
    }
    return result;
}

} // namespace

DatabaseResult RecordDatabase::AcknowledgeAlarm(int64_t id, int32_t time) {
    return Acknowledge(*m_c, AcknowledgeAlarmSql(), time, id);
}

DatabaseResult RecordDatabase::AcknowledgeAllAlarms(int32_t time) {
    return Acknowledge(*m_c, AcknowledgeAllAlarmsSql(), time, 0);
}

bool RecordDatabase::UnacknowledgedAlarmCount(int64_t& count, std::string* failure) {
    Connection& c = *m_c;
    count = 0;
    if (!Usable(c, kAlarmReadPrefix, failure)) {
        return false;
    }
    const int rc = StepAll(c, UnacknowledgedCountSql(c.db), [&](sqlite3_stmt* s) {
        count = sqlite3_column_int64(s, 0);
        return true;
    });
    if (rc != SQLITE_OK) {
        Fail(c, kAlarmReadPrefix, rc, failure);
        return false;
    }
    return true;
}

SeriesExport RecordDatabase::ExportSensorSeries(int sensor, const std::string& path, bool open) {
    SeriesExport result;
    SensorDataFileWriter writer;
    bool opened = false;
    // The file is made at the first row, so an empty series leaves nothing behind.
    result.rows = ReadSensorSeries(
        sensor,
        [&](const TrendSample& row) {
            if (!opened) {
                opened = true;
                result.file = writer.Open(path);
            }
            if (result.file) {
                writer.WriteRow(row);
            }
            return result.file.ok;
        },
        &result.readError);
    if (opened && result.file) {
        result.file = writer.Finish();
        if (result.file && open) {
            OpenOnDesktop(result.file.path);
        }
    }
    return result;
}

bool RecordDatabase::ReadPublishBacklog(PublishBacklog& out, std::string* failure) {
    Connection& c = *m_c;
    out = {};
    if (!Usable(c, kReadPrefix, failure)) {
        return false;
    }
    const int rc = ::ReadPublishBacklog(c.db, out);
    if (rc != SQLITE_OK) {
        Fail(c, kReadPrefix, rc, failure);
        return false;
    }
    return true;
}

std::string DataColumnList() {
    return ValueColumnList();
}

void ReadDataRow(sqlite3_stmt* s, RecordRow& row) {
    ReadRow(s, row);
}

std::string AlarmColumnList() {
    // The columns the alarm page reads, whatever the alarm record gains (a table of an earlier
    // version is given them when the record database connects).
    return AlarmSelectColumns(nullptr);
}

AlarmRecord ReadAlarmRow(sqlite3_stmt* s) {
    return ReadAlarm(s);
}

DatabaseResult RecordDatabase::BeginRetention(const RetentionPolicy& policy, int64_t now,
                                              RetentionPass& pass) {
    Connection& c = *m_c;
    DatabaseResult result;
    std::string detail;
    if (!Usable(c, kRetentionPrefix, &result.reason, &result.code)) {
        result.ok = false;
    } else if (const int rc = BeginRetentionPass(c.db, policy, now, pass, detail); rc != SQLITE_OK) {
        result = {false, {}, rc};
        Fail(c, kRetentionPrefix, rc, &result.reason);
    }
    return result;
}

DatabaseResult RecordDatabase::RetentionBatch(RetentionPass& pass, int batchRows) {
    Connection& c = *m_c;
    DatabaseResult result;
    std::string detail;
    if (!Usable(c, kRetentionPrefix, &result.reason, &result.code)) {
        result.ok = false;
    } else if (const int rc = ::RetentionBatch(c.db, pass, batchRows, detail); rc != SQLITE_OK) {
        result = {false, {}, rc};
        Fail(c, kRetentionPrefix, rc, &result.reason);
    }
    return result;
}
