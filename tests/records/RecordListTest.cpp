/*
 * Exercises the record list page built from what the recorder stores. RecordListDb opens a
 * Recorder on the fixture's database file, LongTermRecording feeds rows into it, and View flushes
 * the recorder and reads the page back through the fixture's own connection. The tests pin the 62
 * column titles and their widths, the 22-row block the list shows, the text of each cell including
 * dashes for an offline sensor, and when inserts are stored and when they ask for a refresh. They
 * also pin the file size and span line.
 */
#include "RecordList.h"

#include "RecordDbFixture.h"

#include <gtest/gtest.h>

namespace {

using recordtest::kT0;
using recordtest::Samples;

// The database fixture with a recording switch that stores through the page's own path: the
// recorder; the fixture's own connection reads what it wrote.
struct RecordListDb : recordtest::RecordDb {
    // The recorder opens the same file the fixture connected to, so the page read through m_db
    // sees exactly what the recorder wrote. The error log callback discards every message.
    void SetUp() override {
        RecordDb::SetUp();
        Connect();
        m_rec.SetErrorLog([](const std::string&) {});
        ASSERT_TRUE(m_rec.Open(m_path.string()));
    }
    // Finishes the recorder before the base teardown runs, so the recorder is done with the file
    // first.
    void TearDown() override {
        m_rec.Finish();
        RecordDb::TearDown();
    }
    // Row i gets time kT0 + i, millisecond i and Samples(i), so record i + 1 of the list can be
    // predicted from its index alone.
    static void Fill(LongTermRecording& rec, int rows) {
        for (int i = 0; i < rows; ++i) {
            rec.InsertRecord(kT0 + i, static_cast<uint16_t>(i), Samples(i));
        }
    }
    // The flush must come first: without it the read could miss inserts still queued in the
    // recorder. Both steps use EXPECT rather than ASSERT, so a view is still returned when they
    // fail.
    RecordListView View() {
        EXPECT_TRUE(m_rec.Flush(20000));
        RecordPage page;
        EXPECT_TRUE(m_db.ReadRecordPage(page));
        return BuildRecordListView(page);
    }
    Recorder m_rec{RecorderOptions{0, 10, 50}};
};

// Column 0 is the record number and column 1 the timestamp, then ten columns per sensor. Sensor n
// starts at 2 + 10 (n − 1), so sensor 2 starts at 12 and sensor 6 ends at 61.
TEST(RecordListTitles, SixtyTwoColumnsInTableOrder) {
    const auto& t = RecordListTitles();
    EXPECT_EQ(t[0], "记录编号");
    EXPECT_EQ(t[1], "数据时间戳");
    EXPECT_EQ(t[2], "[1]T温度");
    EXPECT_EQ(t[11], "[1]Z位移");
    EXPECT_EQ(t[12], "[2]T温度");
    EXPECT_EQ(t[61], "[6]Z位移");
    EXPECT_EQ(RecordListColumnWidth(0), 70);
    EXPECT_EQ(RecordListColumnWidth(1), 160);
    EXPECT_EQ(RecordListColumnWidth(61), 72);
}

// The list shows the current block of 22 records; at an exact multiple of 22 it is all blank.
struct BlockCase {
    // Number of records inserted before the view is read.
    int rows;
    // Expected number of list rows: 22 whenever the table has a record, 0 for an empty table.
    std::size_t listRows;
    int shownRecords;  // filled rows at the top
    const char* first; // column 0 of row 0
};
struct BlockRule : RecordListDb, ::testing::WithParamInterface<BlockCase> {};

// Trace for 23 rows: the block starts at record 23, so row 0 shows "23" and rows 1 to 21 are
// blank. Filled rows carry a record number and a timestamp. Blank rows carry a single space and an
// empty timestamp.
TEST_P(BlockRule, ShowsTheCurrentBlock) {
    const BlockCase& c = GetParam();
    LongTermRecording rec(m_rec);
    rec.Start();
    Fill(rec, c.rows);
    const RecordListView v = View();
    ASSERT_EQ(v.rows.size(), c.listRows);
    // An empty table gives no rows at all and a dash for the count and for both times.
    if (c.rows == 0) {
        EXPECT_EQ(v.firstTime, "-");
        EXPECT_EQ(v.lastTime, "-");
        EXPECT_EQ(v.count, "-");
        return;
    }
    EXPECT_EQ(v.count, std::to_string(c.rows));
    EXPECT_EQ(v.firstTime, "2023-11-15 06:13:20");
    // The last time is that of the last inserted record, formatted like the first time.
    EXPECT_EQ(v.lastTime, FormatRecordTime(kT0 + c.rows - 1));
    EXPECT_EQ(v.rows[0][0], c.first);
    for (std::size_t r = 0; r < v.rows.size(); ++r) {
        const bool filled = static_cast<int>(r) < c.shownRecords;
        EXPECT_EQ(v.rows[r][0] != " ", filled) << "row " << r;
        EXPECT_EQ(v.rows[r][1].empty(), !filled) << "row " << r;
    }
}

// Exactly 22 rows fill one whole block, so the current block starts at record 23 and is still
// empty.
INSTANTIATE_TEST_SUITE_P(Counts, BlockRule,
                         ::testing::Values(BlockCase{0, 0, 0, ""}, BlockCase{1, 22, 1, "1"},
                                           BlockCase{21, 22, 21, "1"}, BlockCase{22, 22, 0, " "},
                                           BlockCase{23, 22, 1, "23"}),
                         [](const auto& i) { return "rows" + std::to_string(i.param.rows); });

// Row 7 is record 8. Its timestamp shows the seven milliseconds that Fill gave it, while the
// page's first and last times carry no milliseconds.
TEST_F(RecordListDb, RowCellsFollowTheTableColumns) {
    LongTermRecording rec(m_rec);
    rec.Start();
    Fill(rec, 8);
    const RecordListView v = View();
    const RecordListRow& row = v.rows[7];
    EXPECT_EQ(row[0], "8");
    EXPECT_EQ(row[1], "2023-11-15 06:13:27.007");
    // Sensor 1 of row 7 holds 17 + channel / 10, in table order T, Xacc, Xvel, Xdisp, ...:
    // temperature and displacement with one decimal, acceleration and velocity with two.
    EXPECT_EQ(row[2], "17.0");
    EXPECT_EQ(row[3], "17.10");
    EXPECT_EQ(row[4], "17.40");
    EXPECT_EQ(row[5], "17.7");
    EXPECT_EQ(row[11], "17.9");
    EXPECT_EQ(row[12], "27.0"); // sensor 2 temperature
    // Sensor 6 of row 7 holds 7 + 60 + channel / 10, and its Z displacement, channel 9, keeps one
    // decimal: 67.9.
    EXPECT_EQ(row[61], "67.9");
}

// A sensor that was not online shows "-" in each of its ten cells, whatever their format.
TEST_F(RecordListDb, NullValuesShowAsDashes) {
    LongTermRecording rec(m_rec);
    rec.Start();
    auto row = Samples(0);
    // Index 1 is sensor 2, whose cells are columns 12 to 21.
    row[1] = TrendSample::NoValues(kT0, 0);
    rec.InsertRecord(kT0, 0, row);
    const RecordListRow cells = View().rows[0]; // a copy: the view is a temporary
    for (int c = 2; c < kRecordColumns; ++c) {
        const bool sensor2 = c >= 12 && c < 22;
        EXPECT_EQ(cells[static_cast<std::size_t>(c)] == "-", sensor2) << RecordListTitles()[c];
    }
    EXPECT_EQ(cells[22], "30.0"); // sensor 3 as before
}

// Outside Start and Stop, InsertRecord returns false, leaves the insert count as it is and stores
// nothing.
TEST_F(RecordListDb, StoresOnlyWhileRecordingAndCountsEveryInsert) {
    LongTermRecording rec(m_rec);
    EXPECT_FALSE(rec.InsertRecord(kT0, 0, Samples(0)));
    EXPECT_EQ(rec.InsertCount(), 0u);
    EXPECT_EQ(View().rows.size(), 0u);

    rec.Start();
    EXPECT_TRUE(rec.InsertRecord(kT0, 0, Samples(0)));
    rec.Stop();
    EXPECT_FALSE(rec.InsertRecord(kT0 + 1, 0, Samples(1)));
    EXPECT_EQ(rec.InsertCount(), 1u);
    EXPECT_EQ(View().count, "1");
}

// With fast refresh set, inserts 2 to 9 returned true only at counts 3, 6 and 9. Stop and Start do
// not reset the count, and neither does clearing the table.
TEST_F(RecordListDb, ReducedRefreshEveryThirdInsertSinceStart) {
    LongTermRecording rec(m_rec);
    rec.Start();
    EXPECT_TRUE(rec.InsertRecord(kT0, 0, Samples(0))); // insert 1, normal refresh
    rec.SetFastRefresh(1);
    std::vector<unsigned> refreshedAt;
    for (int i = 1; i < 4; ++i) {
        if (rec.InsertRecord(kT0 + i, 0, Samples(i))) {
            refreshedAt.push_back(rec.InsertCount());
        }
    }
    rec.Stop(); // inserts of an earlier recording period count too
    rec.Start();
    for (int i = 4; i < 9; ++i) {
        if (rec.InsertRecord(kT0 + i, 0, Samples(i))) {
            refreshedAt.push_back(rec.InsertCount());
        }
    }
    EXPECT_EQ(refreshedAt, (std::vector<unsigned>{3, 6, 9}));
    ASSERT_TRUE(m_rec.Flush(20000));
    EXPECT_TRUE(m_db.DeleteAllRows());
    EXPECT_EQ(rec.InsertCount(), 9u) << "clearing the table keeps the counter";
}

} // namespace

