// The recorder's writer thread against real files: rows and alarms in order, a file moved,
// replaced or deleted under it, another program's lock at start-up, the side file at exit and its
// import, and a clear that must not bring back the rows that waited before it.
#include "Recorder.h"
#include "Backup.h"
#include "FullDisk.h"
#include "RecordDbFixture.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

namespace recordtest {
namespace {

// Waits for a condition with a generous bound; never for a fixed time.
template <class Pred> bool WaitFor(Pred pred, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

RecordRow Row(int i) {
    RecordRow r;
    r.Time = kT0 + i;
    r.msTime = static_cast<uint16_t>(i % 1000);
    r.sensors = Samples(i);
    for (TrendSample& s : r.sensors) {
        s.Time = r.Time;
        s.msTime = r.msTime;
    }
    return r;
}

AlarmRecord Alarm(int i) {
    AlarmRecord a;
    a.Time = kT0 + i;
    a.msTime = static_cast<uint16_t>(i);
    a.sensor = 1 + i % 6;
    a.axis = i % 3;
    a.zone = VibrationZone::C;
    a.value = 4.5f + static_cast<float>(i);
    return a;
}

// Quick retries, so that a test sees the reconnect without waiting seconds.
constexpr RecorderOptions kQuick{0, 10, 50};

class RecorderTest : public RecordDb {
  protected:
    void Open(Recorder& rec) {
        rec.SetErrorLog([this](const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(text);
        });
        rec.SetNoticeSink([this](const RecorderNotice& n) {
            std::lock_guard lock(m_mutex);
            m_notices.push_back(n);
        });
        m_opened = rec.Open(m_path.string());
    }
    std::vector<std::string> Texts() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const RecorderNotice& n : m_notices) {
            if (!n.text.empty()) {
                out.push_back(n.text);
            }
        }
        return out;
    }
    bool Said(const std::string& part) {
        for (const std::string& t : Texts()) {
            if (t.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    int64_t Count(const char* table) {
        return std::stoll(Query(std::string("SELECT count(*) FROM ") + table)[0]);
    }

    std::mutex m_mutex;
    std::vector<RecorderNotice> m_notices;
    bool m_opened = false;
};

TEST_F(RecorderTest, RowsAndAlarmsAreWrittenInOrderAndAnnounced) {
    Recorder rec(kQuick);
    Open(rec);
    ASSERT_TRUE(m_opened);
    for (int i = 0; i < 5; ++i) {
        rec.AppendRow(Row(i));
        rec.AppendAlarm(Alarm(i));
    }
    ASSERT_TRUE(rec.Flush(20000));
    EXPECT_EQ(
        Query("SELECT Time FROM data ORDER BY rowid"),
        (std::vector<std::string>{"1700000000", "1700000001", "1700000002", "1700000003", "1700000004"}));
    EXPECT_EQ(Query("SELECT Value FROM alarm ORDER BY rowid DESC LIMIT 1"), std::vector<std::string>{"8.5"});
    std::size_t rows = 0;
    std::vector<AlarmRecord> alarms;
    for (const RecorderNotice& n : m_notices) {
        rows += n.rows;
        alarms.insert(alarms.end(), n.alarms.begin(), n.alarms.end());
    }
    EXPECT_EQ(rows, 5u);
    ASSERT_EQ(alarms.size(), 5u);
    EXPECT_EQ(alarms.back().Time, kT0 + 4);
    const RecorderCounts counts = rec.Counts();
    EXPECT_EQ(counts.rowsWritten, 5u);
    EXPECT_EQ(counts.alarmsWritten, 5u);
    EXPECT_EQ(counts.waitingRows + counts.waitingAlarms, 0u);
    EXPECT_TRUE(rec.Finish().text.empty());
    EXPECT_TRUE(Texts().empty());
}

// What happens to the file under the recorder, while it records.
enum class Fault { Moved, ReplacedByEmptyFile, Deleted, ReplacedByAnotherDatabase };

class FileFault : public RecorderTest, public testing::WithParamInterface<Fault> {};

TEST_P(FileFault, TheFileAtThePathIsFoundAgainAndTakesEveryRow) {
    Recorder rec(kQuick);
    Open(rec);
    ASSERT_TRUE(m_opened);
    rec.AppendRow(Row(0));
    ASSERT_TRUE(rec.Flush(20000));
    const auto elsewhere = m_dir / "moved.mdb";
    switch (GetParam()) {
    case Fault::Moved:
        std::filesystem::rename(m_path, elsewhere);
        break;
    case Fault::ReplacedByEmptyFile:
        std::filesystem::rename(m_path, elsewhere);
        std::ofstream(m_path).close();
        break;
    case Fault::Deleted:
        std::filesystem::remove(m_path);
        break;
    case Fault::ReplacedByAnotherDatabase:
        CreateFromSchema(elsewhere);
        std::filesystem::rename(elsewhere, m_path);
        break;
    }
    for (int i = 1; i <= 3; ++i) {
        rec.AppendRow(Row(i));
        rec.AppendAlarm(Alarm(i));
    }
    ASSERT_TRUE(WaitFor([&] {
        const RecorderCounts c = rec.Counts();
        return c.waitingRows == 0 && c.waitingAlarms == 0;
    })) << rec.Counts().reason;
    EXPECT_EQ(Query("SELECT Time FROM data ORDER BY rowid"),
              (std::vector<std::string>{"1700000001", "1700000002", "1700000003"}));
    EXPECT_EQ(Count("alarm"), 3);
    EXPECT_EQ(Query("SELECT n FROM data_count"), std::vector<std::string>{"3"});
    EXPECT_TRUE(WaitFor([&] { return Said("数据库已重新打开: " + m_path.string()); }));
    EXPECT_TRUE(rec.Finish().text.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, FileFault,
                         testing::Values(Fault::Moved, Fault::ReplacedByEmptyFile, Fault::Deleted,
                                         Fault::ReplacedByAnotherDatabase));

// A file without table `alarm` that another program holds at start-up: nothing can be read or made
// then; once the lock goes, the table is made and every alarm and row is written.
TEST_F(RecorderTest, ALockAtStartUpCostsNoRowAndNoAlarm) {
    for (const std::string kind : {"RESERVED", "EXCLUSIVE"}) {
        SCOPED_TRACE(kind);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
        sqlite3_exec(other, "DROP TABLE IF EXISTS alarm; DELETE FROM data", nullptr, nullptr, nullptr);
        ASSERT_EQ(sqlite3_exec(other, kind == "RESERVED" ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        if (kind == "EXCLUSIVE") {
            sqlite3_exec(other, "UPDATE data_count SET n = n", nullptr, nullptr, nullptr);
        }
        {
            Recorder rec(kQuick);
            Open(rec);
            for (int i = 0; i < 8; ++i) {
                rec.AppendAlarm(Alarm(i));
                rec.AppendRow(Row(i));
            }
            ASSERT_TRUE(WaitFor([&] { return rec.Counts().waitingAlarms == 8; }));
            ASSERT_TRUE(WaitFor([&] { return Said("条报警记录暂未写入数据库，稍后重试: "); }));
            ASSERT_TRUE(WaitFor([&] { return Said("数据库暂时无法写入，数据已缓存: "); }));
            ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_TRUE(WaitFor([&] {
                const RecorderCounts c = rec.Counts();
                return c.waitingRows == 0 && c.waitingAlarms == 0;
            })) << rec.Counts().reason;
            // Said once the batch is committed, which may be a moment after the counts show it.
            EXPECT_TRUE(WaitFor([&] { return Said("缓存的8条报警记录已写入数据库"); }));
            EXPECT_TRUE(WaitFor([&] { return Said("缓存的8条数据已写入数据库"); }));
        }
        sqlite3_close(other);
        EXPECT_EQ(Count("alarm"), 8);
        EXPECT_EQ(Count("data"), 8);
        m_notices.clear();
    }
}

// A reader beside the recorder (the publisher, the history) holds its shared lock for a moment;
// a commit waits that out rather than holding the row back and telling the user.
TEST_F(RecorderTest, AReadersMomentaryLockIsWaitedOutUnsaid) {
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM data", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        Recorder rec;
        Open(rec);
        ASSERT_TRUE(m_opened);
        rec.AppendRow(Row(0));
        std::thread done([reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        });
        EXPECT_TRUE(rec.Flush(20000));
        done.join();
        EXPECT_EQ(rec.Counts().rowsWritten, 1u);
    }
    sqlite3_close(reader);
    EXPECT_EQ(Texts(), std::vector<std::string>{});
}

// What the database will not take at exit goes to the side file; the next start imports it, once.
TEST_F(RecorderTest, RowsThatCannotBeWrittenAtExitAreImportedAtTheNextStart) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE data_count SET n = n", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string side = Recorder::SideFilePath(m_path.string());
    // Left by a version that wrote fewer fields of an alarm: read as it was written.
    ASSERT_TRUE(std::ofstream(side) << "KORVANE-WAITING-ROWS 1\nA 1699999999 0 5 1 3 2.5\n");
    // Every field of an alarm, words with spaces included, survives the side file.
    AlarmRecord lost;
    lost.Time = kT0 + 9;
    lost.sensor = 3;
    lost.kind = AlarmKind::Temperature;
    lost.zone = VibrationZone::D;
    lost.value = 96.5f;
    lost.left = VibrationZone::C;
    lost.limits = "1.40/2.80/4.50";
    lost.peak = 6.5f;
    lost.duration = 12.25;
    lost.words = "温度过高 (高于 95.0 ℃)";
    lost.ackNeeded = true;
    lost.acknowledged = kT0 + 10;
    for (int run = 0; run < 2; ++run) { // a second run that cannot write either adds to the file
        Recorder rec(kQuick);
        Open(rec);
        for (int i = 3 * run; i < 3 * run + 3; ++i) {
            rec.AppendRow(Row(i));
        }
        rec.AppendAlarm(run == 0 ? Alarm(run) : lost);
        const RecorderFinish finish = rec.Finish(200);
        EXPECT_EQ(finish.rowsToSideFile, 3u);
        EXPECT_EQ(finish.alarmsToSideFile, 1u);
        EXPECT_EQ(finish.sideFile, side);
        EXPECT_NE(finish.text.find("3条数据和1条报警记录已保存到 " + side + "，下次启动时导入数据库"),
                  std::string::npos)
            << finish.text;
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    Recorder rec(kQuick);
    Open(rec);
    ASSERT_TRUE(rec.Flush(20000));
    EXPECT_EQ(
        Query(
            "SELECT Time || '.' || msTime || ' ' || Temp1 || ' ' || quote(Zdisp6) FROM data ORDER BY rowid"),
        (std::vector<std::string>{"1700000000.0 10.0 60.9", "1700000001.1 11.0 61.9",
                                  "1700000002.2 12.0 62.9", "1700000003.3 13.0 63.9",
                                  "1700000004.4 14.0 64.9", "1700000005.5 15.0 65.9"}));
    EXPECT_EQ(
        Query("SELECT Time || ' ' || Sensor || ' ' || Zone || ' ' || Value || ' ' || quote(Kind) || ' ' || "
              "quote(Words) FROM alarm ORDER BY rowid LIMIT 2"),
        (std::vector<std::string>{"1699999999 5 C 2.5 'zone' NULL", "1700000000 1 C 4.5 'zone' NULL"}));
    std::vector<AlarmRecord> latest;
    int64_t total = 0;
    ASSERT_TRUE(m_db.Connect(m_path.string()));
    ASSERT_TRUE(m_db.ReadLatestAlarms(1, latest, total));
    EXPECT_EQ(total, 3);
    EXPECT_EQ(latest.at(0), lost);
    EXPECT_FALSE(std::filesystem::exists(side));
    EXPECT_TRUE(WaitFor(
        [&] { return Said("上次退出时未能写入的6条数据和3条报警记录已从 " + side + " 导入数据库"); }));
    rec.Finish();
    Recorder again(kQuick);
    Open(again);
    ASSERT_TRUE(again.Flush(20000));
    EXPECT_EQ(Count("data"), 6);
}

// A clear posted while rows wait behind a lock forgets those rows, not the ones after it.
TEST_F(RecorderTest, AClearForgetsOnlyTheRowsBeforeIt) {
    Recorder rec(kQuick);
    Open(rec);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    rec.AppendRow(Row(0));
    rec.AppendRow(Row(1));
    ASSERT_TRUE(WaitFor([&] { return Said("数据库暂时无法写入，数据已缓存: "); }));
    DatabaseResult cleared;
    rec.Run([&](RecorderJob& job) {
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        cleared = job.db.DeleteAllRows();
        job.DiscardRowsBefore();
    });
    rec.AppendRow(Row(2));
    ASSERT_TRUE(rec.Flush(20000));
    ASSERT_TRUE(WaitFor([&] { return rec.Counts().waitingRows == 0; }));
    sqlite3_close(other);
    EXPECT_TRUE(cleared.ok) << cleared.reason;
    EXPECT_EQ(Query("SELECT Time FROM data"), std::vector<std::string>{"1700000002"});
}

TEST_F(RecorderTest, WaitingRowsAreBoundedAndTheLossIsSaid) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Recorder rec(kQuick);
    Open(rec);
    // One hour at the fastest record interval fits.
    ASSERT_LE(static_cast<std::size_t>(3600 / 0.3), Recorder::kMaxWaitingRows);
    const int total = static_cast<int>(Recorder::kMaxWaitingRows) + 4;
    for (int i = 0; i < total; ++i) {
        rec.AppendRow(Row(i));
    }
    EXPECT_EQ(rec.Counts().rowsDropped, 4u);
    ASSERT_TRUE(WaitFor([&] { return Said("数据缓存已满(12000条)，新数据未能保存: "); }));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Twenty transactions of 600 rows: slow under the thread sanitizer, hence the wide bound.
    ASSERT_TRUE(WaitFor([&] { return rec.Counts().waitingRows == 0; }, 180000));
    // Said once the last batch is committed, which may be a moment after the count shows it.
    EXPECT_TRUE(WaitFor([&] { return Said("缓存的12000条数据已写入数据库，另有4条因缓存已满未能保存"); }));
    EXPECT_EQ(Count("data"), 12000);
}

// Another program holding the write lock while recording (a backup tool, an sqlite3 shell in
// BEGIN EXCLUSIVE): nothing waits for it, nothing is lost, and it is said once each way.
TEST_F(RecorderTest, RowsTheDatabaseRefusesWaitInOrderAndAreSaidOnce) {
    Recorder rec(kQuick);
    Open(rec);
    rec.AppendRow(Row(0));
    ASSERT_TRUE(rec.Flush(20000));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE data_count SET n = n", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int i = 1; i < 6; ++i) {
        rec.AppendRow(Row(i));
    }
    ASSERT_TRUE(WaitFor([&] { return rec.Counts().waitingRows == 5 && !rec.Counts().reason.empty(); }));
    ASSERT_TRUE(rec.Flush(20000)); // a few retries
    ASSERT_TRUE(rec.Flush(20000));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(WaitFor([&] { return rec.Counts().waitingRows == 0; }));
    rec.Finish();
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "数据库暂时无法写入，数据已缓存: 数据库正被其他程序使用 (database is locked)",
                           "缓存的5条数据已写入数据库"}));
    EXPECT_EQ(Query("SELECT Time - 1700000000 FROM data ORDER BY rowid"),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(Query("SELECT n FROM data_count"), std::vector<std::string>{"6"});
}

// A full disk is the same: the rows wait until there is room again. The disk is a small file
// system of a child process's own, filled to the last byte.
TEST_F(RecorderTest, AFullDiskKeepsTheRowsUntilThereIsRoomAgain) {
    const std::string disk = (m_dir / "disk").string();
    std::filesystem::create_directories(disk);
    const int result = fulldisk::RunOnOwnDisk(disk, 1 << 20, [&] {
        const std::string db = disk + "/DataRecord.mdb";
        std::filesystem::copy_file(m_path, db);
        // A disk of 1 MB is always below the recorder's floor: the case is the write that finds
        // the disk full anyway (another program filled it between two looks), so no figure.
        RecorderOptions options = kQuick;
        options.freeBytes = [](const std::string&) -> int64_t { return -1; };
        Recorder rec(options);
        std::vector<std::string> texts;
        std::mutex m;
        rec.SetErrorLog([](const std::string&) {});
        rec.SetNoticeSink([&](const RecorderNotice& n) {
            std::lock_guard lock(m);
            if (!n.text.empty()) {
                texts.push_back(n.text);
            }
        });
        if (!rec.Open(db)) {
            return 1;
        }
        rec.AppendRow(Row(0));
        rec.AppendRow(Row(1));
        rec.Flush(20000);
        const std::string filler = fulldisk::FillDisk(disk);
        for (int i = 2; i < 5; ++i) {
            rec.AppendRow(Row(i));
        }
        rec.Flush(20000);
        {
            std::lock_guard lock(m);
            if (rec.Counts().waitingRows != 3 || texts.empty() ||
                texts[0].find("磁盘已满") == std::string::npos) {
                return 2;
            }
        }
        unlink(filler.c_str());
        if (!WaitFor([&] { return rec.Counts().waitingRows == 0; })) {
            return 3;
        }
        rec.Finish();
        RecordDatabase check;
        RecordPage page;
        return check.Connect(db) && check.ReadRecordPage(page) && page.count == 5 &&
                       page.lastTime == kT0 + 4 && texts.back() == "缓存的3条数据已写入数据库"
                   ? 0
                   : 4;
    });
    if (result == fulldisk::kUnavailable) {
        GTEST_SKIP() << "no file system of our own to fill here";
    }
    EXPECT_EQ(result, 0);
}

// Backups taken while another connection commits a row every moment: each is a sound database
// whose rows agree with its own count, and a copy can replace an older one or refuse to.
// The writer's retention pass, in batches between its writes: the rows older than KEEP_DAYS go,
// except one not yet published, and what is recorded meanwhile is written.
TEST_F(RecorderTest, RetentionRunsBetweenTheWritesAndKeepsUnpublishedRows) {
    RecorderOptions options = kQuick;
    options.retentionBatchRows = 100;
    Recorder rec(options);
    Open(rec);
    ASSERT_TRUE(m_opened);
    const auto now = static_cast<int32_t>(std::time(nullptr));
    auto at = [](int i, int32_t t) {
        RecordRow r = Row(i);
        r.Time = t;
        return r;
    };
    for (int i = 0; i < 1000; ++i) {
        rec.AppendRow(at(i, now - 10 * 86400 + i));
    }
    rec.AppendRow(at(1000, now - 3600));
    ASSERT_TRUE(rec.Flush(20000));
    // The last old row is appended after the publisher's cursor.
    rec.AppendRow(at(1001, now - 10 * 86400 + 5000));
    ASSERT_TRUE(rec.Flush(20000));
    rec.SetRetentionRowLimit(1001);
    rec.SetRetentionKeepsUnpublished(false);
    rec.SetRetentionDays(5, 0);
    for (int i = 0; i < 50; ++i) {
        rec.AppendRow(at(2000 + i, now));
    }
    ASSERT_TRUE(WaitFor([&] { return Said("已删除1000条超过保留期限(5天)的数据"); }))
        << ::testing::PrintToString(Texts());
    ASSERT_TRUE(rec.Flush(20000));
    EXPECT_EQ(Count("data"), 52);
    EXPECT_EQ(Query("SELECT count(*) FROM data WHERE Time < " + std::to_string(now - 86400))[0], "1");
    EXPECT_EQ(Query("SELECT n FROM data_count")[0], "52");
    EXPECT_TRUE(rec.Finish().text.empty());
}

// Below 1 GiB of free space recording says so; below the floor rows wait in the queue, said once,
// and are written when there is room again.
std::atomic<int64_t> freeMB{5000};

TEST_F(RecorderTest, AShortDiskIsSaidAndRowsWaitBelowTheFloor) {
    RecorderOptions options = kQuick;
    options.freeBytes = [](const std::string&) { return freeMB.load() << 20; };
    Recorder rec(options);
    Open(rec);
    ASSERT_TRUE(m_opened);
    const std::string path = m_path.string();
    int i = 0;
    auto appendUntil = [&](const std::string& text) {
        return WaitFor([&] {
            rec.AppendRow(Row(i++));
            return Said(text);
        });
    };
    rec.AppendRow(Row(i++));
    ASSERT_TRUE(rec.Flush(20000));
    freeMB = 800;
    ASSERT_TRUE(appendUntil("磁盘空间不足: " + path + " 剩余 800 MB"));
    ASSERT_TRUE(rec.Flush(20000));
    EXPECT_EQ(Count("data"), i);

    freeMB = 200;
    ASSERT_TRUE(appendUntil("磁盘空间不足: " + path + " 剩余 200 MB，低于256 MB"));
    const int64_t written = Count("data");
    for (int k = 0; k < 5; ++k) {
        rec.AppendRow(Row(i++));
    }
    ASSERT_TRUE(WaitFor([&] { return rec.Counts().waitingRows >= 5; }));
    EXPECT_EQ(Count("data"), written);
    EXPECT_EQ(rec.Counts().disk, DiskState::Full);

    freeMB = 3000;
    ASSERT_TRUE(
        WaitFor([&] { return Said("磁盘空间已恢复: " + path + " 剩余 3000 MB") && Said("已写入数据库"); }));
    ASSERT_TRUE(rec.Flush(20000));
    EXPECT_EQ(Count("data"), i);
    // Each change said once.
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("磁盘空间", 0) == 0; }),
              3)
        << ::testing::PrintToString(texts);
    EXPECT_TRUE(rec.Finish().text.empty());
}

