/*
 * Deletes expired rows and then their summaries from the record database. BeginRetentionPass reads
 * the limits once into a RetentionPass. Each RetentionBatch call then runs one short transaction
 * against that same pass: rows first, summaries only once the rows are done. A pass must be begun
 * before its batches, and the caller keeps the pass between calls. RunRetention drives a whole
 * pass this way on a connection of its own.
 */
#include "Retention.h"

#include "RecordHistory.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Rounds toward minus infinity, not toward zero: 7199 gives 3600, and -1 gives -((1 + 3599) /
// 3600) * 3600 = -3600.
int64_t HourFloor(int64_t t) {
    return (t >= 0 ? t / kHour : -((-t + kHour - 1) / kHour)) * kHour;
}

// Runs sql with the numbers bound in order; `value` gets the first column of the first row
// (or stays as it was when there is none or it is NULL); `changes` the rows it changed.
int Run(sqlite3* db, const char* sql, std::initializer_list<int64_t> args, int64_t* value = nullptr,
        int64_t* changes = nullptr) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // The statement is finalized on every return, including when prepare fails and raw stays null.
    const Statement s(raw);
    if (rc != SQLITE_OK) {
        return rc;
    }
    int i = 0;
    for (const int64_t a : args) {
        sqlite3_bind_int64(raw, ++i, a);
    }
    rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
        if (value && sqlite3_column_type(raw, 0) != SQLITE_NULL) {
            *value = sqlite3_column_int64(raw, 0);
        }
        // Only the first row is read; any further rows count as success all the same.
        rc = SQLITE_DONE;
    }
    if (changes) {
        *changes = sqlite3_changes(db);
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int Finish(sqlite3* db, int rc, std::string& detail) {
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        detail = sqlite3_errmsg(db);
        // The rollback runs only while a transaction is still open, because SQLite may already
        // have rolled back on some errors.
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    return rc;
}

int DeleteRows(sqlite3* db, RetentionPass& pass, int batchRows) {
    int64_t deleted = 0;
    // Deletes the oldest rows by Time, at most batchRows of them, below the hour limit and at or
    // below the rowid limit.
    int rc = Run(db,
                 "DELETE FROM data WHERE rowid IN (SELECT rowid FROM data WHERE Time < ?1 AND rowid <= ?3 "
                 "ORDER BY Time LIMIT ?2)",
                 {pass.rowsBefore, batchRows, pass.keepRowsAbove}, nullptr, &deleted);
    if (rc != SQLITE_OK) {
        return rc;
    }
    // The summaries of every hour before the oldest row left are those of rows gone.
    int64_t oldest = pass.rowsBefore;
    // An empty table leaves oldest at rowsBefore. Example: with rowsBefore 10800 and the oldest
    // row left at 9000, kept is min(10800, 7200) = 7200.
    rc = Run(db, "SELECT min(Time) FROM data", {}, &oldest);
    const int64_t kept = std::min(pass.rowsBefore, HourFloor(oldest));
    if (rc == SQLITE_OK) {
        // max() means the summary boundary never moves back, even when a later batch sees an older
        // row.
        rc = Run(db, "UPDATE data_summary_kept SET before = max(before, ?1)", {kept});
    }
    if (rc == SQLITE_OK) {
        pass.rowsDeleted += deleted;
        // A short batch ends the rows half. If exactly batchRows were deleted, one more batch
        // runs, which may delete none.
        pass.rowsDone = deleted < batchRows;
    }
    return rc;
}

int DeleteSummaries(sqlite3* db, RetentionPass& pass, int batchRows) {
    // Never the summaries of rows still there, whatever the two settings say.
    int64_t kept = 0;
    // When no boundary is stored, kept stays 0, so the limit becomes at most hour 0.
    int rc = Run(db, "SELECT max(before) FROM data_summary_kept", {}, &kept);
    const int64_t before = std::min(pass.summariesBefore, HourFloor(kept));
    int64_t budget = batchRows;
    // The row-count summary comes first, then columns 2 and up; column 1 is not among them.
    std::array<int, kRecordColumns - 1> columns{};
    columns[0] = kSummaryRowCount;
    for (int c = 2; c < kRecordColumns; ++c) {
        columns[static_cast<std::size_t>(c - 1)] = c;
    }
    int64_t deleted = 0;
    for (const int span : kSummarySpans) {
        for (const int col : columns) {
            if (rc != SQLITE_OK || budget <= 0) {
                break;
            }
            int64_t n = 0;
            rc =
                Run(db,
                    "DELETE FROM data_summary WHERE span = ?1 AND col = ?2 AND bucket IN (SELECT bucket FROM "
                    "data_summary WHERE span = ?1 AND col = ?2 AND bucket < ?3 ORDER BY bucket LIMIT ?4)",
                    {span, col, before / span, budget}, nullptr, &n);
            budget -= n;
            deleted += n;
        }
    }
    if (rc == SQLITE_OK) {
        pass.summariesDeleted += deleted;
        // The summaries are done only if the budget was not used up. A batch that ends exactly at
        // zero budget is followed by another.
        pass.summariesDone = budget > 0;
    }
    return rc;
}

} // namespace

