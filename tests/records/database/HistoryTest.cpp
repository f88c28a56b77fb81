// Summaries beside table `data` and the envelope read from them or from the rows.
#include "HistoryView.h"
#include "RecordClear.h"
#include "RecordDbFixture.h"
#include "RecordHistory.h"
#include "Retention.h"

#include <cmath>
#include <optional>

using namespace recordtest;

namespace {

constexpr int64_t kHourStart = 1699999200; // a whole hour, UTC
constexpr int kTemp1 = 2;                  // RecordColumns index of Temp1
constexpr int kXvel1 = 4;

struct Row {
    double t; // seconds after kHourStart
    std::optional<double> temp;
};

// Rows written by another program, optionally without our triggers (as an older tool makes them).
void InsertRows(const std::filesystem::path& path, const std::vector<Row>& rows, bool withTriggers = true) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "BEGIN;";
    if (!withTriggers) {
        sql += "DROP TRIGGER data_summary_insert;";
    }
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO data (Time, msTime, Temp1, Xvel1) VALUES (?, ?, ?, ?)", -1,
                                 &s, nullptr),
              SQLITE_OK);
    for (const Row& r : rows) {
        const double whole = std::floor(r.t);
        sqlite3_bind_int64(s, 1, kHourStart + static_cast<int64_t>(whole));
        sqlite3_bind_int(s, 2, static_cast<int>(std::lround((r.t - whole) * 1000)));
        if (r.temp) {
            sqlite3_bind_double(s, 3, *r.temp);
            sqlite3_bind_double(s, 4, *r.temp / 10);
        } else {
            sqlite3_bind_null(s, 3);
            sqlite3_bind_null(s, 4);
        }
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // Dropped inside the transaction and never made again: the file is as the other tool left it.
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A column as text: "" without a value, else "lo..hi".
std::vector<std::string> Texts(const std::vector<EnvelopePoint>& points) {
    std::vector<std::string> out;
    for (const EnvelopePoint& p : points) {
        char text[64] = "";
        if (p.has) {
            std::snprintf(text, sizeof text, "%g..%g", static_cast<double>(p.lo), static_cast<double>(p.hi));
        }
        out.emplace_back(text);
    }
    return out;
}

std::vector<Row> Steady(double from, double to, double step, double value) {
    std::vector<Row> rows;
    for (double t = from; t < to; t += step) {
        rows.push_back({t, value});
    }
    return rows;
}

template <typename T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EnvelopeCase {
    const char* name;
    std::vector<Row> rows;
    double from, to; // after kHourStart
    int columns;
    int span; // the read EnvelopeSpan must choose
    std::vector<std::string> expected;
};

class EnvelopeOf : public RecordDb, public testing::WithParamInterface<EnvelopeCase> {};

TEST_P(EnvelopeOf, KeepsEverySpikeAndShowsGaps) {
    const EnvelopeCase& c = GetParam();
    InsertRows(m_path, c.rows);
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(m_path.string()));
    EnvelopeRequest request;
    request.from = kHourStart + c.from;
    request.to = kHourStart + c.to;
    request.columns = c.columns;
    request.series = {kTemp1};
    const Envelope e = reader.ReadEnvelope(request);
    ASSERT_TRUE(e.ok) << e.reason;
    EXPECT_EQ(e.span, c.span);
    ASSERT_EQ(e.points.size(), 1u);
    EXPECT_EQ(Texts(e.points[0]), c.expected);
}

const std::vector<Row> kNulls = {{0, 1}, {1, 2}, {2, std::nullopt}, {3, std::nullopt}, {4, 5}};

INSTANTIATE_TEST_SUITE_P(
    Series, EnvelopeOf,
    testing::Values(
        // From the rows: a range of 5 s over 5 columns.
        EnvelopeCase{"spike",
                     Steady(0, 5, 0.25, 1) + std::vector<Row>{{2.5, 100}},
                     0,
                     5,
                     5,
                     0,
                     {"1..1", "1..1", "1..100", "1..1", "1..1"}},
        EnvelopeCase{"gap",
                     Steady(0, 1.5, 0.25, 1) + Steady(4, 5, 0.25, 2),
                     0,
                     5,
                     5,
                     0,
                     {"1..1", "1..1", "", "", "2..2"}},
        EnvelopeCase{"nulls", kNulls, 0, 5, 5, 0, {"1..1", "2..2", "", "", "5..5"}},
        EnvelopeCase{"single_row", {{3.2, 7}}, 0, 5, 5, 0, {"", "", "", "7..7", ""}},
        EnvelopeCase{"no_rows_in_range", Steady(0, 5, 1, 1), 10, 15, 5, 0, {"", "", "", "", ""}},
        // From the summaries: an hour over 6 columns of 10 minutes, with a one-sample spike, an
        // empty stretch and a sensor without values.
        EnvelopeCase{"summary_spike_gap_nulls",
                     Steady(0, 600, 2, 3) + Steady(1200, 1800, 2, 4) + std::vector<Row>{{1300.4, -50}} +
                         std::vector<Row>{{1800, std::nullopt}, {2000, std::nullopt}} +
                         Steady(2400, 3600, 2, 6),
                     0,
                     3600,
                     6,
                     600,
                     {"3..3", "", "-50..4", "", "6..6", "6..6"}},
        EnvelopeCase{"summary_of_one_row",
                     {{10, 9}},
                     0,
                     3600,
                     60,
                     60,
                     std::vector<std::string>{"9..9"} + std::vector<std::string>(59)}),
    [](const auto& info) { return std::string(info.param.name); });