TEST_F(RecorderTest, BackupsTakenWhileRecordingAreWholeAndAgreeWithTheirCount) {
    Connect();
    std::deque<RecordRow> batch;
    for (int i = 0; i < 600; ++i) {
        batch.push_back(Row(i));
    }
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(m_db.AppendRows(batch, batch.size()));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    std::thread writer([&] {
        RecordDatabase db;
        db.SetErrorLog([](const std::string&) {});
        db.Connect(m_path.string(), 50);
        // A row every few milliseconds: a hundred times the fastest record interval.
        for (int i = 0; !stop; ++i) {
            appended += db.AppendRow(kT0 + 10000 + i, 0, Samples(i)) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            if (t.joinable()) {
                t.join();
            }
        }
    } join{stop, writer};
    const std::string dest = (m_dir / "backup.mdb").string();
    std::vector<int64_t> counts;
    for (int n = 0; n < 8; ++n) {
        int calls = 0;
        const BackupResult r = BackupDatabase(m_path.string(), dest, [&](int, int) { ++calls; });
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_GE(calls, 1);
        sqlite3* copy = nullptr;
        ASSERT_EQ(sqlite3_open_v2(dest.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string check;
        int64_t rows = -1, kept = -2;
        sqlite3_exec(
            copy, "PRAGMA integrity_check",
            [](void* out, int, char** v, char**) {
                *static_cast<std::string*>(out) += v[0];
                return 0;
            },
            &check, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(copy, "SELECT count(*), (SELECT n FROM data_count) FROM data", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) {
            rows = sqlite3_column_int64(st, 0);
            kept = sqlite3_column_int64(st, 1);
        }
        sqlite3_finalize(st);
        sqlite3_close(copy);
        EXPECT_EQ(check, "ok");
        EXPECT_EQ(rows, kept);
        EXPECT_EQ(rows, r.rows);
        counts.push_back(rows);
    }
    stop = true;
    writer.join();
    EXPECT_GT(appended.load(), 0);
    EXPECT_GT(counts.back(), counts.front()) << "the rows went on while the copies were made";
    const BackupResult kept = BackupDatabase(m_path.string(), dest, nullptr, false);
    EXPECT_FALSE(kept.ok);
    EXPECT_NE(kept.reason.find("备份文件已存在 " + dest), std::string::npos) << kept.reason;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir)) {
        ++files;
    }
    EXPECT_EQ(files, 2u) << "the database and its one backup, no leftover";
}

} // namespace
} // namespace recordtest
