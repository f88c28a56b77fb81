#include "PublishOutbox.h"

#include "AlarmTable.h"
#include "RecordStatements.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

// Each file's cursors start at a generation of their own, so that a publisher that finds another
// file at the path (the old one replaced or deleted and made again) starts over in it too.
constexpr const char* kCursorTableSql =
    "CREATE TABLE IF NOT EXISTS publish_cursor (stream TEXT PRIMARY KEY NOT NULL, "
    "last_rowid INTEGER NOT NULL DEFAULT 0, generation INTEGER NOT NULL DEFAULT 0, "
    "seq1 INTEGER NOT NULL DEFAULT 0, seq2 INTEGER NOT NULL DEFAULT 0, seq3 INTEGER NOT NULL DEFAULT 0, "
    "seq4 INTEGER NOT NULL DEFAULT 0, seq5 INTEGER NOT NULL DEFAULT 0, seq6 INTEGER NOT NULL DEFAULT 0); "
    "INSERT OR IGNORE INTO publish_cursor (stream, generation) VALUES ('data', random() & "
    "4611686018427387903), "
    "('alarm', random() & 4611686018427387903), ('ack', random() & 4611686018427387903)";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

const char* StreamName(PublishStream stream) {
    switch (stream) {
    case PublishStream::Data:
        return "data";
    case PublishStream::Alarm:
        return "alarm";
    case PublishStream::Ack:
        break;
    }
    return "ack";
}

Statement Prepare(sqlite3* db, const std::string& sql, int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    return Statement(s);
}

bool TableExists(sqlite3* db, const char* name) {
    int rc = SQLITE_OK;
    Statement s = Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", rc);
    if (rc != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(s.get()) == SQLITE_ROW;
}

std::string Failure(sqlite3* db, int rc) {
    return std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (" + sqlite3_errstr(rc) + ")";
}

DatabaseResult Failed(sqlite3* db, int rc, const char* what) {
    if (db && !sqlite3_get_autocommit(db)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return {false, std::string(what) + Failure(db, rc), rc};
}

// Whether the stream's table (for acknowledgements, the alarm table with their numbers) exists.
bool StreamExists(sqlite3* db, PublishStream stream) {
    if (stream != PublishStream::Ack) {
        return TableExists(db, StreamName(stream));
    }
    return TableExists(db, "alarm") && HasAckSeq(db);
}

// The rowid (number) after which the stream holds nothing: 0 when it is empty or missing.
std::string LastRowidSql(PublishStream stream) {
    if (stream == PublishStream::Ack) {
        return "(SELECT ifnull(max(AckSeq), 0) FROM alarm)";
    }
    return std::string("(SELECT ifnull(max(rowid), 0) FROM ") + StreamName(stream) + ")";
}

} // namespace

int MakePublishCursor(sqlite3* db) {
    int rc = SQLITE_OK;
    {
        // Read first: a connection to a file that has them takes no write lock for it.
        Statement s =
            Prepare(db, "SELECT count(*) FROM publish_cursor WHERE stream IN ('data', 'alarm', 'ack')", rc);
        if (rc == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int(s.get(), 0) == 3) {
            return SQLITE_OK;
        }
    }
    const bool own = sqlite3_get_autocommit(db) != 0;
    rc = own ? sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) : SQLITE_OK;
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kCursorTableSql, nullptr, nullptr, nullptr);
    }
    if (own && rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (own && rc != SQLITE_OK && !sqlite3_get_autocommit(db)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return rc;
}

int ResetPublishCursor(sqlite3* db, PublishStream stream) {
    int rc = sqlite3_exec(db, kCursorTableSql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        const std::string sql =
            std::string(
                "UPDATE publish_cursor SET last_rowid = 0, generation = generation + 1 WHERE stream = '") +
            StreamName(stream) + "'";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    return rc;
}

int ReadPublishBacklog(sqlite3* db, PublishBacklog& out) {
    out = {};
    const bool cursors = TableExists(db, "publish_cursor");
    const auto after = [&](PublishStream stream) {
        return cursors ? std::string("(SELECT last_rowid FROM publish_cursor WHERE stream = '") +
                             StreamName(stream) + "')"
                       : std::string("0");
    };
    // Rows take the largest rowid plus one and go only from the oldest end, so those after the
    // cursor are numbered without gaps: their count is a difference, not a walk over a long
    // backlog. The row count bounds it should someone have deleted rows from the middle.
    std::string sql = "SELECT max(0, min(" + LastRowidSql(PublishStream::Data) + " - ifnull(" +
                      after(PublishStream::Data) + ", 0), (SELECT n FROM data_count)))";
    // Alarms are few: counted.
    const bool alarms = TableExists(db, "alarm");
    if (alarms) {
        sql += ", (SELECT count(*) FROM alarm WHERE rowid > ifnull(" + after(PublishStream::Alarm) + ", 0))";
    }
    const bool acks = alarms && HasAckSeq(db);
    if (acks) {
        sql += ", (SELECT count(*) FROM alarm WHERE AckSeq > ifnull(" + after(PublishStream::Ack) + ", 0))";
    }
    int rc = SQLITE_OK;
    Statement s = Prepare(db, sql, rc);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            out.rows = sqlite3_column_int64(s.get(), 0);
            out.alarms = alarms ? sqlite3_column_int64(s.get(), 1) : 0;
            out.acks = acks ? sqlite3_column_int64(s.get(), 2) : 0;
            rc = SQLITE_OK;
        }
    }
    return rc;
}

