/*
 * Tests the alarm table kept beside the data table, and the texts that the alarm list and the
 * export show. Alarm builds numbered records, Same compares two records and prints both as export
 * lines on a mismatch, and Latest wraps ReadLatestAlarms. The database tests cover the columns
 * Connect adds, newest-first reading with ties kept in write order, and a six-column alarm table
 * that stays readable and gains columns on the first append. They also cover acknowledgement and
 * clearing each table on its own. The last two tests pin every row text and the duration format.
 */
#include "AlarmList.h"
#include "RecordDbFixture.h"

#include <cmath>
#include <functional>

using namespace recordtest;

namespace {

// Alarm i has time kT0 + i, milliseconds i % 1000 and sensor i % 6 + 1. A record with no zone gets
// axis −1 and kNoValue, so it carries neither an axis nor a value.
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

// Printing both sides through AlarmExportLine makes a mismatch readable field by field.
testing::AssertionResult Same(const AlarmRecord& got, const AlarmRecord& want) {
    if (got == want) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << AlarmExportLine(FormatAlarmRow(got)) << " is not " << AlarmExportLine(FormatAlarmRow(want));
}

// total receives the table's whole row count, which can exceed the number of rows returned: 106
// against 100 in the newest-first test.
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
    // The data table's CREATE statement, read before and after Connect, shows that Connect leaves
    // the data table unchanged.
    const auto schema = [this] { return Query("SELECT sql FROM sqlite_master WHERE name = 'data'"); };
    const std::vector<std::string> before = schema();
    Connect();
    Append(3);
    EXPECT_EQ(
        Query("SELECT group_concat(name, ',') FROM pragma_table_info('alarm')"),
        std::vector<std::string>{"Time,msTime,Sensor,Axis,Zone,Value,Kind,ZoneLeft,Limits,Peak,Duration,"
                                 "Words,AckNeeded,AckTime,AckSeq"});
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
        // Every fifth alarm (i = 4, 9, ...) has no zone; the others cast i % 5 to a zone.
        written.push_back(Alarm(i, i % 5 == 4 ? VibrationZone::None : static_cast<VibrationZone>(i % 5)));
    }
    // Equal times (two changes within one second) stay in the order they were written.
    written.push_back(Alarm(104, VibrationZone::D, 2, 7.126f));
    ASSERT_TRUE(m_db.AppendAlarms(written, written.size()));
    int64_t total = 0;
    // The list limit returns 100 of the 106 rows, newest first. latest[k] is written[105 − k], so
    // latest[99] is written[6].
    const std::vector<AlarmRecord> latest = Latest(m_db, kAlarmListRows, &total);
    EXPECT_EQ(total, 106);
    ASSERT_EQ(latest.size(), 100u);
    AlarmRecord newest = written.back();
    newest.value = 7.13f; // kept to two decimals, as shown
    // written[105] shares its time with written[104] but was written later, so it comes first.
    EXPECT_TRUE(Same(latest[0], newest));
    EXPECT_TRUE(Same(latest[1], written[104])); // no zone: no axis, no value
    EXPECT_TRUE(Same(latest[99], written[6]));
    const AlarmListRow noZone = FormatAlarmRow(latest[1]);
    // The axis, zone and value cells of a no-zone alarm are each a dash.
    EXPECT_EQ(noZone[kAlarmAxisColumn] + noZone[kAlarmZoneColumn] + noZone[kAlarmValueColumn], "---");

    std::vector<AlarmRecord> all;
    // ReadAlarms visits every row newest first and returns how many it visited, so its last visit
    // is the first alarm written.
    EXPECT_EQ(m_db.ReadAlarms([&](const AlarmRecord& a) {
        all.push_back(a);
        return true;
    }),
              106);
    ASSERT_EQ(all.size(), 106u);
    EXPECT_TRUE(Same(all.back(), written.front()));
}

