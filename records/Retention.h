// Keeping the record database to a size: rows older than [DAQ] KEEP_DAYS go, and the summaries
// of rows already gone once they are older than [DAQ] KEEP_SUMMARY_DAYS. A pass works in batches
// of its own short transactions, so that recording waits a moment at most between them.
// Rows go in whole hours, oldest first, and data_summary_kept follows them: the summaries of
// the hours that remain always equal a recount of their rows, those of the hours gone stay.
#pragma once

#include "Database.h"

#include <cstdint>
#include <limits>
#include <string>

struct sqlite3;

struct RetentionPolicy {
    int keepDays = 0;        // 0: every row stays
    int keepSummaryDays = 0; // 0: summaries stay for ever
    // A row with a rowid above this is never deleted, however old (e.g. one not yet published).
    int64_t keepRowsAbove = std::numeric_limits<int64_t>::max();
    // Publishing is on: no row after the file's publishing cursor goes, however old.
    bool keepUnpublished = false;
    bool Active() const { return keepDays > 0 || keepSummaryDays > 0; }
};

// What one pass goes by, fixed at its start, and how far it got.
struct RetentionPass {
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
    int64_t rowsBefore = kNone; // rows with Time below this go: a whole hour
    int64_t keepRowsAbove = std::numeric_limits<int64_t>::max();
    int64_t summariesBefore = kNone; // summaries of buckets ending by this go (and by the rows')
    int64_t rowsDeleted = 0;
    // Rows past the limit kept only because the broker has not had them yet.
    int64_t rowsKeptUnpublished = 0;
    int64_t summariesDeleted = 0;
    bool rowsDone = false;
    bool summariesDone = false;
    bool Done() const { return rowsDone && summariesDone; }
};

// The hour limit of rows kept `days` days before `now`: the start of the hour that holds the
// moment `days` x 24 h ago, so a row goes once its whole hour is older than that.
int64_t RetentionLimit(int days, int64_t now);

// The limits of a pass at `now` (seconds since 1970). The oldest row kept for its rowid holds
// the limit back to its own hour. The newest row always stays: a new row takes the largest rowid
// plus one, and a table emptied would number its rows from 1 again, behind the publishing cursor.
int BeginRetentionPass(sqlite3* db, const RetentionPolicy& policy, int64_t now, RetentionPass& pass,
                       std::string& detail);
// One transaction of at most `batchRows` rows (then summaries) deleted. Returns the SQLite result;
// a failed batch is rolled back and may be tried again.
int RetentionBatch(sqlite3* db, RetentionPass& pass, int batchRows, std::string& detail);

// A whole pass on a connection of its own (tools, tests).
DatabaseResult RunRetention(const std::string& path, const RetentionPolicy& policy, int64_t now,
                            int batchRows = 2000, RetentionPass* done = nullptr);
