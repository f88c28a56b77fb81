/*
 * Empties the record tables in two stages on connections opened per call. A clear renames `data`
 * and `data_summary` aside, recreates them from their saved CREATE text, zeroes the count and
 * summary boundary and resets the publish cursor, all in one BEGIN IMMEDIATE transaction. The
 * renamed tables are found again by their name prefixes: ClearedTablesWait reports whether any
 * remain, and PurgeClearedTables empties them batch by batch, drops them and restores the
 * `data_time` index on the new `data`.
 */
#include "RecordClear.h"

#include "RecordStatements.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Stems for the set-aside tables; the LIKE patterns in ClearedTablesWait and PurgeClearedTables
// find them by these prefixes, so both must stay in step with these strings.
constexpr const char* kClearedData = "data_cleared";
constexpr const char* kClearedSummary = "data_summary_cleared";

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// Calls `row` once per result row and returns the prepare error, the first step error other than
// ROW or DONE, or SQLITE_OK when the statement is done; finalize runs in every case, and is a
// no-op on the null statement a failed prepare leaves.
int Rows(sqlite3* db, const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(s);
        if (step == SQLITE_DONE) {
            break;
        }
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        row(s);
    }
    sqlite3_finalize(s);
    return rc;
}

std::string Text(sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// A name no table has yet: the stem, then the stem with 2, 3, ...
std::string FreeName(sqlite3* db, const std::string& stem) {
    // Example: with `data_cleared` and `data_cleared2` present, it tries `data_cleared`, then
    // `data_cleared2`, then returns `data_cleared3`; i == 1 stands for the bare stem, so numbering
    // starts at 2.
    for (int i = 1;; ++i) {
        const std::string name = i == 1 ? stem : stem + std::to_string(i);
        bool taken = false;
        Rows(db, "SELECT 1 FROM sqlite_master WHERE name = '" + name + "'",
             [&](sqlite3_stmt*) { taken = true; });
        if (!taken) {
            return name;
        }
    }
}

// Opens an existing file read-write (no create flag, so a missing file fails) and hands the handle
// to `out` even on failure, so Db closes a half-opened connection; returns empty on success, else
// the handle's message or, with no handle, the code's text.
std::string Open(const std::string& path, int busyTimeoutMs, Db& out) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    out.reset(raw);
    if (rc != SQLITE_OK) {
        return raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    }
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return {};
}

} // namespace