// For size, −1 shows a dash and 40960 bytes gives 40 KB. 1000 bytes gives 1 KB, 141557760 bytes
// (135 × 1048576) gives 135.0 MB and 49 × 2^30 bytes gives 49.00 GB. For span, no records shows a
// dash, one record gives minutes and seconds, and 86399 s gives hours and minutes. 365 days plus
// 7260 s gives days, 2 hours and 1 minute.
TEST(RecordFileText, SizeAndSpanOfTheFile) {
    const auto page = [](int64_t count, int32_t first, int32_t last) {
        RecordPage p;
        p.count = count;
        p.firstTime = first;
        p.lastTime = last;
        return p;
    };
    const struct {
        int64_t bytes;
        RecordPage page;
        const char* text;
    } cases[] = {
        {-1, page(0, 0, 0), "文件 -，跨度 -"},
        {40960, page(0, 0, 0), "文件 40 KB，跨度 -"},
        {1000, page(1, 1700000000, 1700000000), "文件 1 KB，跨度 0分0秒"},
        {141557760, page(288000, 1700000000, 1700086399), "文件 135.0 MB，跨度 23小时59分"},
        {int64_t{49} << 30, page(100000000, 1700000000, 1700000000 + 365 * 86400 + 7260),
         "文件 49.00 GB，跨度 365天2小时1分"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordFileText(c.bytes, c.page), c.text);
    }
}
