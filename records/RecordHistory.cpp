/*
 * Maintains and reads the per-span summaries in `data_summary` that let history views avoid
 * scanning raw rows. RepairSummaries compares `data_count` with the hourly row counts and, when
 * they differ, walks the hours from the summary boundary on, rebuilding through HourBuilder each
 * hour whose real row count disagrees. HistoryReader holds a read-only connection: Head gives the
 * count and time range, and ReadEnvelope turns a time range into one min/max/first/last point per
 * series and pixel column, from summaries at EnvelopeSpan's span or from raw rows when that span
 * is 0. Bucket's floor division is shared by writer and reader so both agree on bucket numbers.
 */
#include "RecordHistory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr int kHour = 3600;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Statement Prepare(sqlite3* db, const std::string& sql, int& rc) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    return Statement(s);
}

std::string Failure(sqlite3* db, int rc) {
    return std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + " (" + sqlite3_errstr(rc) + ")";
}

// One number from a query with up to two bound numbers; `fallback` when it yields no row or NULL.
int64_t Number(sqlite3* db, const std::string& sql, int& rc, int64_t fallback = 0,
               std::initializer_list<int64_t> args = {}) {
    Statement s = Prepare(db, sql, rc);
    if (rc != SQLITE_OK) {
        return fallback;
    }
    int i = 0;
    for (const int64_t a : args) {
        sqlite3_bind_int64(s.get(), ++i, a);
    }
    // rc keeps a prepare or step error so callers can chain calls on rc == SQLITE_OK and check
    // once; a returned row leaves rc at SQLITE_OK.
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_ROW) {
        return sqlite3_column_type(s.get(), 0) == SQLITE_NULL ? fallback : sqlite3_column_int64(s.get(), 0);
    }
    rc = step == SQLITE_DONE ? SQLITE_OK : step;
    return fallback;
}

// Floor division, so that times before 1970 fall in the bucket before, as SQLite's does not.
int64_t Bucket(int64_t t, int span) {
    // Example: t = -1, span 3600 gives -1 where truncating division gives 0; t = 7199 gives 1.
    return t >= 0 ? t / span : -((-t + span - 1) / span);
}

// The value columns of table `data` and their list for a SELECT.
std::string ValueColumns() {
    std::string list;
    for (int i = 2; i < kRecordColumns; ++i) {
        // Starts at record column 2, so in `SELECT Time, <list>` record column c is result column
        // c - 1.
        list += (i > 2 ? ", " : "") + RecordColumns()[i].name;
    }
    return list;
}

struct Acc {
    int64_t n = 0;
    double lo = 0;
    double hi = 0;
    double total = 0;
    void Add(double v) {
        // The first value seeds lo and hi because n is still 0. Example: Add(5) then Add(2) leaves
        // n 2, lo 2, hi 5, total 7.
        lo = n ? std::min(lo, v) : v;
        hi = n ? std::max(hi, v) : v;
        total += v;
        ++n;
    }
};

