#include "RecordDbFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>

namespace recordtest {
namespace {

constexpr const char* kAppendPrefix = "Data  : 记录数据出错-> ";
constexpr const char* kReadPrefix = "data: 获取数据出错-> ";
constexpr const char* kQueryPrefix = "data  : 查询数据出错-> ";
constexpr const char* kDeletePrefix = "data  : 删除数据出错-> ";

// The error text: procedure prefix, then number, message, source and description on their lines.
void ExpectErrorText(const std::string& text, const std::string& prefix, const std::string& detail) {
    EXPECT_EQ(text.rfind(prefix + "错误编号:", 0), 0u) << text;
    const std::size_t message = text.find("\n错误信息:");
    const std::size_t source = text.find("\n错误源:");
    const std::size_t description = text.find("\n错误描述:");
    EXPECT_TRUE(message != std::string::npos && message < source && source < description) << text;
    EXPECT_NE(text.find(detail), std::string::npos) << text;
}

// Runs every procedure once and checks that each failed with its own prefix.
void ExpectEveryProcedureFails(RecordDatabase& db, std::vector<std::string>& errors,
                               const std::string& detail) {
    errors.clear();
    EXPECT_FALSE(db.AppendRow(kT0, 0, Samples(0)));
    RecordPage page;
    EXPECT_FALSE(db.ReadRecordPage(page));
    EXPECT_EQ(page.count, 0);
    EXPECT_EQ(db.ReadSensorSeries(1, [](const TrendSample&) { return true; }), 0);
    EXPECT_FALSE(db.DeleteAllRows());
    ASSERT_EQ(errors.size(), 4u);
    ExpectErrorText(errors[0], kAppendPrefix, detail);
    ExpectErrorText(errors[1], kReadPrefix, detail);
    ExpectErrorText(errors[2], kQueryPrefix, detail);
    ExpectErrorText(errors[3], kDeletePrefix, detail);
}

// Files that are no record database are refused and left as they were; files that hold table
// `data` but lack what the program keeps beside it are repaired.
enum class Outcome { Refused, Repaired };

struct BadFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    Outcome outcome;
    const char* detail;  // refused: in the error text; repaired: unused
    const char* problem; // refused: in the words for the user
    int64_t rows = 0;    // repaired: rows the file holds
};

void PrintTo(const BadFile& f, std::ostream* os) {
    *os << f.name;
}

void RunSql(const std::filesystem::path& path, const std::string& sql, bool fresh = true) {
    if (fresh) {
        std::filesystem::remove(path);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string SchemaSql(const char* file) {
    return ReadFile(std::string(std::getenv("KORVANE_SOURCE_DIR")) + "/resources/" + file);
}

// Three rows of which only Time and msTime are set.
constexpr const char* kThreeRows = "INSERT INTO data (Time, msTime) VALUES (1, 0), (2, 0), (3, 0);";

// What an earlier build delivered: write-ahead log, and a count kept only by an insert trigger.
constexpr const char* kEarlierBuildSupport =
    "PRAGMA journal_mode = WAL; CREATE INDEX data_time ON data (Time);"
    "CREATE TABLE data_count (n INTEGER NOT NULL); INSERT INTO data_count (n) VALUES (0);"
    "CREATE TRIGGER data_count_insert AFTER INSERT ON data BEGIN UPDATE data_count SET n = n + 1; END;";

// Runs child(write end of a pipe) in a forked process that exits with its result; the parent
// gets the pid and the read end.
pid_t ForkChild(int& readFd, const std::function<int(int writeFd)>& child) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(child(fds[1]));
    }
    close(fds[1]);
    readFd = fds[0];
    return pid;
}

class Connection : public RecordDb, public testing::WithParamInterface<BadFile> {};

TEST_P(Connection, RefusesOrRepairsNeverHalfWorks) {
    GetParam().make(m_path);
    const bool existed = std::filesystem::exists(m_path);
    const std::string before = existed ? ReadFile(m_path) : "";
    if (GetParam().outcome == Outcome::Refused) {
        EXPECT_FALSE(m_db.Connect(m_path.string()));
        EXPECT_FALSE(m_db.Connected());
        EXPECT_NE(m_db.Problem().find(GetParam().problem), std::string::npos) << m_db.Problem();
        ASSERT_FALSE(m_errors.empty());
        ExpectErrorText(m_errors.front(), "", GetParam().detail);
        EXPECT_EQ(std::filesystem::exists(m_path), existed) << "the program never creates the file";
        if (existed) {
            EXPECT_EQ(ReadFile(m_path), before);
        }
        ExpectEveryProcedureFails(m_db, m_errors, "not connected");
        return;
    }
    // Repaired in one go: index, count and both triggers, the count taken from the rows.
    Connect();
    EXPECT_TRUE(m_db.Writable());
    EXPECT_TRUE(m_db.Problem().empty()) << m_db.Problem();
    EXPECT_TRUE(m_errors.empty()) << m_errors.front();
    RecordPage page;
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, GetParam().rows);
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name IN ('data_time', 'data_count', "
                    "'data_count_insert', 'data_count_delete')"),
              std::vector<std::string>{"4"});
    EXPECT_EQ(Query("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    // Rows deleted by another program keep the count right from now on.
    Append(2);
    RunSql(m_path, "DELETE FROM data WHERE Time = 1", false);
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, GetParam().rows + 1);
    EXPECT_EQ(Query("SELECT count(*) FROM data"),
              std::vector<std::string>{std::to_string(GetParam().rows + 1)});
}

