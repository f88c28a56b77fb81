/*
 * Exports table `data` to a CSV file page by page. ExportRecordsCsv opens its own read-only
 * connection, reads rows in (Time, rowid) order kRowsPerRead at a time, formats each under the
 * RecordCsvHeader line with CsvTimeText and PutNumber, and writes through a TextLinesWriter.
 * ExpectedRows gives `progress` an estimate from the hourly summaries; on a read or write failure
 * or a cancel the partial file is deleted.
 */
#include "RecordCsv.h"

#include "Database.h"
#include "SensorDataFile.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

// Rows per read: each read is a short transaction of its own, so the recorder's commits are held
// up for a moment at most, never for the whole export.
constexpr int kRowsPerRead = 2000;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

std::string Failure(sqlite3* db, int rc) {
    return std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (" + sqlite3_errstr(rc) + ")";
}

// The shortest text that reads back as the same double; to_chars ignores the locale.
void PutNumber(std::string& line, double v) {
    // 64 bytes holds any shortest double text; if to_chars still fails the field stays empty, as
    // for a NULL.
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    if (ec == std::errc()) {
        line.append(text, end);
    }
}

// Rows of the range by the summaries of whole hours: enough for a progress bar.
int64_t ExpectedRows(sqlite3* db, double from, double to) {
    // Sums hourly row counts (span 3600, column 0) for buckets floor(from/3600)..floor(to/3600)
    // ending after the boundary in data_summary_kept; edge hours count whole, so it can exceed the
    // rows written. No match, a NULL boundary or a failed prepare gives 0. Example: from 7200.5,
    // to 10800 sums hours 2 and 3.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(
            db,
            "SELECT sum(n) FROM data_summary WHERE span = 3600 AND col = 0 AND bucket >= ?1 "
            "AND bucket <= ?2 AND bucket * 3600 + 3600 > (SELECT max(before) FROM data_summary_kept)",
            -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return 0;
    }
    const Statement s(raw);
    sqlite3_bind_int64(raw, 1, static_cast<int64_t>(std::floor(from / 3600)));
    sqlite3_bind_int64(raw, 2, static_cast<int64_t>(std::floor(to / 3600)));
    return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
}

} // namespace

std::string RecordCsvHeader() {
    // Starts at record column 2, as the read query does, so each name lines up with the field
    // written under it.
    std::string header = "time";
    for (int i = 2; i < kRecordColumns; ++i) {
        header += "," + RecordColumns()[static_cast<std::size_t>(i)].name;
    }
    return header;
}

std::string CsvTimeText(int64_t seconds, int ms) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03d", ms);
    return text;
}

std::string HistoryCsvPath(const std::string& desktopDir, std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    return desktopDir + "/历史数据" + stamp + ".csv";
}

CsvExport ExportRecordsCsv(const std::string& dbPath, const std::string& csvPath, double from, double to,
                           const std::function<bool(int64_t, int64_t)>& progress) {
    CsvExport out;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        out.reason = "无法打开数据库文件: " + Failure(raw, rc);
        return out;
    }
    // A read waits briefly for a commit in progress rather than failing.
    sqlite3_busy_timeout(raw, 2000);
    std::string sql = "SELECT rowid, Time, msTime";
    for (int i = 2; i < kRecordColumns; ++i) {
        sql += ", " + RecordColumns()[static_cast<std::size_t>(i)].name;
    }
    // Keyset paging: ?3 and ?4 hold the Time and rowid of the last row read, so each page resumes
    // right after it without rescanning, and rows sharing one Time split across pages without loss
    // or repeats.
    sql += " FROM data WHERE Time >= ?1 AND Time <= ?2 AND (Time > ?3 OR (Time = ?3 AND rowid > ?4)) "
           "ORDER BY Time, rowid LIMIT ?5";
    sqlite3_stmt* rawRead = nullptr;
    rc = sqlite3_prepare_v2(raw, sql.c_str(), -1, &rawRead, nullptr);
    const Statement read(rawRead);
    if (rc != SQLITE_OK) {
        out.reason = "读取数据出错: " + Failure(raw, rc);
        return out;
    }
    const int64_t expected = ExpectedRows(raw, from, to);

    TextLinesWriter writer(LineEncoding::Utf8);
    out.file = writer.Open(csvPath);
    if (!out.file) {
        out.reason = ExportFailureText(out.file.path, out.file.reason);
        return out;
    }
    bool written = writer.WriteLine(RecordCsvHeader());
    int64_t lastTime = std::numeric_limits<int64_t>::min();
    int64_t lastRowid = 0;
    std::string line;
    while (written && rc == SQLITE_OK) {
        if (progress && !progress(out.rows, expected)) {
            out.cancelled = true;
            break;
        }
        // Whole seconds widen the SQL range because Time has no fraction; the exact [from, to)
        // test follows. Example: from 100.5, to 200.25 reads Time 100..201, dropping Time 100 ms
        // 400 (100.4) and Time 200 ms 250 (200.25).
        sqlite3_bind_int64(rawRead, 1, static_cast<int64_t>(std::floor(from)));
        sqlite3_bind_int64(rawRead, 2, static_cast<int64_t>(std::ceil(to)));
        sqlite3_bind_int64(rawRead, 3, lastTime);
        sqlite3_bind_int64(rawRead, 4, lastRowid);
        sqlite3_bind_int(rawRead, 5, kRowsPerRead);
        int got = 0;
        int step = SQLITE_DONE;
        while (written && (step = sqlite3_step(rawRead)) == SQLITE_ROW) {
            ++got;
            // The cursor advances even for rows the exact test drops, so they are not fetched
            // again.
            lastRowid = sqlite3_column_int64(rawRead, 0);
            lastTime = sqlite3_column_int64(rawRead, 1);
            const int ms = sqlite3_column_int(rawRead, 2);
            const double t = static_cast<double>(lastTime) + ms / 1000.0;
            if (t < from || t >= to) {
                continue;
            }
            line = CsvTimeText(lastTime, ms);
            // Result column col holds record column col - 1 because rowid comes first; a NULL
            // leaves the field empty.
            for (int col = 3; col < kRecordColumns + 1; ++col) {
                line += ',';
                if (sqlite3_column_type(rawRead, col) != SQLITE_NULL) {
                    PutNumber(line, sqlite3_column_double(rawRead, col));
                }
            }
            written = writer.WriteLine(line);
            ++out.rows;
        }
        if (written) {
            rc = step == SQLITE_DONE ? SQLITE_OK : step;
        }
        sqlite3_reset(rawRead);
        // `got` counts rows fetched, filtered or not, so a short page means the query ran out.
        if (got < kRowsPerRead) {
            break;
        }
    }
    const ExportResult finished = writer.Finish();
    if (rc != SQLITE_OK) {
        out.reason = "读取数据出错: " + Failure(raw, rc);
    } else if (!finished) {
        out.file = finished;
        out.reason = ExportFailureText(finished.path, finished.reason);
    }
    // A cancel also counts as not ok and removes the file; `out.file.path` is the name the writer
    // actually opened, possibly a numbered one.
    if (!out.ok()) {
        // Half a range would pass for all of it in a spreadsheet.
        unlink(out.file.path.c_str());
        out.file.ok = false;
    } else {
        out.file = finished;
    }
    // Reports rows of rows at the end, filling the bar even when the estimate was off.
    if (progress && out.ok()) {
        progress(out.rows, out.rows);
    }
    return out;
}
