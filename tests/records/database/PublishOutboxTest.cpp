#include "PublishOutbox.h"
#include "RecordDbFixture.h"
#include "Retention.h"

#include <functional>

using namespace recordtest;

namespace {

AlarmRecord Alarm(int i) {
    AlarmRecord a;
    a.Time = kT0 + i;
    a.msTime = static_cast<uint16_t>(i);
    a.sensor = i % kRecordSensors + 1;
    a.axis = 2;
    a.zone = VibrationZone::C;
    a.value = 4.5f + static_cast<float>(i);
    a.ackNeeded = true;
    return a;
}

class Outbox : public RecordDb {
  protected:
    void SetUp() override {
        RecordDb::SetUp();
        Connect();
        Open(m_outbox);
    }
    void TearDown() override {
        m_outbox.Close();
        RecordDb::TearDown();
    }
    void Open(PublishOutbox& outbox) {
        const DatabaseResult opened = outbox.Open(m_path.string());
        ASSERT_TRUE(opened) << opened.reason;
    }
    void AddAlarms(int n, int first = 0) {
        std::deque<AlarmRecord> alarms;
        for (int i = first; i < first + n; ++i) {
            alarms.push_back(Alarm(i));
        }
        ASSERT_TRUE(m_db.AppendAlarms(alarms, alarms.size()));
    }
    PublishCursor Load(PublishStream stream) {
        PublishCursor c;
        const DatabaseResult loaded = m_outbox.LoadCursor(stream, c);
        EXPECT_TRUE(loaded) << loaded.reason;
        return c;
    }
    std::vector<int64_t> RowIds(int64_t after, int max) {
        std::vector<OutboxRow> rows;
        EXPECT_TRUE(m_outbox.ReadRows(after, max, rows));
        std::vector<int64_t> ids;
        for (const OutboxRow& r : rows) {
            ids.push_back(r.rowid);
        }
        return ids;
    }
    std::vector<int64_t> AlarmIds(int64_t after, int max) {
        std::vector<OutboxAlarm> alarms;
        EXPECT_TRUE(m_outbox.ReadAlarms(after, max, alarms));
        std::vector<int64_t> ids;
        for (const OutboxAlarm& a : alarms) {
            ids.push_back(a.rowid);
        }
        return ids;
    }
    // The acknowledgements after `after`: {number, rowid of the row acknowledged}.
    std::vector<std::pair<int64_t, int64_t>> Acks(int64_t after, int max = 100) {
        std::vector<OutboxAlarm> acks;
        EXPECT_TRUE(m_outbox.ReadAcks(after, max, acks));
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const OutboxAlarm& a : acks) {
            out.emplace_back(a.rowid, a.alarm.id);
        }
        return out;
    }

    PublishOutbox m_outbox;
};

TEST_F(Outbox, ReadsRowsAndAlarmsAfterTheCursorInRowidOrder) {
    // Equal and falling times too: the order is the order of recording, not of Time.
    ASSERT_TRUE(m_db.AppendRow(kT0 + 5, 300, Samples(0)));
    std::array<TrendSample, kRecordSensors> quiet = Samples(1);
    quiet[2] = TrendSample::NoValues(0, 0); // sensor 3 sent nothing
    ASSERT_TRUE(m_db.AppendRow(kT0 + 5, 300, quiet));
    ASSERT_TRUE(m_db.AppendRow(kT0 + 1, 0, Samples(2)));
    Append(2, 3);

    std::vector<OutboxRow> rows;
    ASSERT_TRUE(m_outbox.ReadRows(0, 2, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].rowid, 2);
    EXPECT_EQ(rows[1].row.Time, kT0 + 5);
    EXPECT_EQ(rows[1].row.msTime, 300);
    EXPECT_FLOAT_EQ(rows[1].row.sensors[0].T_Shell, Samples(1)[0].T_Shell);
    EXPECT_FLOAT_EQ(rows[1].row.sensors[5].Disp_Z, 61.9f); // as stored: one decimal
    EXPECT_FALSE(HasValue(rows[1].row.sensors[2].Vel_Z)) << "a NULL stays no value";
    EXPECT_EQ(RowIds(2, 100), (std::vector<int64_t>{3, 4, 5}));
    EXPECT_EQ(RowIds(5, 100), std::vector<int64_t>{});

    AddAlarms(3);
    std::vector<OutboxAlarm> alarms;
    ASSERT_TRUE(m_outbox.ReadAlarms(1, 10, alarms));
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(alarms[0].rowid, 2);
    EXPECT_EQ(alarms[0].alarm, Alarm(1));
    EXPECT_EQ(alarms[1].alarm, Alarm(2));
}