class Summaries : public RecordDb {
  protected:
    // Summaries as a recount from the rows makes them: no row differs and none is missing. Those
    // of buckets before `from` are left out (kept for rows gone).
    void ExpectRecount(const char* when, int64_t from = INT64_MIN) {
        const std::string kept = "WHERE bucket * span >= " + std::to_string(from);
        std::string sql;
        for (const int span : kSummarySpans) {
            const std::string b = "(Time / " + std::to_string(span) + ")";
            sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(span) +
                   ", 0, " + b + ", count(*), NULL, NULL, NULL FROM data GROUP BY " + b;
            for (int col = 2; col < kRecordColumns; ++col) {
                const std::string& name = RecordColumns()[static_cast<std::size_t>(col)].name;
                sql += " UNION ALL SELECT " + std::to_string(span) + ", " + std::to_string(col) + ", " + b +
                       ", count(*), min(" + name + "), max(" + name + "), round(sum(" + name +
                       "), 6) FROM data WHERE " + name + " IS NOT NULL GROUP BY " + b;
            }
        }
        EXPECT_EQ(Query("SELECT count(*) FROM (SELECT * FROM (" + sql +
                        ") EXCEPT SELECT span, col, bucket, n, lo, hi, round(total, 6) FROM data_summary " +
                        kept + ") UNION ALL SELECT (SELECT count(*) FROM data_summary " + kept +
                        ") - (SELECT count(*) FROM (" + sql + "))"),
                  (std::vector<std::string>{"0", "0"}))
            << when;
    }
};