// Rebuilds the summaries of hour h from its rows, in one transaction.
class HourBuilder {
  public:
    // Prepares the three statements in order and stops at the first failure; Status() must be
    // checked before Rebuild, which steps them directly.
    explicit HourBuilder(sqlite3* db) : m_db(db) {
        m_rc = SQLITE_OK;
        m_delete = Prepare(
            db, "DELETE FROM data_summary WHERE span = ?1 AND col = ?2 AND bucket >= ?3 AND bucket < ?4",
            m_rc);
        if (m_rc == SQLITE_OK) {
            m_insert = Prepare(db,
                               "INSERT INTO data_summary (span, col, bucket, n, lo, hi, total) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                               m_rc);
        }
        if (m_rc == SQLITE_OK) {
            m_rows = Prepare(
                db, "SELECT Time, " + ValueColumns() + " FROM data WHERE Time >= ?1 AND Time < ?2", m_rc);
        }
        for (const int span : kSummarySpans) {
            // Each span gets kHour / span buckets of kRecordColumns accumulators, stored bucket by
            // bucket: bucket b, column c sits at b * kRecordColumns + c.
            m_acc.emplace_back(static_cast<std::size_t>(kHour / span) * kRecordColumns);
        }
    }
    int Status() const { return m_rc; }

    // Inside one write transaction it deletes the hour's existing summaries, scans the hour's rows
    // once into every span's buckets and inserts a row per non-empty bucket and column; any
    // failure rolls back, leaving the hour's old summaries in place.
    int Rebuild(int64_t hour) {
        for (auto& level : m_acc) {
            std::fill(level.begin(), level.end(), Acc{});
        }
        const int64_t start = hour * kHour;
        int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (std::size_t l = 0; l < kSummarySpans.size() && rc == SQLITE_OK; ++l) {
            const int span = kSummarySpans[l];
            for (int col = 0; col < kRecordColumns && rc == SQLITE_OK; ++col) {
                // Column 1 has no summaries; nothing below fills its accumulators, so nothing is
                // inserted for it either.
                if (col == 1) {
                    continue;
                }
                sqlite3_stmt* d = m_delete.get();
                sqlite3_bind_int(d, 1, span);
                sqlite3_bind_int(d, 2, col);
                // Buckets [start / span, (start + kHour) / span) are this hour's. Example: hour 2,
                // span 60 gives buckets 120 up to 179.
                sqlite3_bind_int64(d, 3, start / span);
                sqlite3_bind_int64(d, 4, (start + kHour) / span);
                const int step = sqlite3_step(d);
                rc = step == SQLITE_DONE ? SQLITE_OK : step;
                sqlite3_reset(d);
            }
        }
        sqlite3_stmt* r = m_rows.get();
        sqlite3_bind_int64(r, 1, start);
        sqlite3_bind_int64(r, 2, start + kHour);
        while (rc == SQLITE_OK) {
            const int step = sqlite3_step(r);
            if (step != SQLITE_ROW) {
                rc = step == SQLITE_DONE ? SQLITE_OK : step;
                break;
            }
            // The query keeps Time within the hour, so offset is 0..3599 and offset / span picks
            // the bucket in each span's array.
            const int64_t offset = sqlite3_column_int64(r, 0) - start;
            for (std::size_t l = 0; l < kSummarySpans.size(); ++l) {
                Acc* bucket = &m_acc[l][static_cast<std::size_t>(offset / kSummarySpans[l]) * kRecordColumns];
                // The row-count entry counts every row, while each value column counts only its
                // non-NULL values, so that n is the divisor a reader uses for the mean.
                bucket[kSummaryRowCount].n++;
                for (int col = 2; col < kRecordColumns; ++col) {
                    if (sqlite3_column_type(r, col - 1) != SQLITE_NULL) {
                        bucket[col].Add(sqlite3_column_double(r, col - 1));
                    }
                }
            }
        }
        sqlite3_reset(r);
        // In key order (span, column, bucket): each insert lands beside the one before.
        for (std::size_t l = 0; l < kSummarySpans.size() && rc == SQLITE_OK; ++l) {
            const int span = kSummarySpans[l];
            // k walks column by column: col = k / buckets, bucket = k % buckets. Example with 60
            // buckets: k 0..59 is column 0, buckets 0..59, and k 60 is column 1, bucket 0.
            const std::size_t buckets = m_acc[l].size() / kRecordColumns;
            for (std::size_t k = 0; k < m_acc[l].size() && rc == SQLITE_OK; ++k) {
                const int col = static_cast<int>(k / buckets);
                const std::size_t i = (k % buckets) * kRecordColumns + static_cast<std::size_t>(col);
                const Acc& a = m_acc[l][i];
                // A bucket without data gets no row at all.
                if (a.n == 0) {
                    continue;
                }
                sqlite3_stmt* s = m_insert.get();
                sqlite3_bind_int(s, 1, span);
                sqlite3_bind_int(s, 2, col);
                sqlite3_bind_int64(s, 3, start / span + static_cast<int64_t>(i / kRecordColumns));
                sqlite3_bind_int64(s, 4, a.n);
                if (col == kSummaryRowCount) {
                    sqlite3_bind_null(s, 5);
                    sqlite3_bind_null(s, 6);
                    sqlite3_bind_null(s, 7);
                } else {
                    sqlite3_bind_double(s, 5, a.lo);
                    sqlite3_bind_double(s, 6, a.hi);
                    sqlite3_bind_double(s, 7, a.total);
                }
                const int step = sqlite3_step(s);
                rc = step == SQLITE_DONE ? SQLITE_OK : step;
                sqlite3_reset(s);
            }
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(m_db)) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return rc;
    }

  private:
    sqlite3* m_db;
    int m_rc;
    Statement m_delete;
    Statement m_insert;
    Statement m_rows;
    std::vector<std::vector<Acc>> m_acc; // per span: buckets of the hour x columns
};

} // namespace