TEST_F(Outbox, AFileWithoutAlarmsHasNoneToSend) {
    ASSERT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 'alarm'"),
              std::vector<std::string>{"1"});
    m_db.Close();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE alarm", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    PublishOutbox fresh;
    Open(fresh);
    std::vector<OutboxAlarm> alarms;
    EXPECT_TRUE(fresh.ReadAlarms(0, 10, alarms));
    EXPECT_TRUE(alarms.empty());
    PublishBacklog backlog;
    EXPECT_TRUE(fresh.Backlog(backlog));
    EXPECT_EQ(backlog, PublishBacklog{});
}

// A publisher read rows of the table and sent them; the user cleared it before their
// acknowledgements came. The late save must not make the new table's rows count as published,
// and no sequence number may be used again.
TEST_F(Outbox, AClearWhileRowsAreInFlightNeverMovesTheNewTablesCursor) {
    struct Case {
        PublishStream stream;
        std::function<void()> fill;
        std::function<DatabaseResult()> clear;
        std::function<std::vector<int64_t>()> pending;
    };
    const Case cases[] = {
        {PublishStream::Data, [this] { Append(4); }, [this] { return m_db.DeleteAllRows(); },
         [this] { return RowIds(Load(PublishStream::Data).rowid, 100); }},
        {PublishStream::Alarm, [this] { AddAlarms(4); }, [this] { return m_db.DeleteAllAlarms(); },
         [this] { return AlarmIds(Load(PublishStream::Alarm).rowid, 100); }},
        // Four acknowledgements of an alarm table emptied first: the numbers start at 1 again.
        {PublishStream::Ack,
         [this] {
             ASSERT_TRUE(m_db.DeleteAllAlarms());
             AddAlarms(4);
             ASSERT_TRUE(m_db.AcknowledgeAllAlarms(kT0 + 100));
         },
         [this] { return m_db.DeleteAllAlarms(); },
         [this] {
             std::vector<int64_t> numbers;
             for (const auto& [number, row] : Acks(Load(PublishStream::Ack).rowid)) {
                 numbers.push_back(number);
             }
             return numbers;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stream));
        c.fill();
        const PublishCursor before = Load(c.stream);
        EXPECT_EQ(c.pending(), (std::vector<int64_t>{1, 2, 3, 4}));

        ASSERT_TRUE(c.clear());
        c.fill(); // the new table takes rowids 1.. again
        PublishCursor late = before;
        late.rowid = 3;
        late.seq = {3, 3, 3, 0, 0, 3};
        const CursorSave saved = m_outbox.SaveCursor(c.stream, late);
        ASSERT_TRUE(saved) << saved.reason;
        EXPECT_TRUE(saved.stale);

        const PublishCursor after = Load(c.stream);
        EXPECT_EQ(after.rowid, 0);
        EXPECT_GT(after.generation, before.generation);
        EXPECT_EQ(after.seq, late.seq) << "numbers sent before the clear stay used";
        EXPECT_EQ(c.pending(), (std::vector<int64_t>{1, 2, 3, 4}));

        // With the new generation the cursor moves.
        PublishCursor current = after;
        current.rowid = 2;
        current.seq[0] = 5;
        EXPECT_FALSE(m_outbox.SaveCursor(c.stream, current).stale);
        EXPECT_EQ(c.pending(), (std::vector<int64_t>{3, 4}));
    }
}

