// Emptying the record database at once, whatever its size: in one short transaction table `data`
// and its summaries are renamed aside and made again empty, with their triggers, and the count
// is set to 0. Deleting millions of rows would hold the file for a minute (the pages are visited
// one by one); the renamed tables are emptied afterwards in small batches that never hold it for
// long, and their pages are reused by the rows that follow.
#pragma once

#include "Database.h"

#include <functional>
#include <string>

struct sqlite3;

// On an open connection; returns the SQLite result and, on failure, its message in `detail`.
// Rolls back what it began when it fails.
int ClearRecordTables(sqlite3* db, std::string& detail);

// The same on a connection of its own, for a thread other than the window's; waits up to
// `busyTimeoutMs` for another connection's lock.
DatabaseResult ClearRecords(const std::string& path, int busyTimeoutMs = 5000);

// Whether tables put aside by a clear still wait to be emptied (also when another connection's
// lock kept the look from answering within `busyTimeoutMs`).
bool ClearedTablesWait(const std::string& path, int busyTimeoutMs = 1000);

// Empties and drops the tables put aside by earlier clears, `batchRows` rows per transaction,
// and gives table `data` back its time index once the old one has gone with them. `progress`
// gets the rows deleted so far and returns false to stop; the next call goes on. Between batches
// it rests `pauseMs`, so that the window's own writes (which do not wait for a lock) mostly find
// the file free.
DatabaseResult PurgeClearedTables(const std::string& path,
                                  const std::function<bool(int64_t deleted)>& progress, int batchRows = 5000,
                                  int busyTimeoutMs = 5000, int pauseMs = 50);