TEST_F(Summaries, EqualARecountAfterAppendsAClearAndAFileFromAnotherTool) {
    Connect();
    for (int i = 0; i < 40; ++i) {
        auto samples = Samples(i);
        if (i % 7 == 3) {
            samples[2] = TrendSample{}; // sensor 3 silent
        }
        ASSERT_TRUE(m_db.AppendRow(kT0 + i * 7, static_cast<uint16_t>(i), samples));
    }
    ExpectRecount("after appends");
    ASSERT_TRUE(m_db.DeleteAllRows());
    ExpectRecount("after a clear");
    Append(5, 1000);
    ExpectRecount("after appends following a clear");
    EXPECT_TRUE(RepairSummaries(m_path.string(), nullptr).checkedOnly);

    // Rows another tool added without the trigger: the counts disagree, their hours are rebuilt.
    m_db.Close();
    InsertRows(m_path, Steady(0, 7300, 0.9, 2) + kNulls, false);
    Connect(); // puts the trigger back
    std::vector<double> progress;
    const SummaryRepair repair = RepairSummaries(m_path.string(), [&](double done) {
        progress.push_back(done);
        return true;
    });
    ASSERT_TRUE(repair.ok) << repair.reason;
    EXPECT_FALSE(repair.checkedOnly);
    EXPECT_EQ(repair.hoursRebuilt, 3);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    ExpectRecount("after a repair");

    // Rows another tool deleted: only their hour is rebuilt.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    const std::string del = "DELETE FROM data WHERE Time BETWEEN " + std::to_string(kHourStart + 4000) +
                            " AND " + std::to_string(kHourStart + 4100);
    ASSERT_EQ(sqlite3_exec(other, del.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(RepairSummaries(m_path.string(), nullptr).hoursRebuilt, 1);
    ExpectRecount("after rows were deleted");
    EXPECT_TRUE(RepairSummaries(m_path.string(), nullptr).checkedOnly);
}

TEST_F(Summaries, StopWhenAskedAndGoOnNextTime) {
    InsertRows(m_path, Steady(0, 5 * 3600, 60, 1), false);
    Connect();
    int calls = 0;
    const SummaryRepair stopped = RepairSummaries(m_path.string(), [&](double) { return ++calls < 3; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.hoursRebuilt, 2);
    const SummaryRepair rest = RepairSummaries(m_path.string(), nullptr);
    EXPECT_EQ(rest.hoursRebuilt, 3);
    ExpectRecount("after an interrupted repair");
}

// Every summary level draws what the rows themselves draw over columns of whole buckets.
TEST_F(Summaries, EnvelopeOfEachLevelEqualsTheEnvelopeOfTheRows) {
    std::vector<Row> rows;
    for (int i = 0; i < 2 * 3600 * 2; ++i) {
        const double t = i * 0.5;
        if (t > 2000 && t < 2700) {
            continue; // nothing recorded
        }
        std::optional<double> v = std::fmod(i * 37.0, 101.0) - 50.0;
        if (t > 5000 && t < 5100) {
            v.reset();
        }
        rows.push_back({t, v});
    }
    InsertRows(m_path, rows);
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(m_path.string()));
    for (const int span : kSummarySpans) {
        EnvelopeRequest request;
        request.from = kHourStart;
        request.to = kHourStart + 2 * 3600;
        request.columns = 2 * 3600 / span;
        request.series = {kTemp1, kXvel1};
        request.span = span;
        const Envelope summary = reader.ReadEnvelope(request);
        request.span = 0;
        const Envelope raw = reader.ReadEnvelope(request);
        ASSERT_TRUE(summary.ok && raw.ok);
        EXPECT_EQ(Texts(summary.points[0]), Texts(raw.points[0])) << span;
        EXPECT_EQ(Texts(summary.points[1]), Texts(raw.points[1])) << span;
        EXPECT_LE(summary.rowsRead, 2 * request.columns) << span;
    }
}

} // namespace

namespace {

TEST(HistoryView, PresetsEndAtTheNewestRowAndZoomPanAndSpansKeepTheirPoint) {
    const HistoryHead head{1000, 1e6, 2e6};
    const double now = 5e6; // the clock does not matter while there are rows
    EXPECT_EQ(PresetRange(0, head, now), (HistoryRange{2e6 + 0.001 - 3600, 2e6 + 0.001}));
    EXPECT_EQ(PresetRange(3, head, now).Width(), 30 * 86400.0);
    EXPECT_EQ(PresetRange(4, head, now), (HistoryRange{1e6, 2e6 + 0.001}));
    EXPECT_EQ(PresetRange(1, HistoryHead{}, now), (HistoryRange{now - 86400, now}));

    const HistoryRange r{100, 200};
    EXPECT_EQ(SpanOf(r, 0.5, 0.25), (HistoryRange{125, 150}));
    EXPECT_EQ(SpanOf(r, 0.5, 0.5).Width(), kHistoryMinWidth) << "a click is no span";
    EXPECT_EQ(Zoomed(r, 0.25, 0.5), (HistoryRange{112.5, 162.5})) << "the point under the wheel stays";
    EXPECT_EQ(Zoomed(r, 0.25, 2.0), (HistoryRange{75, 275}));
    EXPECT_EQ(Panned(r, -0.5), (HistoryRange{50, 150}));

    // Rows 0.3 s apart are joined; ten seconds without any are a gap.
    EXPECT_EQ(JoinSeconds(HistoryHead{11, 0, 3}), 1.0);
    EXPECT_NEAR(JoinSeconds(HistoryHead{11, 0, 300}), 90.0, 1e-9);
    EnvelopePoint a{true, 1, 2, 1, 2, 0, 5};
    EnvelopePoint b{true, 1, 2, 1, 2, 5.3, 6};
    EXPECT_TRUE(Joined(a, b, 1.0));
    b.firstTime = 15;
    EXPECT_FALSE(Joined(a, b, 1.0));
    b.has = false;
    EXPECT_FALSE(Joined(a, b, 100.0));
}

} // namespace

namespace {

TEST_F(Summaries, AClearPutsTheRowsAsideAndTheirPagesGoToTheRowsThatFollow) {
    const std::vector<Row> rows = Steady(0, 8000, 1, 5) + kNulls;
    InsertRows(m_path, rows);
    Connect();
    const auto pages = [this] { return std::stoll(Query("PRAGMA page_count").at(0)); };
    const int64_t full = pages();
    ASSERT_TRUE(m_db.DeleteAllRows());
    EXPECT_EQ(Query("SELECT count(*) || ' ' || (SELECT n FROM data_count) FROM data"),
              std::vector<std::string>{"0 0"});
    ExpectRecount("after a clear");
    EXPECT_TRUE(ClearedTablesWait(m_path.string()));

    std::vector<int64_t> deleted;
    const DatabaseResult purged = PurgeClearedTables(
        m_path.string(),
        [&](int64_t n) {
            deleted.push_back(n);
            return true;
        },
        1000, 5000, 0);
    ASSERT_TRUE(purged) << purged.reason;
    EXPECT_FALSE(ClearedTablesWait(m_path.string()));
    EXPECT_GT(deleted.size(), 10u) << "small batches";
    EXPECT_TRUE(std::is_sorted(deleted.begin(), deleted.end()));
    EXPECT_EQ(Query("SELECT tbl_name FROM sqlite_master WHERE name = 'data_time'"),
              std::vector<std::string>{"data"});

    InsertRows(m_path, rows);
    EXPECT_LE(pages(), full + full / 50) << "the freed pages are used again";
    ExpectRecount("after the rows came again");
    RecordPage page;
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, static_cast<int64_t>(rows.size()));
}

} // namespace

