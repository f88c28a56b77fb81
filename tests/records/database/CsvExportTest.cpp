// The CSV export of a time range: what a spreadsheet reads back from it.
#include "RecordCsv.h"
#include "RecordDbFixture.h"

#include <cmath>
#include <deque>

using namespace recordtest;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Row i: three rows a second (ms 0, 300, 600); sensor 3 silent on every fifth row.
RecordRow Row(int i) {
    RecordRow row;
    row.Time = kT0 + i / 3;
    row.msTime = static_cast<uint16_t>(i % 3 * 300);
    row.sensors = Samples(i);
    if (i % 5 == 0) {
        row.sensors[2] = TrendSample::NoValues(row.Time, row.msTime);
    }
    return row;
}

// The fields of row i in the table's column order (Temp, Xacc, Xvel, Xdisp, Yacc, ...), as
// Samples makes them: sensor n channel c is i + 10 n + c / 10, rounded as the table keeps them.
std::string Values(int i) {
    // TrendSample channel of each column within a sensor: T, Acc_X, Vel_X, Disp_X, Acc_Y, ...
    constexpr int kChannelOfColumn[kTrendChannels] = {0, 1, 4, 7, 2, 5, 8, 3, 6, 9};
    std::string text;
    for (int n = 1; n <= kRecordSensors; ++n) {
        for (const int c : kChannelOfColumn) {
            text += ',';
            if (n == 3 && i % 5 == 0) {
                continue;
            }
            const double v = c == 0 ? i + 10 * n : std::round((i + 10 * n + c / 10.0) * 10) / 10;
            char number[32];
            std::snprintf(number, sizeof number, "%g", v);
            text += number;
        }
    }
    return text;
}

class CsvExportTest : public RecordDb {
  protected:
    void SetUp() override {
        RecordDb::SetUp();
        Connect();
        m_desktop = m_dir / "Desktop";
        std::filesystem::create_directories(m_desktop);
    }
    std::filesystem::path m_desktop;
};

TEST_F(CsvExportTest, ARangeWithNullsAndAGapReadsBackExactly) {
    // 4,500 rows with equal seconds across the reads of 2,000 rows, and 200 s without rows.
    std::deque<RecordRow> rows;
    for (int i = 0; i < 4500; ++i) {
        if (i < 1000 || i >= 1600) {
            rows.push_back(Row(i));
        }
    }
    ASSERT_TRUE(m_db.AppendRows(rows, rows.size()));

    const std::string asked = HistoryCsvPath(m_desktop.string(), kT0);
    EXPECT_EQ(asked, (m_desktop / "历史数据20231115061320.csv").string());
    std::vector<std::pair<int64_t, int64_t>> progress;
    // From the second row (06:13:20.300) to before 06:36:40 (row 4200).
    const CsvExport out =
        ExportRecordsCsv(m_path.string(), asked, kT0 + 0.3, kT0 + 1400, [&](int64_t done, int64_t expected) {
            progress.emplace_back(done, expected);
            return true;
        });
    ASSERT_TRUE(out.ok()) << out.reason;
    EXPECT_EQ(out.file.path, asked);
    EXPECT_EQ(out.rows, 4200 - 1 - 600);

    const std::vector<std::string> lines = Lines(ReadFile(asked));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(out.rows + 1));
    EXPECT_EQ(lines[0].substr(0, 32), "time,Temp1,Xacc1,Xvel1,Xdisp1,Ya");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 18), "Zacc6,Zvel6,Zdisp6");
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 60);
    // Times in local ISO 8601 with milliseconds; sensor 3's ten fields empty on a silent row.
    EXPECT_EQ(lines[1], "2023-11-15T06:13:20.300,11,11.1,11.4,11.7,11.2,11.5,11.8,11.3,11.6,11.9,"
                        "21,21.1,21.4,21.7,21.2,21.5,21.8,21.3,21.6,21.9,"
                        "31,31.1,31.4,31.7,31.2,31.5,31.8,31.3,31.6,31.9,"
                        "41,41.1,41.4,41.7,41.2,41.5,41.8,41.3,41.6,41.9,"
                        "51,51.1,51.4,51.7,51.2,51.5,51.8,51.3,51.6,51.9,"
                        "61,61.1,61.4,61.7,61.2,61.5,61.8,61.3,61.6,61.9");
    EXPECT_EQ(lines[999].substr(0, 23), "2023-11-15T06:18:53.000");  // row 999, the last before the gap
    EXPECT_EQ(lines[1000].substr(0, 23), "2023-11-15T06:22:13.300"); // row 1600
    EXPECT_NE(lines[1000].find(",1620.9,,,,,,,,,,,1640,"), std::string::npos) << lines[1000];
    // Every row once, in order, whatever read it came in.
    int i = 1;
    for (std::size_t l = 1; l < lines.size(); ++l, ++i) {
        if (i == 1000) {
            i = 1600;
        }
        const RecordRow row = Row(i);
        ASSERT_EQ(lines[l], CsvTimeText(row.Time, row.msTime) + Values(i)) << "row " << i;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(out.rows, out.rows));
    EXPECT_GE(progress.front().second, out.rows); // the estimate counts whole hours
}

TEST_F(CsvExportTest, ACancelledOrFailedExportLeavesNoFileAndSaysWhy) {
    std::deque<RecordRow> rows;
    for (int i = 0; i < 5000; ++i) {
        rows.push_back(Row(i));
    }
    ASSERT_TRUE(m_db.AppendRows(rows, rows.size()));
    const std::string path = HistoryCsvPath(m_desktop.string(), kT0);

    int calls = 0;
    const CsvExport cancelled = ExportRecordsCsv(m_path.string(), path, kT0, kT0 + 3600,
                                                 [&](int64_t, int64_t) { return ++calls < 2; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.rows, 2000);
    EXPECT_FALSE(std::filesystem::exists(path));

    const CsvExport noDesktop =
        ExportRecordsCsv(m_path.string(), (m_dir / "gone" / "x.csv").string(), kT0, kT0 + 3600);
    EXPECT_FALSE(noDesktop.ok());
    EXPECT_NE(noDesktop.reason.find("导出文件失败"), std::string::npos) << noDesktop.reason;

    const CsvExport noDatabase = ExportRecordsCsv((m_dir / "missing.mdb").string(), path, kT0, kT0 + 3600);
    EXPECT_NE(noDatabase.reason.find("无法打开数据库文件"), std::string::npos) << noDatabase.reason;
    EXPECT_FALSE(std::filesystem::exists(path));

    // An empty range is a file with the header alone.
    const CsvExport empty = ExportRecordsCsv(m_path.string(), path, kT0 - 100, kT0);
    ASSERT_TRUE(empty.ok()) << empty.reason;
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(Lines(ReadFile(path)), std::vector<std::string>{RecordCsvHeader()});
}

} // namespace
