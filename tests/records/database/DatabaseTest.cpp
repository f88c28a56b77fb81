/*
 * Tests the record database through its data table. The tests cover the 62-column layout of the
 * delivered file, and the page window of count, first and last time and a current block of 22.
 * They also cover the rounding stored per column, NULL for sensors that were not online, the order
 * of equal times, clearing and the row count, and a main file that alone holds every committed row
 * in both journal modes. Finally they cover the per-sensor text export. Most tests work on the
 * RecordDb fixture's file through m_db after Connect, and check raw contents with Query or a
 * second SQLite connection.
 */
#include "RecordDbFixture.h"

#include "DesktopExport.h"

#include <algorithm>
#include <cstdio>

namespace recordtest {
namespace {

// Canonical column order of table `data`, written out independently of the code.
std::vector<std::string> CanonicalColumns() {
    // Time and msTime come first, then the ten stems for sensor 1, then for sensor 2 and so on: 2
    // + 6 × 10 = 62 names.
    std::vector<std::string> names = {"Time", "msTime"};
    for (int n = 1; n <= 6; ++n) {
        for (const char* stem :
             {"Temp", "Xacc", "Xvel", "Xdisp", "Yacc", "Yvel", "Ydisp", "Zacc", "Zvel", "Zdisp"}) {
            names.push_back(stem + std::to_string(n));
        }
    }
    return names;
}

TEST(DeliveredDatabase, HasTableDataWithTheSixtyTwoColumnsInOrder) {
    // The delivered file's path comes from the environment, and the test fails when it is not set.
    const char* path = std::getenv("KORVANE_RECORD_DB");
    ASSERT_NE(path, nullptr);
    sqlite3* db = nullptr;
    // The file is opened read-only, so checking it never changes it.
    ASSERT_EQ(sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info('data')", -1, &s, nullptr),
              SQLITE_OK);
    std::vector<std::string> names;
    std::vector<std::string> types;
    while (sqlite3_step(s) == SQLITE_ROW) {
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        types.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_EQ(names, CanonicalColumns());
    // Every column is REAL except Time and msTime, which are INTEGER.
    std::vector<std::string> expectedTypes(62, "REAL");
    expectedTypes[0] = expectedTypes[1] = "INTEGER";
    EXPECT_EQ(types, expectedTypes);
    // The code's own column list must follow the same order.
    for (std::size_t i = 0; i < RecordColumns().size(); ++i) {
        EXPECT_EQ(RecordColumns()[i].name, CanonicalColumns()[i]);
    }
}

// The page's window: count, first and last time, and the current block of 22 records.
class PageRead : public RecordDb, public testing::WithParamInterface<int> {};

// Trace for 45 rows: blockStart is 45 / 22 × 22 = 44, and the block holds 45 % 22 = 1 row, row 44.
// For 44 rows the block also starts at 44 and is empty. Row i sits at kT0 + i with millisecond i.
TEST_P(PageRead, CountTimesAndCurrentBlock) {
    const int rows = GetParam();
    Connect();
    Append(rows);
    RecordPage page;
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, rows);
    // With no rows, both times read as 0.
    EXPECT_EQ(page.firstTime, rows ? kT0 : 0);
    EXPECT_EQ(page.lastTime, rows ? kT0 + rows - 1 : 0);
    EXPECT_EQ(page.blockStart, rows / 22 * 22);
    ASSERT_EQ(page.rows.size(), static_cast<std::size_t>(rows % 22));
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const int i = static_cast<int>(page.blockStart + static_cast<int64_t>(r));
        EXPECT_EQ(page.rows[r].Time, kT0 + i);
        EXPECT_EQ(page.rows[r].msTime, i);
        for (int n = 0; n < kRecordSensors; ++n) {
            EXPECT_EQ(page.rows[r].sensors[n].Time, kT0 + i);
            // Channel 9 is compared as one sample of the row's values.
            EXPECT_FLOAT_EQ(page.rows[r].sensors[n].Value(9), Samples(i)[n].Value(9));
        }
    }
    EXPECT_TRUE(m_errors.empty());
}

// Counts on both sides of each block edge.
INSTANTIATE_TEST_SUITE_P(Rows, PageRead, testing::Values(0, 1, 21, 22, 23, 44, 45));

// Every value column gets its own sensor's value, rounded as its text format would round it.
struct RoundCase {
    const char* column;
    int sensor;  // 1..6
    int channel; // TrendSample channel
    float value;
    // The real the column must hold, printed as SQLite's printf with %!.15g shows it.
    const char* stored;
};

// Lets GoogleTest name a failing case by its column and value.
void PrintTo(const RoundCase& c, std::ostream* os) {
    *os << c.column << " " << c.value;
}

class Rounding : public RecordDb, public testing::WithParamInterface<RoundCase> {};

TEST_P(Rounding, StoresTheValueOfItsTextFormat) {
    const RoundCase& c = GetParam();
    Connect();
    std::array<TrendSample, kRecordSensors> samples;
    // Only one channel of one sensor is set; the value must land in its own column.
    samples[c.sensor - 1].SetValue(c.channel, c.value);
    ASSERT_TRUE(m_db.AppendRow(kT0, 5, samples));
    // Acceleration and velocity keep two decimals, temperature and displacement one. So 0.127
    // stores 0.13, 12.34 stores 12.3 and 0.004 stores 0.0.
    EXPECT_EQ(Query(std::string("SELECT typeof(") + c.column + ") || ' ' || printf('%!.15g', " + c.column +
                    ") FROM data"),
              std::vector<std::string>{std::string("real ") + c.stored});
    // Time and msTime stay integers.
    EXPECT_EQ(Query("SELECT typeof(Time) || typeof(msTime) || ' ' || Time || ' ' || msTime FROM data"),
              std::vector<std::string>{"integerinteger 1700000000 5"});
}

INSTANTIATE_TEST_SUITE_P(
    Columns, Rounding,
    testing::Values(RoundCase{"Xacc1", 1, 1, 0.127f, "0.13"}, RoundCase{"Temp1", 1, 0, 23.46f, "23.5"},
                    RoundCase{"Xvel2", 2, 4, 2.345f, "2.35"}, RoundCase{"Xdisp3", 3, 7, 12.34f, "12.3"},
                    RoundCase{"Yacc4", 4, 2, -0.125f, "-0.12"}, RoundCase{"Yvel5", 5, 5, 0.004f, "0.0"},
                    RoundCase{"Ydisp6", 6, 8, -5.25f, "-5.2"}, RoundCase{"Zacc6", 6, 3, 7.0f, "7.0"},
                    RoundCase{"Zvel5", 5, 6, 655.35f, "655.35"},
                    RoundCase{"Zdisp4", 4, 9, 1234567.0f, "1234567.0"}),
    [](const auto& info) { return std::string(info.param.column); });

// A sensor that was not online leaves NULL in its ten columns; NULL reads back as no value
// (never 0) in the page's rows and in the series, and the other sensors keep their values.
class NullSensors : public RecordDb, public testing::WithParamInterface<std::vector<int>> {};

TEST_P(NullSensors, AreStoredAsNullAndReadBackWithoutValues) {
    const std::vector<int>& silent = GetParam(); // sensor numbers 1..6
    // silent holds 1-based sensor numbers.
    auto isSilent = [&](int n) { return std::find(silent.begin(), silent.end(), n) != silent.end(); };
    Connect();
    std::array<TrendSample, kRecordSensors> row = Samples(0);
    for (int n : silent) {
        row[n - 1] = TrendSample::NoValues(kT0, 0);
    }
    ASSERT_TRUE(m_db.AppendRow(kT0, 0, row)); // a row is written even when no sensor said anything

    RecordPage page;
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    ASSERT_EQ(page.rows.size(), 1u);
    for (int n = 1; n <= kRecordSensors; ++n) {
        // Adds one for each NULL column of sensor n, columns 2 + 10 (n − 1) to 11 + 10 (n − 1),
        // giving 10 for a silent sensor and 0 otherwise.
        std::string nulls = "SELECT 0";
        for (int c = 2 + 10 * (n - 1); c < 12 + 10 * (n - 1); ++c) {
            nulls += " + (" + RecordColumns()[c].name + " IS NULL)";
        }
        EXPECT_EQ(Query(nulls + " FROM data"), std::vector<std::string>{isSilent(n) ? "10" : "0"}) << n;
        std::vector<TrendSample> series;
        m_db.ReadSensorSeries(n, [&](const TrendSample& s) {
            series.push_back(s);
            return true;
        });
        ASSERT_EQ(series.size(), 1u);
        for (int ch = 0; ch < kTrendChannels; ++ch) {
            // Checks the page row and the series alike; the tolerance covers values rounded to one
            // decimal.
            for (const TrendSample& got : {page.rows[0].sensors[n - 1], series[0]}) {
                if (isSilent(n)) {
                    EXPECT_FALSE(HasValue(got.Value(ch))) << "sensor " << n << " channel " << ch;
                } else {
                    EXPECT_NEAR(got.Value(ch), Samples(0)[n - 1].Value(ch), 0.051) << "sensor " << n;
                }
            }
        }
    }
    EXPECT_TRUE(m_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, NullSensors,
                         testing::Values(std::vector<int>{}, std::vector<int>{3}, std::vector<int>{1, 6},
                                         std::vector<int>{1, 2, 3, 4, 5, 6}),
                         [](const auto& info) {
                             // Names cases like silent_1_6, or none_silent for the empty list.
                             std::string name = "silent";
                             for (int n : info.param) {
                                 name += "_" + std::to_string(n);
                             }
                             return info.param.empty() ? std::string("none_silent") : name;
                         });

// Times 5, 3, 5, 3, 5 have milliseconds 900 down to 500. Time 3 holds rows 1 and 3 (800, 600) and
// time 5 holds rows 0, 2 and 4 (900, 700, 500). Both the series and the page block must give 800,
// 600, 900, 700, 500.
TEST_F(RecordDb, EqualTimesComeBackInInsertionOrder) {
    Connect();
    // Milliseconds fall while times alternate: neither may decide the order of equal times.
    const int times[] = {5, 3, 5, 3, 5};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(m_db.AppendRow(kT0 + times[i], static_cast<uint16_t>(900 - 100 * i), Samples(i)));
    }
    const std::vector<int> expected = {800, 600, 900, 700, 500};
    std::vector<int> series;
    EXPECT_EQ(m_db.ReadSensorSeries(2,
                                    [&](const TrendSample& s) {
                                        series.push_back(s.msTime);
                                        return true;
                                    }),
              5);
    EXPECT_EQ(series, expected);
    RecordPage page;
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    std::vector<int> block;
    for (const RecordRow& row : page.rows) {
        block.push_back(row.msTime);
    }
    EXPECT_EQ(block, expected);
    // First and last time are the smallest and the largest time, not those of the first and last
    // rows appended.
    EXPECT_EQ(page.firstTime, kT0 + 3);
    EXPECT_EQ(page.lastTime, kT0 + 5);
}

TEST_F(RecordDb, ClearRemovesEveryRowAndCountingStartsAgain) {
    Connect();
    Append(30);
    ASSERT_TRUE(m_db.DeleteAllRows());
    RecordPage page;
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, 0);
    EXPECT_TRUE(page.rows.empty());
    EXPECT_EQ(m_db.ReadSensorSeries(1, [](const TrendSample&) { return true; }), 0);
    // The n column of data_count drops to 0 together with the rows.
    EXPECT_EQ(Query("SELECT count(*) || ' ' || (SELECT n FROM data_count) FROM data"),
              std::vector<std::string>{"0 0"});
    ASSERT_TRUE(m_db.DeleteAllRows()) << "clearing an empty table does nothing";
    // Adds one row at index 40, time kT0 + 40, which becomes record 1 of block 0.
    Append(1, 40);
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, 1);
    EXPECT_EQ(page.blockStart, 0);
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].Time, kT0 + 40);
    // The count still follows rows another program deletes after the clear.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DELETE FROM data", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, 0);
}