// Opens its own read-write connection. When `data_count` equals the sum of hourly row counts from
// the boundary hour on, nothing is scanned and checkedOnly is set; otherwise every hour holding
// rows or a summary, from the boundary hour to the last, is counted and rebuilt when it disagrees.
SummaryRepair RepairSummaries(const std::string& path, const std::function<bool(double)>& progress,
                              int busyTimeoutMs) {
    SummaryRepair out;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const Db db(raw);
    auto fail = [&](int code) {
        out.ok = false;
        out.reason = "汇总数据无法更新: " + Failure(raw, code);
        return out;
    };
    if (rc != SQLITE_OK) {
        return fail(rc);
    }
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);

    // An empty table yields NULL and so the fallback 0, putting keptHour at 0.
    const int64_t kept = Number(raw, "SELECT max(before) FROM data_summary_kept", rc);
    const int64_t keptHour = Bucket(kept, kHour);
    const int64_t rows = rc == SQLITE_OK ? Number(raw, "SELECT n FROM data_count", rc) : 0;
    const int64_t summed =
        rc == SQLITE_OK
            ? Number(raw, "SELECT sum(n) FROM data_summary WHERE span = 3600 AND col = 0 AND bucket >= ?1",
                     rc, 0, {keptHour})
            : 0;
    if (rc != SQLITE_OK) {
        return fail(rc);
    }
    if (rows == summed) {
        out.checkedOnly = true;
        return out;
    }
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    const std::string nextData = "SELECT min(Time) FROM data WHERE Time >= ?1";
    const std::string nextSummary =
        "SELECT min(bucket) FROM data_summary WHERE span = 3600 AND col = 0 AND bucket >= ?1";
    // Next hour at or after `from` with either a data row or an hourly summary, or kNone when
    // neither exists; hours with neither are skipped since both counts would be 0 and agree.
    auto nextHour = [&](int64_t from) {
        const int64_t t = Number(raw, nextData, rc, kNone, {from * kHour});
        const int64_t h = rc == SQLITE_OK ? Number(raw, nextSummary, rc, kNone, {from}) : kNone;
        return std::min(t == kNone ? kNone : Bucket(t, kHour), h);
    };
    const int64_t lastData = Number(raw, "SELECT max(Time) FROM data", rc, kNone);
    const int64_t lastSummary =
        Number(raw, "SELECT max(bucket) FROM data_summary WHERE span = 3600 AND col = 0", rc, kNone);
    // Each side defaults to keptHour when empty, so the walk ends at the later of the last data
    // hour and the last summarised hour.
    const int64_t last = std::max(lastData == kNone ? keptHour : Bucket(lastData, kHour),
                                  lastSummary == kNone ? keptHour : lastSummary);
    int64_t hour = nextHour(keptHour);
    const int64_t first = hour;
    HourBuilder builder(raw);
    if (rc == SQLITE_OK) {
        rc = builder.Status();
    }
    while (rc == SQLITE_OK && hour <= last) {
        // Example: first 10, last 19, hour 15 gives 5 / 10 = 0.5; a cancel keeps the hours already
        // rebuilt, each committed on its own.
        if (progress &&
            !progress(static_cast<double>(hour - first) / static_cast<double>(last - first + 1))) {
            out.cancelled = true;
            return out;
        }
        const int64_t counted = Number(raw, "SELECT count(*) FROM data WHERE Time >= ?1 AND Time < ?2", rc, 0,
                                       {hour * kHour, hour * kHour + kHour});
        // An hour without an hourly summary counts as 0. Example: a summary of 40 rows for an hour
        // whose rows are gone gives counted 0, so Rebuild deletes its summaries and inserts none.
        const int64_t kept_n =
            rc == SQLITE_OK
                ? Number(raw, "SELECT n FROM data_summary WHERE span = 3600 AND col = 0 AND bucket = ?1", rc,
                         0, {hour})
                : 0;
        ++out.hoursChecked;
        if (rc == SQLITE_OK && counted != kept_n) {
            rc = builder.Rebuild(hour);
            ++out.hoursRebuilt;
        }
        if (rc == SQLITE_OK) {
            // With no later hour, kNone exceeds `last` and ends the loop.
            hour = nextHour(hour + 1);
        }
    }
    if (rc != SQLITE_OK) {
        return fail(rc);
    }
    if (progress) {
        progress(1.0);
    }
    return out;
}