struct PublishOutbox::Connection {
    sqlite3* db = nullptr;
    std::string path;
    int busyTimeoutMs = 0;
    Statement rows;
    Statement alarms;
    Statement acks;
    int alarmColumns = 0;
};

PublishOutbox::PublishOutbox() : m_c(std::make_unique<Connection>()) {}

PublishOutbox::~PublishOutbox() {
    Close();
}

DatabaseResult PublishOutbox::Open(const std::string& path, int busyTimeoutMs) {
    Close();
    m_c->path = path;
    m_c->busyTimeoutMs = busyTimeoutMs;
    return Reopen();
}

DatabaseResult PublishOutbox::Reopen() {
    const std::string& path = m_c->path;
    const int busyTimeoutMs = m_c->busyTimeoutMs;
    Drop();
    // Read-write, never made here, never through a link: the recorder owns the file.
    int rc = sqlite3_open_v2(path.c_str(), &m_c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(m_c->db, 1);
        // Waits out a commit of the recorder rather than failing; the cursor's own writes are
        // one short statement each.
        sqlite3_busy_timeout(m_c->db, busyTimeoutMs);
        sqlite3_exec(m_c->db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
        rc = MakePublishCursor(m_c->db);
    }
    if (rc != SQLITE_OK) {
        const DatabaseResult failed = Failed(m_c->db, rc, "无法打开数据库文件以发布记录: ");
        Drop();
        return failed;
    }
    return {};
}

void PublishOutbox::Close() {
    Drop();
    m_c->path.clear();
}

DatabaseResult PublishOutbox::Ready() {
    if (m_c->db) {
        int moved = 0;
        if (sqlite3_file_control(m_c->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved) {
            return {};
        }
    }
    if (m_c->path.empty()) {
        return {false, "数据库未连接", SQLITE_MISUSE};
    }
    // The recorder writes to the file at the path: a replaced or deleted one is left for it.
    return Reopen();
}

void PublishOutbox::Drop() {
    m_c->rows.reset();
    m_c->alarms.reset();
    m_c->acks.reset();
    if (m_c->db) {
        sqlite3_close(m_c->db);
        m_c->db = nullptr;
    }
}

bool PublishOutbox::IsOpen() const {
    return m_c->db != nullptr;
}

DatabaseResult PublishOutbox::LoadCursor(PublishStream stream, PublishCursor& out) {
    out = {};
    if (DatabaseResult ready = Ready(); !ready) {
        return ready;
    }
    sqlite3* db = m_c->db;
    const char* name = StreamName(stream);
    const std::string last = StreamExists(db, stream) ? LastRowidSql(stream) : std::string("0");
    int rc = SQLITE_OK;
    Statement s = Prepare(db,
                          "SELECT last_rowid, generation, seq1, seq2, seq3, seq4, seq5, seq6, " + last +
                              " FROM publish_cursor WHERE stream = ?1",
                          rc);
    // One statement: the cursor and the last row from one snapshot, without a write lock.
    const auto read = [&] {
        sqlite3_reset(s.get());
        sqlite3_bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
        const int step = sqlite3_step(s.get());
        if (step != SQLITE_ROW) {
            return step == SQLITE_DONE ? SQLITE_CORRUPT : step; // MakePublishCursor made the row
        }
        out.rowid = sqlite3_column_int64(s.get(), 0);
        out.generation = sqlite3_column_int64(s.get(), 1);
        for (int i = 0; i < kPublishSeqs; ++i) {
            out.seq[static_cast<std::size_t>(i)] = sqlite3_column_int64(s.get(), 2 + i);
        }
        const int64_t lastRow = sqlite3_column_int64(s.get(), 2 + kPublishSeqs);
        const bool past = out.rowid > lastRow;
        out.rowid = std::min(out.rowid, lastRow);
        sqlite3_reset(s.get());
        return past ? SQLITE_RANGE : SQLITE_OK;
    };
    if (rc == SQLITE_OK && (rc = read()) == SQLITE_RANGE) {
        // Past the last row: brought back to it in the file, before more rows come, so that the
        // rowids they take are not counted as published. Rare; only then a write.
        const std::string clamp = "UPDATE publish_cursor SET last_rowid = " + last + " WHERE stream = '" +
                                  name + "' AND last_rowid > " + last;
        rc = sqlite3_exec(db, clamp.c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && (rc = read()) == SQLITE_RANGE) {
            rc = SQLITE_OK; // rows deleted again meanwhile: the next load saves it
        }
    }
    if (rc != SQLITE_OK) {
        out = {};
        return Failed(db, rc, "读取发布位置出错: ");
    }
    return {};
}

DatabaseResult PublishOutbox::ReadRows(int64_t afterRowid, int max, std::vector<OutboxRow>& out) {
    out.clear();
    if (DatabaseResult ready = Ready(); !ready) {
        return ready;
    }
    sqlite3* db = m_c->db;
    int rc = SQLITE_OK;
    if (!m_c->rows) {
        m_c->rows = Prepare(
            db, "SELECT " + DataColumnList() + ", rowid FROM data WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
            rc);
    }
    sqlite3_stmt* s = m_c->rows.get();
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, afterRowid);
        sqlite3_bind_int(s, 2, std::max(max, 0));
        // One statement: one snapshot, its shared lock held only while it steps.
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            OutboxRow& r = out.emplace_back();
            ReadDataRow(s, r.row);
            r.rowid = sqlite3_column_int64(s, kRecordColumns);
        }
        sqlite3_reset(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc != SQLITE_OK) {
        out.clear();
        m_c->rows.reset();
        return Failed(db, rc, "读取待发布的数据出错: ");
    }
    return {};
}