// A record kept by the first version: its rows read as zone changes with the new fields empty,
// also while another program's lock keeps Connect from adding the columns; the first append adds
// them, and every field of a new row comes back as written.
TEST_F(RecordDb, ATableOfTheFirstVersionKeepsItsRowsAndGainsTheNewFields) {
    // A second connection creates the six-column table with one row, then holds a write lock
    // through an open immediate transaction, so Connect cannot add the new columns.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TABLE alarm (Time INTEGER NOT NULL, msTime INTEGER NOT NULL, "
                           "Sensor INTEGER NOT NULL, Axis TEXT, Zone TEXT, Value REAL); "
                           "INSERT INTO alarm VALUES (1700000000, 5, 2, 'Y', 'C', 3.1); "
                           "BEGIN IMMEDIATE; UPDATE data_count SET n = n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    Connect();
    // Committing releases the lock; the new columns come with the first append.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The stored row expressed as a record: axis 'Y' reads as 1, zone 'C' as VibrationZone::C, and
    // the stored time equals kT0.
    AlarmRecord old;
    old.Time = kT0;
    old.msTime = 5;
    old.sensor = 2;
    old.axis = 1;
    old.zone = VibrationZone::C;
    old.value = 3.1f;
    std::vector<AlarmRecord> latest = Latest(m_db, 10);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_TRUE(Same(latest[0], old));
    int64_t waiting = -1;
    EXPECT_TRUE(m_db.UnacknowledgedAlarmCount(waiting));
    EXPECT_EQ(waiting, 0) << "rows of the first version ask nobody to acknowledge them";

    // A zone episode that ended: it left zone D, now sits in B, and carries peak, duration, limits
    // and words.
    AlarmRecord episode;
    episode.Time = kT0 + 60;
    episode.sensor = 4;
    episode.axis = 2;
    episode.kind = AlarmKind::Zone;
    episode.left = VibrationZone::D;
    episode.zone = VibrationZone::B;
    episode.value = 2.5f;
    episode.limits = "1.40/2.80/4.50";
    episode.peak = 5.25f;
    episode.duration = 754.5;
    episode.words = "报警结束 峰值 5.25";
    // A line-lost alarm on sensor 0 that needs acknowledgement and already has an acknowledgement
    // time.
    AlarmRecord line;
    line.Time = kT0 + 61;
    line.sensor = 0;
    line.kind = AlarmKind::LineLost;
    line.words = "串口连接已断开: /dev/ttyUSB0 (设备已拔出)";
    line.ackNeeded = true;
    line.acknowledged = kT0 + 62;
    std::vector<int64_t> ids;
    ASSERT_TRUE(m_db.AppendAlarms({episode, line}, 2, &ids));
    // Row ids continue after the older row's id 1.
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 3}));
    latest = Latest(m_db, 10);
    ASSERT_EQ(latest.size(), 3u);
    // Every field of both new rows reads back as written, newest first, with the older row last.
    EXPECT_TRUE(Same(latest[0], line));
    EXPECT_TRUE(Same(latest[1], episode));
    EXPECT_TRUE(Same(latest[2], old));
    EXPECT_EQ(latest[0].id, 3);
}

// Acknowledging marks only what waits, keeps the first time, and never deletes; the count follows.
TEST_F(RecordDb, AcknowledgementMarksWhatWaitsAndDeletesNothing) {
    Connect();
    std::deque<AlarmRecord> rows;
    // Alarms 1 and 3 need acknowledgement and alarms 0 and 2 do not, so two alarms wait.
    for (int i = 0; i < 4; ++i) {
        AlarmRecord& a = rows.emplace_back(Alarm(i, i % 2 ? VibrationZone::C : VibrationZone::B));
        a.ackNeeded = i % 2 == 1;
    }
    std::vector<int64_t> ids;
    ASSERT_TRUE(m_db.AppendAlarms(rows, rows.size(), &ids));
    const auto waiting = [this] {
        int64_t n = -1;
        EXPECT_TRUE(m_db.UnacknowledgedAlarmCount(n));
        return n;
    };
    EXPECT_EQ(waiting(), 2);
    ASSERT_TRUE(m_db.AcknowledgeAlarm(ids[0], kT0 + 100)); // needs none: stays without a time
    // Acknowledging an alarm that waits stores the given time and removes it from the waiting
    // count.
    ASSERT_TRUE(m_db.AcknowledgeAlarm(ids[1], kT0 + 100));
    EXPECT_EQ(waiting(), 1);
    // Only alarm 3 still waits, so only it gets kT0 + 200; alarm 1 keeps kT0 + 100.
    ASSERT_TRUE(m_db.AcknowledgeAllAlarms(kT0 + 200));
    EXPECT_EQ(waiting(), 0);
    // A second acknowledge-all finds nothing waiting and changes nothing, as the AckTime column
    // shows.
    ASSERT_TRUE(m_db.AcknowledgeAllAlarms(kT0 + 300));
    EXPECT_EQ(Query("SELECT quote(AckTime) FROM alarm ORDER BY rowid"),
              (std::vector<std::string>{"NULL", "1700000100", "NULL", "1700000200"}));
    const std::vector<AlarmRecord> latest = Latest(m_db, 10);
    ASSERT_EQ(latest.size(), 4u);
    // latest[0] is alarm 3 with its first acknowledgement time; latest[1] is alarm 2, which needed
    // none.
    EXPECT_EQ(latest[0].acknowledged, kT0 + 200);
    EXPECT_FALSE(latest[1].acknowledged);
}