int EnvelopeSpan(double from, double to, int columns) {
    // Takes the last entry of kSummarySpans no longer than the seconds one column covers, or 0
    // (raw rows) when none fits. Example: 3600 s over 600 columns is 6 s per column, so no span
    // above 6 is chosen.
    if (columns <= 0 || !(to > from)) {
        return 0;
    }
    const double perColumn = (to - from) / columns;
    int span = 0;
    for (const int s : kSummarySpans) {
        if (s <= perColumn) {
            span = s;
        }
    }
    return span;
}

struct HistoryReader::Connection {
    sqlite3* db = nullptr;
};

HistoryReader::HistoryReader() : m_c(std::make_unique<Connection>()) {}

HistoryReader::~HistoryReader() {
    Close();
}

DatabaseResult HistoryReader::Open(const std::string& path) {
    Close();
    // The open can leave a handle even on failure; its message is read before Close releases it.
    const int rc = sqlite3_open_v2(path.c_str(), &m_c->db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = "无法打开数据库文件: " + Failure(m_c->db, rc);
        Close();
        return {false, reason};
    }
    // A read waits briefly for a commit in progress rather than failing.
    sqlite3_busy_timeout(m_c->db, 2000);
    return {};
}

void HistoryReader::Close() {
    if (m_c->db) {
        sqlite3_close(m_c->db);
        m_c->db = nullptr;
    }
}

bool HistoryReader::IsOpen() const {
    return m_c->db != nullptr;
}

bool HistoryReader::Head(HistoryHead& head, std::string* failure) {
    head = HistoryHead{};
    sqlite3* db = m_c->db;
    if (!db) {
        if (failure) {
            *failure = "数据库未连接";
        }
        return false;
    }
    int rc = SQLITE_OK;
    // One statement reads all three from the same snapshot; on an empty table the time subqueries
    // are NULL and read back as 0.0.
    Statement s = Prepare(db,
                          "SELECT (SELECT n FROM data_count), "
                          "(SELECT Time + msTime / 1000.0 FROM data ORDER BY Time, msTime LIMIT 1), "
                          "(SELECT Time + msTime / 1000.0 FROM data ORDER BY Time DESC, msTime DESC LIMIT 1)",
                          rc);
    if (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        head.count = sqlite3_column_int64(s.get(), 0);
        head.first = sqlite3_column_double(s.get(), 1);
        head.last = sqlite3_column_double(s.get(), 2);
        return true;
    }
    if (failure) {
        *failure = "读取数据出错: " + Failure(db, rc);
    }
    return false;
}

namespace {

// Where a time falls among the pixel columns.
struct Columns {
    double from;
    double scale; // columns per second
    int count;
    // Example: from 0, scale 10 (600 columns over 60 s): t 12.34 gives column 123; a time at or
    // past the end clamps to the last column.
    int At(double t) const {
        return std::clamp(static_cast<int>(std::floor((t - from) * scale)), 0, count - 1);
    }
};

// The first merge seeds every field. Later ones widen lo and hi, take `first` from the earliest
// start time and `last` from the latest end time, with >= so that among equal end times the one
// merged later wins.
void Merge(EnvelopePoint& p, float lo, float hi, float first, float last, double t0, double t1) {
    if (!p.has) {
        p = {true, lo, hi, first, last, t0, t1};
        return;
    }
    p.lo = std::min(p.lo, lo);
    p.hi = std::max(p.hi, hi);
    if (t0 < p.firstTime) {
        p.first = first;
        p.firstTime = t0;
    }
    if (t1 >= p.lastTime) {
        p.last = last;
        p.lastTime = t1;
    }
}

} // namespace

