#include "AlarmList.h"
#include "RecordDbFixture.h"

using namespace recordtest;

namespace {

AlarmRecord Alarm(int i, VibrationZone zone, int axis = 1, float value = 3.25f) {
    AlarmRecord a;
    a.Time = kT0 + i;
    a.msTime = static_cast<uint16_t>(i % 1000);
    a.sensor = i % 6 + 1;
    a.zone = zone;
    a.axis = zone == VibrationZone::None ? -1 : axis;
    a.value = zone == VibrationZone::None ? kNoValue : value;
    return a;
}

// Equal, a missing value (NaN) included.
testing::AssertionResult Same(const AlarmRecord& got, const AlarmRecord& want) {
    AlarmRecord g = got, w = want;
    const bool bothMissing = !HasValue(g.value) && !HasValue(w.value);
    if (bothMissing) {
        g.value = w.value = 0;
    }
    if (g == w) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << AlarmExportLine(FormatAlarmRow(got)) << " is not " << AlarmExportLine(FormatAlarmRow(want));
}

std::vector<AlarmRecord> Latest(RecordDatabase& db, int limit, int64_t* total = nullptr) {
    std::vector<AlarmRecord> out;
    int64_t n = 0;
    EXPECT_TRUE(db.ReadLatestAlarms(limit, out, n));
    if (total) {
        *total = n;
    }
    return out;
}

TEST_F(RecordDb, ConnectAddsTheAlarmTableAndLeavesDataAsItWas) {
    const auto schema = [this] { return Query("SELECT sql FROM sqlite_master WHERE name = 'data'"); };
    const std::vector<std::string> before = schema();
    Connect();
    Append(3);
    EXPECT_EQ(Query("SELECT group_concat(name, ',') FROM pragma_table_info('alarm')"),
              std::vector<std::string>{"Time,msTime,Sensor,Axis,Zone,Value"});
    EXPECT_EQ(schema(), before);
    ASSERT_TRUE(m_db.AppendAlarms({Alarm(1, VibrationZone::C)}, 1));
    // A second connection finds the table and keeps its rows.
    Connect();
    EXPECT_EQ(Latest(m_db, 10).size(), 1u);
    EXPECT_EQ(Query("SELECT count(*) FROM data"), std::vector<std::string>{"3"});
}

TEST_F(RecordDb, AlarmsComeBackNewestFirstWithoutInventedValues) {
    Connect();
    std::deque<AlarmRecord> written;
    for (int i = 0; i < 105; ++i) {
        written.push_back(Alarm(i, i % 5 == 4 ? VibrationZone::None : static_cast<VibrationZone>(i % 5)));
    }
    // Equal times (two changes within one second) stay in the order they were written.
    written.push_back(Alarm(104, VibrationZone::D, 2, 7.126f));
    ASSERT_TRUE(m_db.AppendAlarms(written, written.size()));
    int64_t total = 0;
    const std::vector<AlarmRecord> latest = Latest(m_db, kAlarmListRows, &total);
    EXPECT_EQ(total, 106);
    ASSERT_EQ(latest.size(), 100u);
    AlarmRecord newest = written.back();
    newest.value = 7.13f; // kept to two decimals, as shown
    EXPECT_TRUE(Same(latest[0], newest));
    EXPECT_TRUE(Same(latest[1], written[104])); // no zone: no axis, no value
    EXPECT_TRUE(Same(latest[99], written[6]));
    EXPECT_EQ(FormatAlarmRow(latest[1])[2] + FormatAlarmRow(latest[1])[3] + FormatAlarmRow(latest[1])[4],
              "---");

    std::vector<AlarmRecord> all;
    EXPECT_EQ(m_db.ReadAlarms([&](const AlarmRecord& a) {
        all.push_back(a);
        return true;
    }),
              106);
    ASSERT_EQ(all.size(), 106u);
    EXPECT_TRUE(Same(all.back(), written.front()));
}

TEST_F(RecordDb, EachClearLeavesTheOtherTable) {
    Connect();
    Append(5);
    ASSERT_TRUE(m_db.AppendAlarms({Alarm(1, VibrationZone::B), Alarm(2, VibrationZone::C)}, 2));
    ASSERT_TRUE(m_db.DeleteAllRows());
    EXPECT_EQ(Latest(m_db, 10).size(), 2u);
    Append(4);
    ASSERT_TRUE(m_db.DeleteAllAlarms());
    EXPECT_TRUE(Latest(m_db, 10).empty());
    EXPECT_EQ(Query("SELECT count(*) FROM data"), std::vector<std::string>{"4"});
}

TEST(AlarmList, RowAndExportLineTexts) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    AlarmRecord a;
    a.Time = kT0;
    a.msTime = 7;
    a.sensor = 3;
    a.axis = 2;
    a.zone = VibrationZone::C;
    a.value = 3.2f;
    const AlarmListRow row = FormatAlarmRow(a);
    EXPECT_EQ(row, (AlarmListRow{"2023-11-15 06:13:20.007", "3", "Z", "C区 报警", "3.20"}));
    EXPECT_EQ(AlarmExportLine(AlarmListTitles()), "时间\t传感器\t轴\t区域\t速度(mm/s)");
    EXPECT_EQ(AlarmExportLine(row), "2023-11-15 06:13:20.007\t3\tZ\tC区 报警\t3.20");
}

} // namespace
