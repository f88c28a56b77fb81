// Table `alarm` as this version keeps it: made when missing, given the columns that a table of an
// earlier version lacks (its rows keep working: the new fields read empty), and read with NULL in
// place of a column that a file opened read-only cannot be given.
#pragma once

#include <string>

struct sqlite3;

// Makes the table and its indexes when missing and adds the missing columns; SQLite's result.
int EnsureAlarmTable(sqlite3* db);
// Every field in the order ReadAlarm reads them: Time, msTime, Sensor, Axis, Zone, Value, rowid,
// Kind, ZoneLeft, Limits, Peak, Duration, Words, AckNeeded, AckTime; with `db`, NULL in place of
// a column its table lacks.
std::string AlarmSelectColumns(sqlite3* db);
// "SELECT <AlarmSelectColumns(db)> FROM alarm".
std::string AlarmSelectSql(sqlite3* db);
// The count of rows waiting for acknowledgement; 0 in a table of an earlier version.
std::string UnacknowledgedCountSql(sqlite3* db);
// Whether the table has the acknowledgements' numbers (a file opened read-only may lack them).
bool HasAckSeq(sqlite3* db);
// Acknowledging at ?1 the row ?2 (the other: every row that waits): each row acknowledged is given
// the next number above the highest so far (AckSeq), in rowid order; a row keeps its number.
const char* AcknowledgeAlarmSql();
const char* AcknowledgeAllAlarmsSql();
// The INSERT of every field but the id, in the order of AlarmSelectSql.
const char* AlarmInsertSql();