INSTANTIATE_TEST_SUITE_P(
    Files, Connection,
    testing::Values(
        BadFile{"Missing", [](const auto& p) { std::filesystem::remove(p); }, Outcome::Refused,
                "unable to open", "文件不存在"},
        BadFile{"EmptyFile",
                [](const auto& p) { std::ofstream(p, std::ios::binary | std::ios::trunc).close(); },
                Outcome::Refused, "no such table: data", "缺少记录表"},
        BadFile{"Text", [](const auto& p) { std::ofstream(p) << "[COMM]\r\nPORT=1\r\n"; }, Outcome::Refused,
                "not a database", "不是数据库文件"},
        BadFile{"Garbage",
                [](const auto& p) {
                    std::ofstream(p, std::ios::binary) << std::string(8192, '\x5a') << "Jet DB";
                },
                Outcome::Refused, "not a database", "不是数据库文件"},
        BadFile{"RandomBytes",
                [](const auto& p) {
                    std::mt19937 random(13);
                    std::string bytes(16384, '\0');
                    for (char& c : bytes) {
                        c = static_cast<char>(random());
                    }
                    std::ofstream(p, std::ios::binary) << bytes;
                },
                Outcome::Refused, "not a database", "不是数据库文件"},
        BadFile{"NoTableData", [](const auto& p) { RunSql(p, "CREATE TABLE other (x)"); }, Outcome::Refused,
                "no such table: data", "缺少记录表"},
        BadFile{
            "ColumnMissing",
            [](const auto& p) { RunSql(p, "CREATE TABLE data (Time INTEGER, msTime INTEGER, Temp1 REAL)"); },
            Outcome::Refused, "has no column named Xacc1", "缺少记录表"},
        BadFile{"View",
                [](const auto& p) {
                    std::string sql = SchemaSql("DataRecord.sql");
                    sql.replace(sql.find("CREATE TABLE data"), 17, "CREATE TABLE rows");
                    RunSql(p, sql + "CREATE VIEW data AS SELECT * FROM rows;");
                },
                Outcome::Refused, "cannot modify data because it is a view", "缺少记录表"},
        BadFile{"JustTableData", [](const auto& p) { RunSql(p, SchemaSql("DataRecord.sql") + kThreeRows); },
                Outcome::Repaired, "", "", 3},
        BadFile{"NoCountRow",
                [](const auto& p) { RunSql(p, std::string(kThreeRows) + "DELETE FROM data_count;", false); },
                Outcome::Repaired, "", "", 3},
        // Rows deleted by another tool left its count at 5 for 3 rows.
        BadFile{"EarlierBuildFile",
                [](const auto& p) {
                    RunSql(p, SchemaSql("DataRecord.sql") + kEarlierBuildSupport + kThreeRows +
                                  "INSERT INTO data (Time, msTime) VALUES (4, 0), (5, 0); DELETE FROM data "
                                  "WHERE Time > 3;");
                },
                Outcome::Repaired, "", "", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordDb, AFileDeletedWhileConnectedTakesNoMoreRows) {
    Connect();
    Append(2);
    std::filesystem::remove(m_path);
    ExpectEveryProcedureFails(m_db, m_errors, "deleted or moved");
}

TEST_F(RecordDb, ALockedDatabaseLosesTheRowButKeepsShowingWhatIsCommitted) {
    Connect(50);
    Append(2);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO data (Time, msTime) VALUES (1, 1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);

    EXPECT_FALSE(m_db.AppendRow(kT0 + 2, 2, Samples(2)));
    EXPECT_FALSE(m_db.DeleteAllRows());
    ASSERT_EQ(m_errors.size(), 2u);
    ExpectErrorText(m_errors[0], kAppendPrefix, "database is locked");
    ExpectErrorText(m_errors[1], kDeletePrefix, "database is locked");
    RecordPage page;
    ASSERT_TRUE(m_db.ReadRecordPage(page)) << "readers are not blocked by a writer";
    EXPECT_EQ(page.count, 2);
    EXPECT_EQ(page.rows.size(), 2u);

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_TRUE(m_db.AppendRow(kT0 + 3, 3, Samples(3)));
    ASSERT_TRUE(m_db.ReadRecordPage(page));
    EXPECT_EQ(page.count, 4) << "the other writer's row counts too";
    EXPECT_EQ(page.firstTime, 1);
}

// A read-only file, or a file in a read-only directory (where no journal can be made), still
// shows and exports its rows; the connection says why it takes none, and appends and clears fail
// and are logged. Root may write anything, so the check runs in a child that gives up root first.
struct ReadOnlyPlace {
    const char* name;
    mode_t fileMode;
    mode_t dirMode;
    const char* problem;
};

void PrintTo(const ReadOnlyPlace& p, std::ostream* os) {
    *os << p.name;
}

class ReadOnly : public RecordDb, public testing::WithParamInterface<ReadOnlyPlace> {};

TEST_P(ReadOnly, ShowsItsRowsSaysWhyAndTakesNoNewOnes) {
    Connect();
    Append(3);
    m_db.Close();
    ASSERT_EQ(chmod(m_path.c_str(), GetParam().fileMode), 0);
    ASSERT_EQ(chmod(m_dir.c_str(), GetParam().dirMode), 0);

    struct Outcome {
        int connected, writable, problemSaid, appended, cleared, count, series, appendLogged, deleteLogged;
    } outcome{};
    int fd = -1;
    const pid_t pid = ForkChild(fd, [&](int out) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 3;
        }
        std::vector<std::string> errors;
        m_db.SetErrorLog([&](const std::string& text) { errors.push_back(text); });
        Outcome o{};
        o.connected = m_db.Connect(m_path.string());
        o.writable = m_db.Writable();
        o.problemSaid = m_db.Problem().find(GetParam().problem) != std::string::npos;
        errors.clear();
        o.appended = m_db.AppendRow(kT0 + 3, 3, Samples(3));
        o.cleared = m_db.DeleteAllRows().ok;
        RecordPage page;
        m_db.ReadRecordPage(page);
        o.count = static_cast<int>(page.count);
        o.series = static_cast<int>(m_db.ReadSensorSeries(6, [](const TrendSample&) { return true; }));
        o.appendLogged = errors.size() > 0 && errors[0].rfind(kAppendPrefix, 0) == 0 &&
                         (errors[0].find("readonly") != std::string::npos ||
                          errors[0].find("unable to open") != std::string::npos);
        o.deleteLogged = errors.size() > 1 && errors[1].rfind(kDeletePrefix, 0) == 0;
        m_db.Close();
        return write(out, &o, sizeof o) == sizeof o ? 0 : 4;
    });
    ASSERT_GE(pid, 0);
    ASSERT_EQ(read(fd, &outcome, sizeof outcome), static_cast<ssize_t>(sizeof outcome));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(m_dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(outcome.connected);
    EXPECT_FALSE(outcome.writable);
    EXPECT_TRUE(outcome.problemSaid) << GetParam().problem;
    EXPECT_FALSE(outcome.appended);
    EXPECT_FALSE(outcome.cleared);
    EXPECT_EQ(outcome.count, 3);
    EXPECT_EQ(outcome.series, 3);
    EXPECT_TRUE(outcome.appendLogged);
    EXPECT_TRUE(outcome.deleteLogged);
    EXPECT_EQ(Query("SELECT count(*) FROM data"), std::vector<std::string>{"3"});
}

INSTANTIATE_TEST_SUITE_P(Places, ReadOnly,
                         testing::Values(ReadOnlyPlace{"File", 0444, 0777, "数据库文件只读"},
                                         ReadOnlyPlace{"Directory", 0666, 0555, "所在目录不可写入"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A series read that breaks off part way hands over the rows read, and no made-up ones.
TEST_F(RecordDb, ASeriesReadThatFailsPartWayHandsOverOnlyTheRowsRead) {
    {
        // Rows written and checkpointed by another connection, so that ours reads them from the file.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "BEGIN; WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i < 2999) "
                     "INSERT INTO data (Time, msTime, Temp1) SELECT 1700000000 + i, 0, i FROM r; COMMIT;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    Connect();
    const auto size = std::filesystem::file_size(m_path);
    std::vector<int32_t> times;
    const int64_t count = m_db.ReadSensorSeries(1, [&](const TrendSample& s) {
        if (times.empty()) {
            // The disk goes bad under the read: the second half of the file turns to garbage.
            const int fd = open(m_path.c_str(), O_WRONLY);
            const std::string garbage(size / 2, '\xff');
            EXPECT_EQ(pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(size - size / 2)),
                      static_cast<ssize_t>(garbage.size()));
            close(fd);
        }
        times.push_back(s.Time);
        return true;
    });
    EXPECT_GE(count, 1);
    EXPECT_LT(count, 3000);
    EXPECT_EQ(count, static_cast<int64_t>(times.size()));
    for (std::size_t i = 0; i < times.size(); ++i) {
        ASSERT_EQ(times[i], kT0 + static_cast<int32_t>(i));
    }
    ASSERT_EQ(m_errors.size(), 1u);
    ExpectErrorText(m_errors[0], kReadPrefix, "malformed");
}

// Every row the writer was told is committed survives the writer's sudden death, and the file
// stays sound. The child reports each committed row through a pipe and is killed at a random row.
TEST_F(RecordDb, CommittedRowsSurviveAKilledWriter) {
    std::mt19937 random(std::random_device{}());
    std::set<int> reported;
    for (int round = 0; round < 3; ++round) {
        const int first = round * 100000;
        const int killAfter = std::uniform_int_distribution<int>(1, 40)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(killAfter) +
                     " rows");
        int fd = -1;
        const pid_t pid = ForkChild(fd, [&](int out) {
            if (!m_db.Connect(m_path.string())) {
                return 2;
            }
            for (int i = first; i < first + 100000; ++i) {
                if (m_db.AppendRow(kT0 + i, static_cast<uint16_t>(i % 1000), Samples(i)) &&
                    write(out, &i, sizeof i) != sizeof i) {
                    return 3;
                }
            }
            return 0;
        });
        ASSERT_GE(pid, 0);
        int row = 0;
        int received = 0;
        while (read(fd, &row, sizeof row) == sizeof row) {
            reported.insert(row);
            if (++received == killAfter) {
                kill(pid, SIGKILL);
            }
        }
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    EXPECT_EQ(Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Query("SELECT count(*) = (SELECT n FROM data_count) FROM data"), std::vector<std::string>{"1"});
    std::set<int> stored;
    for (const std::string& t : Query("SELECT Time FROM data")) {
        stored.insert(std::stoi(t) - kT0);
    }
    for (int r : reported) {
        EXPECT_TRUE(stored.count(r)) << "row " << r << " was reported committed but is gone";
    }
}

} // namespace
} // namespace recordtest
