#include "AlarmTable.h"

#include <sqlite3.h>

#include <set>

namespace {

// The table as the first version made it; kept apart from `data`, which another tool may read as
// it is. The index lets the newest rows be read from its end at any size of the table; its keys
// end in rowid, so equal times keep insertion order.
constexpr const char* kAlarmTableSql =
    "CREATE TABLE IF NOT EXISTS alarm (Time INTEGER NOT NULL, "
    "msTime INTEGER NOT NULL, Sensor INTEGER NOT NULL, Axis TEXT, Zone TEXT, "
    "Value REAL); CREATE INDEX IF NOT EXISTS alarm_time ON alarm (Time, msTime)";

struct AddedColumn {
    const char* name;
    const char* type;
};
// Added later, in this order; a row written before has NULL in each.
constexpr AddedColumn kAddedColumns[] = {
    {"Kind", "TEXT"},     {"ZoneLeft", "TEXT"}, {"Limits", "TEXT"},       {"Peak", "REAL"},
    {"Duration", "REAL"}, {"Words", "TEXT"},    {"AckNeeded", "INTEGER"}, {"AckTime", "INTEGER"},
};

// Only the rows that wait: the tab's count and "全部确认" stay cheap however long the record.
constexpr const char* kWaitingIndexSql =
    "CREATE INDEX IF NOT EXISTS alarm_waiting ON alarm (AckNeeded) WHERE AckNeeded = 1 AND AckTime IS NULL";

// The number an acknowledgement gives each row it acknowledges, above every number so far: the
// order in which acknowledgements are published. Not read by the page or the export.
constexpr AddedColumn kAckSeqColumn = {"AckSeq", "INTEGER"};
constexpr const char* kAckSeqIndexSql = "CREATE INDEX IF NOT EXISTS alarm_ack_seq ON alarm (AckSeq)";

std::set<std::string> AlarmColumns(sqlite3* db) {
    std::set<std::string> names;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('alarm')", -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        }
    }
    sqlite3_finalize(s);
    return names;
}

} // namespace

int EnsureAlarmTable(sqlite3* db) {
    int rc = sqlite3_exec(db, kAlarmTableSql, nullptr, nullptr, nullptr);
    const std::set<std::string> have = rc == SQLITE_OK ? AlarmColumns(db) : std::set<std::string>{};
    for (const AddedColumn& c : kAddedColumns) {
        if (rc == SQLITE_OK && !have.count(c.name)) {
            rc = sqlite3_exec(db,
                              (std::string("ALTER TABLE alarm ADD COLUMN ") + c.name + " " + c.type).c_str(),
                              nullptr, nullptr, nullptr);
        }
    }
    if (rc == SQLITE_OK && !have.count(kAckSeqColumn.name)) {
        rc = sqlite3_exec(
            db,
            (std::string("ALTER TABLE alarm ADD COLUMN ") + kAckSeqColumn.name + " " + kAckSeqColumn.type)
                .c_str(),
            nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kWaitingIndexSql, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kAckSeqIndexSql, nullptr, nullptr, nullptr);
    }
    return rc;
}

std::string AlarmSelectColumns(sqlite3* db) {
    const std::set<std::string> have = db ? AlarmColumns(db) : std::set<std::string>{};
    std::string list = "Time, msTime, Sensor, Axis, Zone, Value, rowid";
    for (const AddedColumn& c : kAddedColumns) {
        list += ", ";
        list += !db || have.count(c.name) ? c.name : "NULL";
    }
    return list;
}

std::string AlarmSelectSql(sqlite3* db) {
    return "SELECT " + AlarmSelectColumns(db) + " FROM alarm";
}

std::string UnacknowledgedCountSql(sqlite3* db) {
    return AlarmColumns(db).count("AckTime")
               ? "SELECT count(*) FROM alarm WHERE AckNeeded = 1 AND AckTime IS NULL"
               : "SELECT 0";
}

const char* AlarmInsertSql() {
    return "INSERT INTO alarm (Time, msTime, Sensor, Axis, Zone, Value, Kind, ZoneLeft, Limits, Peak, "
           "Duration, Words, AckNeeded, AckTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

bool HasAckSeq(sqlite3* db) {
    return AlarmColumns(db).count(kAckSeqColumn.name) > 0;
}

const char* AcknowledgeAlarmSql() {
    return "UPDATE alarm SET AckTime = ?1, AckSeq = (SELECT ifnull(max(AckSeq), 0) + 1 FROM alarm) "
           "WHERE rowid = ?2 AND AckNeeded = 1 AND AckTime IS NULL";
}

const char* AcknowledgeAllAlarmsSql() {
    // Numbered in rowid order from one snapshot taken before the update.
    return "UPDATE alarm SET AckTime = ?1, AckSeq = w.n FROM (SELECT rowid AS id, "
           "(SELECT ifnull(max(AckSeq), 0) FROM alarm) + row_number() OVER (ORDER BY rowid) AS n "
           "FROM alarm WHERE AckNeeded = 1 AND AckTime IS NULL) AS w WHERE alarm.rowid = w.id";
}