// Each acknowledgement numbers the rows it acknowledges above every number so far ("全部确认" in
// rowid order); the stream reads them in number order, and a row keeps its number.
TEST_F(Outbox, AcknowledgementsAreReadInTheOrderTheyWereGiven) {
    AddAlarms(5);
    ASSERT_TRUE(m_db.AcknowledgeAlarm(4, kT0 + 100));
    ASSERT_TRUE(m_db.AcknowledgeAllAlarms(kT0 + 200));
    ASSERT_TRUE(m_db.AcknowledgeAlarm(2, kT0 + 300));  // acknowledged already: keeps its number
    ASSERT_TRUE(m_db.AcknowledgeAllAlarms(kT0 + 300)); // nothing waits
    using Acked = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(Acks(0), (Acked{{1, 4}, {2, 1}, {3, 2}, {4, 3}, {5, 5}}));
    EXPECT_EQ(Acks(3, 1), (Acked{{4, 3}}));

    std::vector<OutboxAlarm> acks;
    ASSERT_TRUE(m_outbox.ReadAcks(0, 2, acks));
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].alarm.acknowledged, kT0 + 100);
    EXPECT_EQ(acks[1].alarm.acknowledged, kT0 + 200);
    EXPECT_EQ(acks[1].alarm.Time, Alarm(0).Time) << "the row acknowledged, as its alarm message has it";

    PublishCursor c = Load(PublishStream::Ack);
    EXPECT_EQ(c.rowid, 0);
    c.rowid = 3;
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Ack, c));
    AddAlarms(1, 5);
    ASSERT_TRUE(m_db.AcknowledgeAlarm(6, kT0 + 400));
    EXPECT_EQ(Acks(Load(PublishStream::Ack).rowid), (Acked{{4, 3}, {5, 5}, {6, 6}}));
    PublishBacklog backlog;
    ASSERT_TRUE(m_outbox.Backlog(backlog));
    EXPECT_EQ(backlog, (PublishBacklog{0, 6, 3}));
}

// A file of the previous version: its alarm table gains the column with its index and the cursor
// table the stream's row; rows acknowledged before have no number (their alarm messages carried
// the acknowledgement if it came first), the next acknowledgement takes 1.
TEST_F(Outbox, AFileOfThePreviousVersionGainsTheAcknowledgementNumbers) {
    AddAlarms(3);
    m_outbox.Close();
    m_db.Close();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "DROP INDEX alarm_ack_seq; ALTER TABLE alarm DROP COLUMN AckSeq; "
                           "UPDATE alarm SET AckTime = 1 WHERE rowid = 1; "
                           "DELETE FROM publish_cursor WHERE stream = 'ack'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    PublishOutbox early; // the publisher before the recorder connects: nothing to send, no failure
    Open(early);
    std::vector<OutboxAlarm> none;
    EXPECT_TRUE(early.ReadAcks(0, 10, none));
    EXPECT_TRUE(none.empty());
    PublishCursor c;
    EXPECT_TRUE(early.LoadCursor(PublishStream::Ack, c));
    early.Close();

    Connect();
    Open(m_outbox);
    EXPECT_EQ(Query("SELECT count(*) FROM pragma_index_list('alarm') WHERE name = 'alarm_ack_seq'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(Load(PublishStream::Ack).rowid, 0);
    ASSERT_TRUE(m_db.AcknowledgeAllAlarms(kT0 + 100));
    EXPECT_EQ(Acks(0), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}}));
}

