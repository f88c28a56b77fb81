// What the connections of the records core share of the file's tables: how a row of `data` and of
// `alarm` is read, and the publishing cursors, which a clear resets in its own transaction.
#pragma once

#include "Database.h"
#include "PublishOutbox.h"

#include <string>

struct sqlite3;
struct sqlite3_stmt;

// The columns of table `data` (`alarm`) for a SELECT, and the row they read from column 0 on.
std::string DataColumnList();
void ReadDataRow(sqlite3_stmt* s, RecordRow& row);
std::string AlarmColumnList();
AlarmRecord ReadAlarmRow(sqlite3_stmt* s);

// Makes table `publish_cursor` with a row per stream when the file lacks them (a write only then).
int MakePublishCursor(sqlite3* db);
// Inside the caller's transaction that emptied the stream's table: its cursor back to 0 and a new
// generation, so that no acknowledgement of a row of the old table moves it.
int ResetPublishCursor(sqlite3* db, PublishStream stream);
// Rows and alarms after the cursors, from one snapshot; a file without cursors has published
// nothing.
int ReadPublishBacklog(sqlite3* db, PublishBacklog& out);