TEST_F(RecordDb, EachClearLeavesTheOtherTable) {
    Connect();
    Append(5);
    ASSERT_TRUE(m_db.AppendAlarms({Alarm(1, VibrationZone::B), Alarm(2, VibrationZone::C)}, 2));
    // Clearing the data keeps both alarms. Clearing the alarms later keeps the four data rows
    // appended in between.
    ASSERT_TRUE(m_db.DeleteAllRows());
    EXPECT_EQ(Latest(m_db, 10).size(), 2u);
    Append(4);
    ASSERT_TRUE(m_db.DeleteAllAlarms());
    EXPECT_TRUE(Latest(m_db, 10).empty());
    EXPECT_EQ(Query("SELECT count(*) FROM data"), std::vector<std::string>{"4"});
}

// Every kind of row as the page and the export show it; a row of the first version (no kind,
// nothing but its zone and value) still reads as the zone change it was.
TEST(AlarmList, RowAndExportLineTexts) {
    // Times are formatted in local time, so the zone is fixed to keep the expected texts stable.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    // Sets the fields every case shares; more fills in what is particular to one case.
    const auto alarm = [](AlarmKind kind, int sensor, VibrationZone left, VibrationZone zone,
                          std::function<void(AlarmRecord&)> more = {}) {
        AlarmRecord a;
        a.Time = kT0;
        a.msTime = 7;
        a.kind = kind;
        a.sensor = sensor;
        a.left = left;
        a.zone = zone;
        if (more) {
            more(a);
        }
        return a;
    };
    using Z = VibrationZone;
    const struct {
        const char* what;
        AlarmRecord alarm;
        AlarmListRow row;
    } cases[] = {
        {"first version",
         alarm(AlarmKind::Zone, 3, Z::None, Z::C, [](AlarmRecord& a) { a.axis = 2, a.value = 3.2f; }),
         {"2023-11-15 06:13:20.007", "3", "区域变化", "C区 报警", "Z", "3.20 mm/s", "-", "-", "-", "-", "-"}},
        {"rise, waiting",
         alarm(AlarmKind::Zone, 3, Z::B, Z::D,
               [](AlarmRecord& a) {
                   // With a left zone, the zone cell shows the change, and axis 0 prints X. The
                   // acknowledgement cell shows the waiting text while no time is set.
                   a.axis = 0, a.value = 4.62f, a.limits = "1.40/2.80/4.50", a.ackNeeded = true;
                   a.words = "B区 合格 → D区 危险";
               }),
         {"2023-11-15 06:13:20.007", "3", "区域变化", "B区 合格 → D区 危险", "X", "4.62 mm/s",
          "1.40/2.80/4.50 mm/s", "-", "-", "待确认", "B区 合格 → D区 危险"}},
        {"episode ended",
         alarm(AlarmKind::Zone, 4, Z::C, Z::B,
               [](AlarmRecord& a) {
                   // The peak 5.254 prints with two decimals as 5.25, and 3725 s is 1 hour, 2
                   // minutes and 5 seconds.
                   a.axis = 1, a.value = 2.5f, a.limits = "1.40/2.80/4.50", a.peak = 5.254f,
                   a.duration = 3725;
               }),
         {"2023-11-15 06:13:20.007", "4", "区域变化", "C区 报警 → B区 合格", "Y", "2.50 mm/s",
          "1.40/2.80/4.50 mm/s", "5.25 mm/s", "1小时02分05秒", "-", "-"}},
        {"limits changed",
         alarm(AlarmKind::Limits, 2, Z::C, Z::A,
               [](AlarmRecord& a) {
                   // A limits change is its own kind. The zone cell still shows the zone change,
                   // and the words carry the old and the new limits.
                   a.axis = 0, a.value = 3.2f, a.limits = "2.30/4.50/7.10";
                   a.words = "报警界限已更改: 第2组 1.40/2.80/4.50 → 第1组 2.30/4.50/7.10";
               }),
         {"2023-11-15 06:13:20.007", "2", "界限更改", "C区 报警 → A区 良好", "X", "3.20 mm/s",
          "2.30/4.50/7.10 mm/s", "-", "-", "-",
          "报警界限已更改: 第2组 1.40/2.80/4.50 → 第1组 2.30/4.50/7.10"}},
        {"sensor lost, acknowledged",
         alarm(AlarmKind::Offline, 5, Z::B, Z::None,
               [](AlarmRecord& a) {
                   // An offline sensor has no axis or value, and its new zone shows as unknown.
                   // Its acknowledgement cell shows the time kT0 + 3600 without milliseconds.
                   a.limits = "1.40/2.80/4.50", a.words = "通信中断", a.ackNeeded = true;
                   a.acknowledged = kT0 + 3600;
               }),
         {"2023-11-15 06:13:20.007", "5", "通信中断", "B区 合格 → 未知", "-", "-", "1.40/2.80/4.50 mm/s", "-",
          "-", "2023-11-15 07:13:20", "通信中断"}},
        {"sensor back",
         alarm(AlarmKind::Online, 5, Z::None, Z::B,
               [](AlarmRecord& a) { a.axis = 2, a.value = 2.0f, a.words = "通信恢复"; }),
         {"2023-11-15 06:13:20.007", "5", "通信恢复", "B区 合格", "Z", "2.00 mm/s", "-", "-", "-", "-",
          "通信恢复"}},
        {"line lost",
         alarm(AlarmKind::LineLost, 0, Z::None, Z::None,
               [](AlarmRecord& a) { a.words = "串口连接已断开: /dev/ttyUSB0", a.ackNeeded = true; }),
         {"2023-11-15 06:13:20.007", "串口", "串口断开", "-", "-", "-", "-", "-", "-", "待确认",
          "串口连接已断开: /dev/ttyUSB0"}},
        {"line back",
         alarm(AlarmKind::LineBack, 0, Z::None, Z::None),
         {"2023-11-15 06:13:20.007", "串口", "串口恢复", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"temperature high ended",
         alarm(AlarmKind::Temperature, 1, Z::C, Z::A,
               [](AlarmRecord& a) {
                   // Temperature values take one decimal and the degree unit: 78.46 gives 78.5 and
                   // 83.16 gives 83.2. The duration 42.26 s gives 42.3 s, and the axis cell is a
                   // dash.
                   a.value = 78.46f, a.limits = "80.0/-", a.peak = 83.16f, a.duration = 42.26;
                   a.words = "温度高 → 温度正常";
               }),
         {"2023-11-15 06:13:20.007", "1", "温度", "温度高 → 温度正常", "-", "78.5 ℃", "80.0/- ℃", "83.2 ℃",
          "42.3秒", "-", "温度高 → 温度正常"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatAlarmRow(c.alarm), c.row) << c.what;
    }
    // The export line joins the eleven titles, like the cells of any row, with tabs.
    EXPECT_EQ(AlarmExportLine(AlarmListTitles()),
              "时间\t传感器\t类型\t区域\t轴\t数值\t界限\t峰值\t持续\t确认\t说明");
    EXPECT_EQ(AlarmExportLine(FormatAlarmRow(cases[0].alarm)),
              "2023-11-15 06:13:20.007\t3\t区域变化\tC区 报警\tZ\t3.20 mm/s\t-\t-\t-\t-\t-");
}

TEST(AlarmList, DurationTexts) {
    // Below a minute, seconds show one decimal; 59.96 rounds to 60.0 and so moves up to minutes.
    // Minutes and hours show whole seconds, so 3599.4 gives 59 minutes 59 seconds. 90061 s, which
    // is 1 day, 1 hour, 1 minute and 1 second, drops the seconds. NaN and negative values give a
    // dash.
    const std::pair<double, const char*> cases[] = {
        {std::nan(""), "-"},
        {-1, "-"},
        {0, "0.0秒"},
        {59.94, "59.9秒"},
        {59.96, "1分00秒"},
        {60, "1分00秒"},
        {3599.4, "59分59秒"},
        {3600, "1小时00分00秒"},
        {86399, "23小时59分59秒"},
        {90061, "1天01小时01分"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(FormatAlarmDuration(seconds), text) << seconds;
    }
}

} // namespace