TEST_F(Outbox, TheCursorAndTheBacklogSurviveAReopen) {
    Append(5);
    AddAlarms(3);
    PublishCursor data = Load(PublishStream::Data);
    data.rowid = 2;
    data.seq = {2, 2, 0, 0, 0, 2};
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Data, data));
    PublishCursor alarm = Load(PublishStream::Alarm);
    alarm.rowid = 1;
    alarm.seq[0] = 1;
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Alarm, alarm));
    // A lower sequence number (a save out of order) never lowers a stored one.
    PublishCursor older = data;
    older.seq[0] = 1;
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Data, older));

    m_outbox.Close();
    m_db.Close();
    Connect();
    PublishOutbox again;
    Open(again);
    PublishCursor got;
    ASSERT_TRUE(again.LoadCursor(PublishStream::Data, got));
    EXPECT_EQ(got, data);
    ASSERT_TRUE(again.LoadCursor(PublishStream::Alarm, got));
    EXPECT_EQ(got, alarm);

    const PublishBacklog expected{3, 2};
    PublishBacklog backlog;
    ASSERT_TRUE(again.Backlog(backlog));
    EXPECT_EQ(backlog, expected);
    ASSERT_TRUE(m_db.ReadPublishBacklog(backlog));
    EXPECT_EQ(backlog, expected) << "the clear question counts what the publisher counts";
    ASSERT_TRUE(m_db.DeleteAllRows());
    ASSERT_TRUE(m_db.ReadPublishBacklog(backlog));
    EXPECT_EQ(backlog, (PublishBacklog{0, 2}));
}

// The recorder opens the file at its path again when it was replaced or deleted (and makes it
// anew); the publisher must follow it there and start over, not go on in the old one.
TEST_F(Outbox, AFileReplacedUnderTheOutboxIsFollowedFromItsStart) {
    Append(5);
    PublishCursor old = Load(PublishStream::Data);
    old.rowid = 3;
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Data, old));
    m_db.Close();
    std::filesystem::rename(m_path, m_dir / "aside.mdb");
    CreateFromSchema(m_path);
    Connect();
    Append(2, 100);

    const PublishCursor now = Load(PublishStream::Data);
    EXPECT_NE(now.generation, old.generation) << "each file's cursors have a generation of their own";
    EXPECT_EQ(now.rowid, 0);
    EXPECT_EQ(RowIds(0, 10), (std::vector<int64_t>{1, 2}));
}

// The newest rows deleted by another tool: rowids after the last row left are taken again by the
// rows recorded next, which must not pass for published.
TEST_F(Outbox, ACursorPastTheLastRowComesBackToIt) {
    Append(5);
    PublishCursor c = Load(PublishStream::Data);
    c.rowid = 5;
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Data, c));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM data WHERE rowid > 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_EQ(Load(PublishStream::Data).rowid, 2);
    Append(1, 10);
    EXPECT_EQ(Load(PublishStream::Data).rowid, 2) << "brought back in the file, not only in the answer";
    EXPECT_EQ(RowIds(2, 10), std::vector<int64_t>{3});
}

// Old rows go by KEEP_DAYS, but never one the broker has not acknowledged while publishing is on,
// and never the newest: an emptied table would number the next rows from 1 again, behind the
// cursor, and they would pass for published.
TEST_F(Outbox, RetentionKeepsWhatIsNotPublishedAndTheNewestRow) {
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(m_db.AppendRow(kT0 + i * 3600, 0, Samples(i))); // an hour apart
    }
    PublishCursor c = Load(PublishStream::Data);
    c.rowid = 4;
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Data, c));
    const int64_t now = kT0 + 30 * 86400;
    RetentionPolicy policy{1, 0};
    policy.keepUnpublished = true;
    ASSERT_TRUE(RunRetention(m_path.string(), policy, now));
    EXPECT_EQ(RowIds(0, 100), (std::vector<int64_t>{5, 6, 7, 8, 9, 10}));

    c.rowid = 10;
    ASSERT_TRUE(m_outbox.SaveCursor(PublishStream::Data, c));
    ASSERT_TRUE(RunRetention(m_path.string(), policy, now));
    EXPECT_EQ(RowIds(0, 100), std::vector<int64_t>{10});
    Append(1, 30 * 86400);
    EXPECT_EQ(RowIds(Load(PublishStream::Data).rowid, 100), std::vector<int64_t>{11});
}

} // namespace