DatabaseResult PublishOutbox::ReadAlarms(int64_t afterRowid, int max, std::vector<OutboxAlarm>& out) {
    return ReadAlarmStream(PublishStream::Alarm, afterRowid, max, out);
}

DatabaseResult PublishOutbox::ReadAcks(int64_t afterNumber, int max, std::vector<OutboxAlarm>& out) {
    return ReadAlarmStream(PublishStream::Ack, afterNumber, max, out);
}

DatabaseResult PublishOutbox::ReadAlarmStream(PublishStream stream, int64_t after, int max,
                                              std::vector<OutboxAlarm>& out) {
    out.clear();
    if (DatabaseResult ready = Ready(); !ready) {
        return ready;
    }
    sqlite3* db = m_c->db;
    const bool acks = stream == PublishStream::Ack;
    Statement& statement = acks ? m_c->acks : m_c->alarms;
    int rc = SQLITE_OK;
    if (!statement) {
        if (!StreamExists(db, stream)) {
            return {}; // the recorder makes the table (and the column) with the first alarm
        }
        statement = Prepare(db,
                            acks ? "SELECT " + AlarmColumnList() +
                                       ", AckSeq FROM alarm WHERE AckSeq > ?1 ORDER BY AckSeq LIMIT ?2"
                                 : "SELECT " + AlarmColumnList() +
                                       ", rowid FROM alarm WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
                            rc);
        if (rc == SQLITE_OK) {
            m_c->alarmColumns = sqlite3_column_count(statement.get()) - 1;
        }
    }
    sqlite3_stmt* s = statement.get();
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, after);
        sqlite3_bind_int(s, 2, std::max(max, 0));
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            out.push_back({sqlite3_column_int64(s, m_c->alarmColumns), ReadAlarmRow(s)});
        }
        sqlite3_reset(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc != SQLITE_OK) {
        out.clear();
        statement.reset();
        return Failed(db, rc, acks ? "读取待发布的报警确认出错: " : "读取待发布的报警记录出错: ");
    }
    return {};
}

CursorSave PublishOutbox::SaveCursor(PublishStream stream, const PublishCursor& cursor) {
    if (DatabaseResult ready = Ready(); !ready) {
        return {false, false, ready.reason};
    }
    sqlite3* db = m_c->db;
    // One statement, one short transaction. The sequence numbers rise even from a stale save:
    // messages of the old table went out with them, and a number is never used twice.
    std::string sql = "UPDATE publish_cursor SET last_rowid = CASE WHEN generation = ?1 THEN ?2 ELSE "
                      "last_rowid END";
    for (int i = 1; i <= kPublishSeqs; ++i) {
        const std::string n = std::to_string(i);
        sql += ", seq" + n + " = max(seq" + n + ", ?" + std::to_string(i + 2) + ")";
    }
    sql += " WHERE stream = ?" + std::to_string(kPublishSeqs + 3) + " RETURNING generation";
    int rc = SQLITE_OK;
    Statement s = Prepare(db, sql, rc);
    int64_t stored = 0;
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s.get(), 1, cursor.generation);
        sqlite3_bind_int64(s.get(), 2, cursor.rowid);
        for (int i = 0; i < kPublishSeqs; ++i) {
            sqlite3_bind_int64(s.get(), i + 3, cursor.seq[static_cast<std::size_t>(i)]);
        }
        sqlite3_bind_text(s.get(), kPublishSeqs + 3, StreamName(stream), -1, SQLITE_STATIC);
        rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            stored = sqlite3_column_int64(s.get(), 0);
            rc = sqlite3_step(s.get()); // finishes the statement and its transaction
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_CORRUPT; // the stream's row was taken away
        }
    }
    if (rc != SQLITE_DONE) {
        return {false, false, "保存发布位置出错: " + Failure(db, rc)};
    }
    return {true, stored != cursor.generation, ""};
}

DatabaseResult PublishOutbox::Backlog(PublishBacklog& out) {
    out = {};
    if (DatabaseResult ready = Ready(); !ready) {
        return ready;
    }
    const int rc = ReadPublishBacklog(m_c->db, out);
    if (rc != SQLITE_OK) {
        return Failed(m_c->db, rc, "读取待发布的记录数出错: ");
    }
    return {};
}