// Retention: exactly the rows of the hours older than KEEP_DAYS go, the summaries of the hours that
// remain equal a recount, those of rows gone stay until KEEP_SUMMARY_DAYS; a row kept for its
// rowid holds the limit back to its hour.
TEST_F(Summaries, RetentionDeletesExactlyTheRowsOlderThanTheLimit) {
    constexpr int64_t kDayS = 86400;
    const double limit = 7 * kDayS; // 3 days before `now`, at the start of its hour
    const int64_t now = kHourStart + 10 * kDayS + 1800;
    InsertRows(m_path, Steady(0, 10 * kDayS, 60, 1) + std::vector<Row>{{limit - 0.5, 7}, {limit + 0.5, 8}});
    const std::string before =
        "SELECT count(*) FROM data WHERE Time < " + std::to_string(kHourStart + 7 * kDayS);
    const std::string after =
        "SELECT count(*) FROM data WHERE Time >= " + std::to_string(kHourStart + 7 * kDayS);
    const std::string rowsLeft = Query(after)[0];
    const std::string summaryRows = "SELECT sum(n) FROM data_summary WHERE span = 3600 AND col = 0";

    RetentionPass pass;
    ASSERT_TRUE(RunRetention(m_path.string(), {3, 0}, now, 500, &pass));
    EXPECT_EQ(pass.rowsDeleted, 7 * 24 * 60 + 1);
    EXPECT_EQ(Query(before)[0], "0");
    EXPECT_EQ(Query(after)[0], rowsLeft);
    EXPECT_EQ(Query("SELECT n FROM data_count")[0], rowsLeft);
    EXPECT_EQ(Query("SELECT before FROM data_summary_kept")[0], std::to_string(kHourStart + 7 * kDayS));
    ExpectRecount("after a retention pass", kHourStart + 7 * kDayS);
    EXPECT_TRUE(RepairSummaries(m_path.string(), nullptr).checkedOnly);
    // The summaries of the rows gone stay: the history still draws those days.
    EXPECT_EQ(Query(summaryRows)[0], std::to_string(10 * 24 * 60 + 2));

    // Summaries of rows gone go after KEEP_SUMMARY_DAYS (5), never those of rows still there (2).
    ASSERT_TRUE(RunRetention(m_path.string(), {3, 5}, now, 500));
    EXPECT_EQ(Query("SELECT min(bucket * span) FROM data_summary")[0],
              std::to_string(kHourStart + 5 * kDayS));
    ASSERT_TRUE(RunRetention(m_path.string(), {0, 2}, now, 500));
    EXPECT_EQ(Query("SELECT min(bucket * span) FROM data_summary")[0],
              std::to_string(kHourStart + 7 * kDayS));
    ExpectRecount("after the summaries of rows gone went", kHourStart + 7 * kDayS);

    // An old row appended last and not yet published: it and the rows of its hour on stay.
    const int64_t published = std::stoll(Query("SELECT max(rowid) FROM data")[0]);
    InsertRows(m_path, {{8 * kDayS + 7200.5, 5}});
    RetentionPolicy policy{1, 0};
    policy.keepRowsAbove = published;
    ASSERT_TRUE(RunRetention(m_path.string(), policy, now, 500));
    EXPECT_EQ(Query("SELECT min(Time) FROM data")[0], std::to_string(kHourStart + 8 * kDayS + 7200));
    EXPECT_EQ(
        Query("SELECT count(*) FROM data WHERE Time = " + std::to_string(kHourStart + 8 * kDayS + 7200))[0],
        "2");
    ExpectRecount("after a pass that kept an unpublished row", kHourStart + 8 * kDayS + 7200);
    EXPECT_TRUE(RepairSummaries(m_path.string(), nullptr).checkedOnly);
    // Once published, and no longer the newest row (which always stays), it goes with the rest.
    InsertRows(m_path, {{10 * kDayS + 600.5, 6}});
    ASSERT_TRUE(RunRetention(m_path.string(), {1, 0}, now, 500));
    EXPECT_EQ(Query("SELECT min(Time) FROM data")[0], std::to_string(kHourStart + 9 * kDayS));
    ExpectRecount("after the next pass", kHourStart + 9 * kDayS);
}