// Users back up and mail "DataRecord.mdb" alone: between writes that one file holds every
// committed row, also when it was delivered in write-ahead-log mode by an earlier build.
class FileAlone : public RecordDb, public testing::WithParamInterface<const char*> {};

// The journal mode is set through a separate connection before Connect, as a delivered file would
// already carry it.
TEST_P(FileAlone, HoldsEveryCommittedRow) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
        const std::string mode = std::string("PRAGMA journal_mode = ") + GetParam();
        ASSERT_EQ(sqlite3_exec(db, mode.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    Connect();
    Append(50);
    const std::filesystem::path copy = m_dir / "copy" / "DataRecord.mdb";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(m_path, copy); // while still connected, no side file taken along
    // No write-ahead log, shared-memory or rollback journal file remains beside the main file
    // after the appends.
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(m_path.string() + side)) << side;
    }
    sqlite3* db = nullptr;
    // The copy alone must show all 50 rows, the last at kT0 + 49.
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), max(Time) FROM data", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 50);
    EXPECT_EQ(sqlite3_column_int(s, 1), kT0 + 49);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(DeliveredAs, FileAlone, testing::Values("DELETE", "WAL"));

class SeriesExportFile : public RecordDb {
  protected:
    void SetUp() override {
        RecordDb::SetUp();
        // Records each path handed to the desktop opener instead of opening it.
        SetDesktopOpener([this](const std::string& p) { m_opened.push_back(p); });
    }
    void TearDown() override {
        // Resetting the opener keeps later tests from calling a lambda that holds this fixture.
        SetDesktopOpener(nullptr);
        RecordDb::TearDown();
    }
    std::vector<std::string> m_opened;
};