Envelope HistoryReader::ReadEnvelope(const EnvelopeRequest& request) {
    Envelope out;
    out.request = request;
    sqlite3* db = m_c->db;
    const int columns = request.columns;
    // A degenerate request gives empty points for every series and column, and counts as ok
    // whenever a connection exists.
    if (!db || columns <= 0 || !(request.to > request.from)) {
        out.ok = db != nullptr;
        out.reason = db ? "" : "数据库未连接";
        out.points.assign(request.series.size(), std::vector<EnvelopePoint>(std::max(columns, 0)));
        return out;
    }
    out.points.assign(request.series.size(), std::vector<EnvelopePoint>(columns));
    // A negative request.span asks for the automatic choice; 0 or more forces that span, with 0
    // meaning raw rows.
    out.span = request.span >= 0 ? request.span : EnvelopeSpan(request.from, request.to, columns);
    const Columns px{request.from, columns / (request.to - request.from), columns};
    // All series from one snapshot.
    int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (out.span > 0) {
        const int span = out.span;
        Statement s =
            Prepare(db,
                    "SELECT bucket, n, lo, hi, total FROM data_summary WHERE span = ?1 AND col = ?2 "
                    "AND bucket >= ?3 AND bucket <= ?4",
                    rc);
        // b1 is the bucket of the last whole second before `to`. Example: from 100.5, to 200, span
        // 60 gives b0 1 and b1 3, covering 60..240 s; bucket 1 is kept since it overlaps 100.5.
        const int64_t b0 = Bucket(static_cast<int64_t>(std::floor(request.from)), span);
        const int64_t b1 = Bucket(static_cast<int64_t>(std::ceil(request.to)) - 1, span);
        for (std::size_t i = 0; i < request.series.size() && rc == SQLITE_OK; ++i) {
            sqlite3_bind_int(s.get(), 1, span);
            sqlite3_bind_int(s.get(), 2, request.series[i]);
            sqlite3_bind_int64(s.get(), 3, b0);
            sqlite3_bind_int64(s.get(), 4, b1);
            std::vector<EnvelopePoint>& points = out.points[i];
            int step;
            while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
                ++out.rowsRead;
                const double t0 = static_cast<double>(sqlite3_column_int64(s.get(), 0)) * span;
                const double t1 = t0 + span;
                if (t1 <= request.from || t0 >= request.to) {
                    continue;
                }
                const auto n = static_cast<double>(sqlite3_column_int64(s.get(), 1));
                const auto lo = static_cast<float>(sqlite3_column_double(s.get(), 2));
                const auto hi = static_cast<float>(sqlite3_column_double(s.get(), 3));
                // total / n is the mean of the values the bucket held; it serves as both first and
                // last, since a summary keeps no order within its bucket.
                const auto mean = static_cast<float>(sqlite3_column_double(s.get(), 4) / n);
                // A bucket may straddle two columns: both get its extremes, so none is lost.
                const int c0 = px.At(std::max(t0, request.from));
                // The 1e-6 keeps a bucket ending exactly on a column boundary out of the next
                // column.
                const int c1 = px.At(std::min(t1, request.to) - 1e-6);
                for (int c = c0; c <= c1; ++c) {
                    Merge(points[static_cast<std::size_t>(c)], lo, hi, mean, mean, t0, t1);
                }
            }
            rc = step == SQLITE_DONE ? SQLITE_OK : step;
            sqlite3_reset(s.get());
        }
    } else {
        // One query returns all series side by side, series i in result column i + 1, bounded by
        // the same whole-second widening as the summary path.
        std::string sql = "SELECT Time + msTime / 1000.0";
        for (const int col : request.series) {
            sql += ", " + RecordColumns()[static_cast<std::size_t>(col)].name;
        }
        sql += " FROM data WHERE Time >= ?1 AND Time <= ?2 ORDER BY Time, rowid";
        Statement s = Prepare(db, sql, rc);
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(s.get(), 1, static_cast<int64_t>(std::floor(request.from)));
            sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(std::ceil(request.to)));
            int step;
            while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
                ++out.rowsRead;
                const double t = sqlite3_column_double(s.get(), 0);
                if (t < request.from || t >= request.to) {
                    continue;
                }
                const int c = px.At(t);
                for (std::size_t i = 0; i < request.series.size(); ++i) {
                    const int column = static_cast<int>(i) + 1;
                    if (sqlite3_column_type(s.get(), column) == SQLITE_NULL) {
                        continue;
                    }
                    const auto v = static_cast<float>(sqlite3_column_double(s.get(), column));
                    // A raw value is its own lo, hi, first and last, at time t.
                    Merge(out.points[i][static_cast<std::size_t>(c)], v, v, v, v, t, t);
                }
            }
            rc = step == SQLITE_DONE ? SQLITE_OK : step;
        }
    }
    if (rc != SQLITE_OK) {
        out.ok = false;
        out.reason = "读取历史数据出错: " + Failure(db, rc);
    }
    // Ends the read transaction whether reading failed or not; no COMMIT is sent when BEGIN opened
    // none.
    if (!sqlite3_get_autocommit(db)) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    return out;
}