int64_t RetentionLimit(int days, int64_t now) {
    // Example: days 1 and now 100000 give 13600, floored to 10800.
    return HourFloor(now - static_cast<int64_t>(days) * kDay);
}

int BeginRetentionPass(sqlite3* db, const RetentionPolicy& policy, int64_t now, RetentionPass& pass,
                       std::string& detail) {
    pass = RetentionPass{};
    // Zero or negative days mark that half as done at once.
    pass.rowsDone = policy.keepDays <= 0;
    pass.summariesDone = policy.keepSummaryDays <= 0;
    if (!pass.rowsDone) {
        pass.rowsBefore = RetentionLimit(policy.keepDays, now);
        // Rows only come after the newest and the cursor only moves on: limits read now hold for
        // the whole pass.
        int64_t newest = 0;
        int64_t published = 0;
        // An empty table leaves newest at 0, so keepRowsAbove becomes -1 and no row goes.
        int rc = Run(db, "SELECT max(rowid) FROM data", {}, &newest);
        // A file without cursors has published nothing.
        int64_t cursors = 0;
        // Without the cursor table, published stays 0, so the min on the rowid limit holds back
        // every row.
        if (rc == SQLITE_OK && policy.keepUnpublished) {
            rc =
                Run(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'publish_cursor'",
                    {}, &cursors);
        }
        if (rc == SQLITE_OK && cursors > 0) {
            rc = Run(db, "SELECT last_rowid FROM publish_cursor WHERE stream = 'data'", {}, &published);
        }
        if (rc != SQLITE_OK) {
            detail = sqlite3_errmsg(db);
            return rc;
        }
        pass.keepRowsAbove = std::min(policy.keepRowsAbove, newest - 1);
        if (policy.keepUnpublished) {
            pass.keepRowsAbove = std::min(pass.keepRowsAbove, published);
            // Counted against the limit the settings give, so the words say what waits for the broker.
            rc = Run(db, "SELECT count(*) FROM data WHERE Time < ?1 AND rowid > ?2 AND rowid < ?3",
                     {pass.rowsBefore, published, newest}, &pass.rowsKeptUnpublished);
            if (rc != SQLITE_OK) {
                detail = sqlite3_errmsg(db);
                return rc;
            }
        }
        {
            // If no row lies above the rowid limit, oldestKept stays at rowsBefore and the limit
            // is unchanged.
            int64_t oldestKept = pass.rowsBefore;
            rc = Run(db, "SELECT min(Time) FROM data WHERE rowid > ?1", {pass.keepRowsAbove}, &oldestKept);
            if (rc != SQLITE_OK) {
                detail = sqlite3_errmsg(db);
                return rc;
            }
            // Whole hours only, so that the summaries of the hour it is in stay whole too.
            pass.rowsBefore = std::min(pass.rowsBefore, HourFloor(oldestKept));
        }
    }
    if (!pass.summariesDone) {
        pass.summariesBefore = RetentionLimit(policy.keepSummaryDays, now);
    }
    return SQLITE_OK;
}

int RetentionBatch(sqlite3* db, RetentionPass& pass, int batchRows, std::string& detail) {
    if (pass.Done()) {
        return SQLITE_OK;
    }
    // IMMEDIATE takes the write lock at BEGIN, so a busy file fails before any delete.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = !pass.rowsDone ? DeleteRows(db, pass, batchRows) : DeleteSummaries(db, pass, batchRows);
    }
    return Finish(db, rc, detail);
}

DatabaseResult RunRetention(const std::string& path, const RetentionPolicy& policy, int64_t now,
                            int batchRows, RetentionPass* done) {
    sqlite3* raw = nullptr;
    // Without the create flag, a missing file fails here instead of being made empty.
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    std::string detail;
    RetentionPass pass;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(raw, 5000);
        sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
        rc = BeginRetentionPass(raw, policy, now, pass, detail);
    } else {
        // raw is null when no handle could be made, so the text comes from the code itself.
        detail = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    }
    while (rc == SQLITE_OK && !pass.Done()) {
        rc = RetentionBatch(raw, pass, batchRows, detail);
    }
    // The pass is copied out even after a failure, so the caller sees how far it got.
    if (done) {
        *done = pass;
    }
    if (rc != SQLITE_OK) {
        // Failure returns false together with the detail and the SQLite code.
        return {false, "删除过期数据失败: " + detail, rc};
    }
    return {};
}