TEST_F(SeriesExportFile, WritesTheChosenSensorByteForByteAndOpensIt) {
    Connect();
    // The other five sensors hold Samples values, so any column taken from the wrong sensor
    // changes the text.
    std::array<TrendSample, kRecordSensors> a = Samples(1); // other sensors must not leak in
    TrendSample& s4 = a[3];
    s4.T_Shell = 23.46f, s4.Acc_X = 0.127f, s4.Vel_X = 10, s4.Disp_X = 120.04f, s4.Acc_Y = 1.5f;
    s4.Vel_Y = 0.004f, s4.Disp_Y = 5.55f, s4.Acc_Z = -2.25f, s4.Vel_Z = 3.333f, s4.Disp_Z = 1234567.0f;
    std::array<TrendSample, kRecordSensors> b = Samples(2);
    b[3] = TrendSample{};
    b[3].T_Shell = -5.25f;
    ASSERT_TRUE(m_db.AppendRow(kT0 + 61, 0, b)); // later time, appended first
    ASSERT_TRUE(m_db.AppendRow(kT0, 7, a));

    const std::string path = (m_dir / "传感器4数据.txt").string();
    // Rows are ordered by time: a's row at kT0 comes before b's row at kT0 + 61, though a was
    // appended second.
    const SeriesExport result = m_db.ExportSensorSeries(4, path);
    EXPECT_EQ(result.rows, 2);
    EXPECT_TRUE(result.file.ok) << result.file.reason;
    EXPECT_EQ(m_opened, std::vector<std::string>{path});
    // The timestamp is padded to 30 characters and each value to 10. Values are stored rounded by
    // column format and printed in %g style: 120.04 becomes 120, 1234567 becomes 1.23457e+06 and
    // -5.25 becomes -5.2. Channels left at default print 0, and the file ends with an empty CR LF
    // line.
    const std::string expected =
        "TimeStamp                     Temp      X_Acc     X_Vel     X_Disp    Y_Acc     Y_Vel     Y_Disp    "
        "Z_Acc     Z_Vel     Z_Disp    \r\n"
        "2023-11-15 06:13:20.007       23.5      0.13      10        120       1.5       0         5.6       "
        "-2.25     3.33      1.23457e+06\r\n"
        "2023-11-15 06:14:21.000       -5.2      0         0         0         0         0         0         "
        "0         0         0         \r\n"
        "\r\n";
    EXPECT_EQ(ReadFile(path), expected);
}