int ClearRecordTables(sqlite3* db, std::string& detail) {
    // IMMEDIATE takes the write lock before the schema is read, so no other writer can change
    // `data` or its triggers between that read and the rename.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // What `data` and the summaries are made of, to make them again as they were.
    std::string dataSql;
    std::string summarySql;
    std::vector<std::string> triggers;
    std::vector<std::string> dropTriggers;
    if (rc == SQLITE_OK) {
        rc = Rows(db,
                  "SELECT type, name, sql FROM sqlite_master WHERE (type = 'table' AND name IN ('data', "
                  "'data_summary')) OR (type = 'trigger' AND tbl_name = 'data')",
                  [&](sqlite3_stmt* s) {
                      const std::string type = Text(s, 0);
                      const std::string name = Text(s, 1);
                      if (type == "trigger") {
                          triggers.push_back(Text(s, 2));
                          dropTriggers.push_back("DROP TRIGGER \"" + name + "\"");
                      } else {
                          (name == "data" ? dataSql : summarySql) = Text(s, 2);
                      }
                  });
    }
    // Every row goes, published or not (the question before a clear names those not yet
    // published). The new table numbers its rows from 1 again, so the publishing cursor goes back
    // to 0 with a new generation in this same transaction.
    std::string sql;
    // Triggers are dropped before the rename because a rename keeps them, under their names, on
    // the renamed table; recreating them on the new `data` from the saved text would then fail on
    // the duplicate names.
    for (const std::string& d : dropTriggers) {
        sql += d + ";\n";
    }
    if (rc == SQLITE_OK) {
        // The set-aside table keeps `data`'s indexes, so the new `data` gets only what its CREATE
        // TABLE text holds until PurgeClearedTables restores `data_time`. A missing `data` leaves
        // dataSql empty, the rename fails and everything is rolled back.
        sql += "ALTER TABLE data RENAME TO " + FreeName(db, kClearedData) + ";\n" + dataSql + ";\n";
        if (!summarySql.empty()) {
            sql += "ALTER TABLE data_summary RENAME TO " + FreeName(db, kClearedSummary) + ";\n" +
                   summarySql + ";\n";
        }
        sql += "UPDATE data_count SET n = 0;\n";
        sql += "UPDATE data_summary_kept SET before = 0;\n";
        for (const std::string& t : triggers) {
            sql += t + ";\n";
        }
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = ResetPublishCursor(db, PublishStream::Data);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // The message is read before ROLLBACK can replace it; rollback runs only while a transaction
    // is open, so a failed BEGIN has nothing to undo.
    if (rc != SQLITE_OK) {
        detail = sqlite3_errmsg(db);
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    return rc;
}

DatabaseResult ClearRecords(const std::string& path, int busyTimeoutMs) {
    Db db;
    if (std::string failure = Open(path, busyTimeoutMs, db); !failure.empty()) {
        return {false, "清空数据失败: " + failure};
    }
    std::string detail;
    if (ClearRecordTables(db.get(), detail) != SQLITE_OK) {
        return {false, "清空数据失败: " + detail};
    }
    return {};
}

// False only when the file cannot be opened or the look finds nothing; the ESCAPE clauses make `_`
// literal, since LIKE would otherwise match any one character there.
bool ClearedTablesWait(const std::string& path, int busyTimeoutMs) {
    Db db;
    if (!Open(path, busyTimeoutMs, db).empty()) {
        return false;
    }
    bool any = false;
    // A look refused by another connection's lock says nothing: the tables may well wait still,
    // and a purge that stopped on it would leave them until the next start.
    const int rc = Rows(
        db.get(),
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND (name LIKE 'data\\_cleared%' ESCAPE '\\' OR "
        "name LIKE 'data\\_summary\\_cleared%' ESCAPE '\\')",
        [&](sqlite3_stmt*) { any = true; });
    return any || rc != SQLITE_OK;
}

DatabaseResult PurgeClearedTables(const std::string& path, const std::function<bool(int64_t)>& progress,
                                  int batchRows, int busyTimeoutMs, int pauseMs) {
    Db db;
    if (std::string failure = Open(path, busyTimeoutMs, db); !failure.empty()) {
        return {false, "清理已清空的数据失败: " + failure};
    }
    sqlite3* d = db.get();
    // WITHOUT ROWID is read from each table's CREATE text; such a table has no rowid to page
    // through, so its batches select rows by key columns instead.
    std::vector<std::pair<std::string, bool>> tables; // name, without rowid
    int rc =
        Rows(d,
             "SELECT name, sql LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE type = 'table' AND "
             "(name LIKE 'data\\_cleared%' ESCAPE '\\' OR name LIKE 'data\\_summary\\_cleared%' ESCAPE '\\')",
             [&](sqlite3_stmt* s) { tables.emplace_back(Text(s, 0), sqlite3_column_int(s, 1) != 0); });
    int64_t deleted = 0;
    for (const auto& [name, withoutRowid] : tables) {
        const std::string key = withoutRowid ? "span, col, bucket" : "rowid";
        // Each DELETE is its own autocommit transaction. Example, batchRows 5000 and a 12000-row
        // table: batches delete 5000, 5000, 2000, then 0, which drops the table; `progress` sees
        // 0, 5000, 10000 and 12000 before them.
        const std::string batch = "DELETE FROM \"" + name + "\" WHERE (" + key + ") IN (SELECT " + key +
                                  " FROM \"" + name + "\" LIMIT " + std::to_string(batchRows) + ")";
        while (rc == SQLITE_OK) {
            // Stopping returns success and leaves the remaining tables for a later call;
            // ClearedTablesWait keeps reporting them meanwhile.
            if (progress && !progress(deleted)) {
                return {};
            }
            if (deleted > 0 && pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
            rc = sqlite3_exec(d, batch.c_str(), nullptr, nullptr, nullptr);
            const int changed = sqlite3_changes(d);
            deleted += changed;
            if (rc == SQLITE_OK && changed == 0) {
                // Empty now: dropping it (and its index) costs nothing.
                rc = sqlite3_exec(d, ("DROP TABLE \"" + name + "\"").c_str(), nullptr, nullptr, nullptr);
                break;
            }
        }
    }
    if (rc == SQLITE_OK) {
        // The time index went with the table it belonged to; `data` gets its own back.
        rc =
            sqlite3_exec(d, "CREATE INDEX IF NOT EXISTS data_time ON data (Time)", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        return {false, std::string("清理已清空的数据失败: ") + sqlite3_errmsg(d)};
    }
    if (progress) {
        progress(deleted);
    }
    return {};
}