// Rows where the sensor was not online say "-" in each of its columns, which keep their widths.
TEST_F(SeriesExportFile, RowsWithoutValuesShowDashesInTheirColumns) {
    Connect();
    std::array<TrendSample, kRecordSensors> row = Samples(0);
    row[2] = TrendSample{};
    // Channels that are not set keep their default and print 0.
    row[2].T_Shell = 23.5f, row[2].Acc_X = 0.13f, row[2].Disp_Z = 120;
    ASSERT_TRUE(m_db.AppendRow(kT0, 7, row));
    // The line's milliseconds come from AppendRow, 507, not from the sample's own 7, as the second
    // line shows.
    row[2] = TrendSample::NoValues(kT0 + 1, 7);
    ASSERT_TRUE(m_db.AppendRow(kT0 + 1, 507, row));
    // Only the temperature gets a value; the other nine channels stay without value and print as
    // dashes.
    row[2].T_Shell = -5.25f; // a row another program left half filled
    ASSERT_TRUE(m_db.AppendRow(kT0 + 2, 0, row));

    const std::string path = (m_dir / "传感器3数据.txt").string();
    const SeriesExport result = m_db.ExportSensorSeries(3, path);
    EXPECT_EQ(result.rows, 3);
    const std::string expected =
        "TimeStamp                     Temp      X_Acc     X_Vel     X_Disp    Y_Acc     Y_Vel     Y_Disp    "
        "Z_Acc     Z_Vel     Z_Disp    \r\n"
        "2023-11-15 06:13:20.007       23.5      0.13      0         0         0         0         0         "
        "0         0         120       \r\n"
        "2023-11-15 06:13:21.507       -         -         -         -         -         -         -         "
        "-         -         -         \r\n"
        "2023-11-15 06:13:22.000       -5.2      -         -         -         -         -         -         "
        "-         -         -         \r\n"
        "\r\n";
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(SeriesExportFile, WithoutRowsMakesNoFileAndOpensNothing) {
    Connect();
    const std::filesystem::path path = m_dir / "empty.txt";
    // Without rows, rows is 0, no file is made and the opener is not called.
    const SeriesExport result = m_db.ExportSensorSeries(1, path.string());
    EXPECT_EQ(result.rows, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(SeriesExportFile, AFileThatCannotBeMadeIsReportedAndNotOpened) {
    Connect();
    Append(3);
    // The rows are found, so rows is above 0, but the file cannot be created. ok is false with a
    // reason, and nothing is opened.
    const SeriesExport result = m_db.ExportSensorSeries(1, (m_dir / "no-such-dir" / "x.txt").string());
    EXPECT_GT(result.rows, 0);
    EXPECT_FALSE(result.file.ok);
    EXPECT_FALSE(result.file.reason.empty());
    EXPECT_TRUE(m_opened.empty());
}

} // namespace
} // namespace recordtest
