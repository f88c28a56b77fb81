// korvaned end to end: the real program against the simulator, its log read from standard error,
// systemd's notifications read from a datagram socket of the test's own (NOTIFY_SOCKET).
#include "BrokerProcess.h"
#include "RecordClear.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 20s; // generous: a loaded machine, the sanitizers

std::string ServicePath() {
    return fs::path(SimulatorProcess::ProgramPath()).parent_path() / "korvaned";
}

// A directory with a "Config.ini" for port COM1 at 9600 even, sensors at `ids`, and a data dir.
class ServiceDir {
  public:
    explicit ServiceDir(const std::string& ids = "1 2") {
        char tmpl[] = "/tmp/korvaned-test-XXXXXX";
        m_dir = mkdtemp(tmpl);
        fs::create_directory(Data());
        WriteConfig(ids);
    }
    ~ServiceDir() { fs::remove_all(m_dir); }
    void WriteConfig(const std::string& ids) const {
        std::ofstream ini(Config());
        ini << "[COMM]\r\nPORT=1\r\nBAUD=2\r\nPARITY=2\r\n[MB]\r\nINTERVAL=500\r\nOVERTIME=300\r\n"
               "[DAQ]\r\nINTERVAL=0.3\r\n[SENSOR]\r\n";
        std::istringstream in(ids);
        for (int i = 1; i <= 6; ++i) {
            int id = 0;
            in >> id;
            ini << "ID" << i << "=" << id << "\r\n";
        }
    }
    void Append(const std::string& text) const { std::ofstream(Config(), std::ios::app) << text; }
    // A key of [DAQ] besides the record interval (a second [DAQ] section would not be read).
    void AddToDaq(const std::string& lines) const {
        std::ifstream in(Config());
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        text.insert(text.find("[SENSOR]"), lines);
        std::ofstream(Config()) << text;
    }
    std::string Config() const { return m_dir + "/Config.ini"; }
    std::string Data() const { return m_dir + "/data"; }
    const std::string& Dir() const { return m_dir; }

    // Each row of the query's first column, in order.
    std::vector<int64_t> Column(const std::string& sql) const {
        std::vector<int64_t> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((Data() + "/DataRecord.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_exec(
                db, sql.c_str(),
                [](void* out, int, char** values, char**) {
                    static_cast<std::vector<int64_t>*>(out)->push_back(values[0] ? std::atoll(values[0]) : 0);
                    return 0;
                },
                &out, nullptr);
        }
        sqlite3_close(db);
        return out;
    }
    int64_t Count(const std::string& sql) const {
        sqlite3* db = nullptr;
        int64_t n = -1;
        if (sqlite3_open_v2((Data() + "/DataRecord.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_exec(
                db, sql.c_str(),
                [](void* out, int, char** values, char**) {
                    *static_cast<int64_t*>(out) = values[0] ? std::atoll(values[0]) : 0;
                    return 0;
                },
                &n, nullptr);
        }
        sqlite3_close(db);
        return n;
    }

  private:
    std::string m_dir;
};

// The service with a notify socket of its own; stderr collected.
class Service {
  public:
    Service(const ServiceDir& dir, std::vector<std::string> extraEnv = {}) {
        m_notifyPath = dir.Dir() + "/notify-" + std::to_string(++s_count);
        m_notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_notifyPath.c_str());
        bind(m_notify, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        m_logPath = dir.Dir() + "/log-" + std::to_string(s_count);
        m_pid = fork();
        if (m_pid == 0) {
            const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDERR_FILENO);
            setenv("NOTIFY_SOCKET", m_notifyPath.c_str(), 1);
            for (const std::string& e : extraEnv) {
                putenv(strdup(e.c_str()));
            }
            const std::string program = ServicePath();
            const std::string config = dir.Config();
            const std::string data = dir.Data();
            execl(program.c_str(), program.c_str(), "--config", config.c_str(), "--data", data.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Service() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_notify);
    }

    // Every notification so far, in order.
    const std::vector<std::string>& Notifications() {
        char buf[4096];
        for (ssize_t n; (n = recv(m_notify, buf, sizeof buf, 0)) > 0;) {
            m_notes.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return m_notes;
    }
    bool Notified(const std::string& prefix) {
        for (const std::string& n : Notifications()) {
            if (n.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string Log() const {
        std::ifstream in(m_logPath);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    // Its exit code, or -1 when it has not ended within `bound`.
    int WaitExit(std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    pid_t Pid() const { return m_pid; }

  private:
    static inline int s_count = 0;
    std::string m_notifyPath;
    std::string m_logPath;
    int m_notify = -1;
    pid_t m_pid = -1;
    std::vector<std::string> m_notes;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The whole number after "key": in a JSON object, -1 when there is none.
int64_t JsonNumber(const std::string& json, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const std::size_t at = json.find(tag);
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + tag.size());
}

} // namespace

// Polls, records, judges, notifies and stops cleanly: READY, STATUS and WATCHDOG while polling
// rounds complete, rows in the database, and SIGTERM ends it with 0 within 2 s after STOPPING.
TEST(Service, RunsRecordsNotifiesAndStops) {
    SimulatorProcess sim({"--pace"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    ServiceDir dir;
    Service service(dir, {"LINKPORT_COM1=" + sim.Link(), "WATCHDOG_USEC=1000000"});
    ASSERT_TRUE(WaitFor([&] { return service.Notified("READY=1"); })) << service.Log();
    ASSERT_TRUE(WaitFor([&] { return service.Logged("传感器2(地址2): 在线"); })) << service.Log();
    ASSERT_TRUE(WaitFor([&] {
        return service.Notified("WATCHDOG=1") &&
               dir.Count("select count(*) from data where Temp2 is not null") >= 3;
    })) << service.Log();
    EXPECT_TRUE(WaitFor([&] { return service.Notified("STATUS=传感器在线 2/2"); }));
    EXPECT_TRUE(service.Logged("<6>korvaned 3.0 启动: 配置 " + dir.Config()));
    EXPECT_TRUE(service.Logged("<6>串口已打开: " + sim.Link() + " 9600 偶校验"));
    EXPECT_EQ(service.Log().find("Tx("), std::string::npos); // frames only with --log-frames

    // SIGHUP reads the configuration again: sensor 2 is no longer polled, the port stays open.
    dir.WriteConfig("1");
    service.Signal(SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return service.Notified("STATUS=传感器在线 1/1"); })) << service.Log();
    EXPECT_TRUE(service.Logged("<6>重新读取配置: " + dir.Config()));

    // A backup taken while it records is a whole database.
    const std::string backup = dir.Dir() + "/backup.mdb";
    ASSERT_EQ(
        std::system(
            (ServicePath() + " --data " + dir.Data() + " --backup " + backup + " > /dev/null 2>&1").c_str()),
        0);
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(backup.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string integrity;
    sqlite3_exec(
        copy, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] ? values[0] : "";
            return 0;
        },
        &integrity, nullptr);
    sqlite3_close(copy);
    EXPECT_EQ(integrity, "ok");

    const auto asked = std::chrono::steady_clock::now();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(5s), 0) << service.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_TRUE(service.Notified("STOPPING=1"));
    EXPECT_TRUE(service.Logged("<6>korvaned 已停止"));
    // The rows the log counts are all in the file.
    const int64_t rows = dir.Count("select count(*) from data");
    EXPECT_GT(rows, 0);
    EXPECT_TRUE(service.Logged("共记录 " + std::to_string(rows) + " 行")) << service.Log();
}

// The adapter pulled out and plugged in again: said as the window says it, and recording goes on.
TEST(Service, SurvivesUnplugging) {
    SimulatorProcess sim({"--sensor", "1", "--unplug-after", "1", "--replug-after", "1"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    ServiceDir dir("1");
    Service service(dir, {"LINKPORT_COM1=" + sim.Link()});
    ASSERT_TRUE(WaitFor([&] { return service.Logged("<6>串口已重新连接: " + sim.Link()); })) << service.Log();
    EXPECT_TRUE(service.Logged("<4>串口连接已断开: " + sim.Link()));
    // One row each way for the line, none for its sensor meanwhile.
    EXPECT_TRUE(WaitFor([&] {
        return dir.Column("select count(*) from alarm where Kind in ('line_lost', 'line_back', 'offline') "
                          "group by Kind order by Kind") == std::vector<int64_t>{1, 1};
    })) << service.Log();
    const int64_t before = dir.Count("select count(*) from data where Temp1 is not null");
    EXPECT_TRUE(WaitFor([&] {
        return dir.Count("select count(*) from data where Temp1 is not null") > before;
    })) << service.Log();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(5s), 0);
}

// Alarms are recorded and said once each, in words: sensor 1 rises into D after its on-delay (0 s
// here), sensor 2 never answers and is lost once, and limits changed by a reload are a row of
// their own. Losses and rises wait for acknowledgement: warnings; the rest notices.
TEST(Service, AlarmsAreRecordedAndSaidOnce) {
    SimulatorProcess sim({"--sensor", "1", "--set", "1:0=500", "--set", "1:1=500", "--set", "1:2=500"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    ServiceDir dir("1 2");
    dir.Append("[ALARM]\r\nONDELAY1=0\r\n");
    Service service(dir, {"LINKPORT_COM1=" + sim.Link()});
    ASSERT_TRUE(WaitFor([&] {
        return service.Logged("<4>传感器1: 振动区域 B区 合格 → D区 危险 (X 5.00 mm/s)") &&
               service.Logged("<4>传感器2(地址2): 通信中断");
    })) << service.Log();
    EXPECT_TRUE(service.Logged("<6>传感器1: 振动区域 B区 合格 (X 5.00 mm/s)")) << service.Log();
    const auto kinds = [&] { return dir.Column("select count(*) from alarm group by Kind order by Kind"); };
    // offline 1, zone 2 (Kind in order: "offline", "zone")
    EXPECT_TRUE(WaitFor([&] { return kinds() == std::vector<int64_t>{1, 2}; })) << service.Log();

    // Group 1 on a rigid foundation: its limits are a row of their own, 5.00 judged against them.
    dir.WriteConfig("1 2");
    dir.Append("[ALARM]\r\nONDELAY1=0\r\nGROUP1=0\r\n");
    service.Signal(SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return kinds() == std::vector<int64_t>{1, 1, 2}; })) << service.Log();
    EXPECT_TRUE(service.Logged("<6>传感器1: 报警界限已更改: ")) << service.Log();
    const std::string log = service.Log();
    EXPECT_EQ(log.find("通信中断"), log.rfind("通信中断")) << log;
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(5s), 0);
}

// A device that is not there is tried again every 2 s and said once, and the service is ready
// all the same; a second service on the same data directory is refused, naming the first.
TEST(Service, MissingDeviceIsRetriedQuietlyAndASecondInstanceRefused) {
    ServiceDir dir;
    Service first(dir, {"LINKPORT_COM1=" + dir.Dir() + "/no-such-device"});
    ASSERT_TRUE(WaitFor([&] { return first.Notified("READY=1"); })) << first.Log();

    Service second(dir);
    EXPECT_EQ(second.WaitExit(kBound), 1);
    EXPECT_TRUE(second.Logged("<3>数据目录 " + dir.Data() + " 已由 korvaned (进程 " +
                              std::to_string(first.Pid()) + ") 使用"))
        << second.Log();

    std::this_thread::sleep_for(4500ms); // two retries at least
    const std::string log = first.Log();
    const std::string failure = "<3>串口打开失败";
    EXPECT_NE(log.find(failure), std::string::npos) << log;
    EXPECT_EQ(log.find(failure), log.rfind(failure)) << log; // once per change, not per attempt
    first.Signal(SIGINT);
    EXPECT_EQ(first.WaitExit(5s), 0);
}

// With [MQTT] enabled every recorded row reaches a subscriber of the broker: each configured
// sensor's topic holds the rows in their recorded order, numbered without a gap, and nothing is
// published for a sensor without an address. The log and STATUS= say the connection, and an
// orderly stop sends what waits, then "offline". The birth says what each sensor is judged by,
// as "Config.ini" holds it.
TEST(Service, PublishesEveryRecordedRowToTheBroker) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.Ready()) << broker.Error();
    BrokerSubscriber historian(broker.Port(), "historian", "korvane/#");
    ASSERT_TRUE(historian.WaitConnected(kBound));
    SimulatorProcess sim({"--pace"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    ServiceDir dir("1 2");
    const std::string endpoint = "127.0.0.1:" + std::to_string(broker.Port());
    dir.Append("[MQTT]\r\nENABLE=1\r\nHOST=127.0.0.1\r\nPORT=" + std::to_string(broker.Port()) +
               "\r\nSTATION=line2\r\n");
    dir.Append("[ALARM]\r\nGROUP2=0\r\nDEADBAND2=2.5\r\nONDELAY2=0\r\nTEMPHIHI2=95.0\r\n");
    Service service(dir, {"LINKPORT_COM1=" + sim.Link()});
    ASSERT_TRUE(WaitFor([&] { return service.Logged("<6>MQTT: 已连接 " + endpoint); })) << service.Log();
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& n : service.Notifications()) {
            if (n.rfind("STATUS=", 0) == 0 && n.find("MQTT: 已连接 " + endpoint) != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << service.Log();
    ASSERT_TRUE(WaitFor([&] { return dir.Count("select count(*) from data where Temp2 is not null") >= 5; }))
        << service.Log();
    service.Signal(SIGTERM);
    ASSERT_EQ(service.WaitExit(kBound), 0) << service.Log();

    // Rows the recorder wrote while the service stopped wait in the file for the next start: what
    // was published is the oldest rows up to the saved cursor.
    const std::vector<int64_t> cursor =
        dir.Column("select last_rowid from publish_cursor where stream = 'data'");
    ASSERT_EQ(cursor.size(), 1u);
    const std::vector<int64_t> times =
        dir.Column("select Time * 1000 + msTime from data where rowid <= " + std::to_string(cursor[0]) +
                   " order by rowid");
    ASSERT_GE(times.size(), 5u);
    const std::vector<ReceivedMessage> received = historian.Messages();
    for (int sensor = 1; sensor <= 2; ++sensor) {
        SCOPED_TRACE(sensor);
        std::vector<int64_t> seqs;
        std::vector<int64_t> stamps;
        for (const ReceivedMessage& m : received) {
            if (m.topic == "korvane/line2/sensor/" + std::to_string(sensor)) {
                seqs.push_back(JsonNumber(m.payload, "seq"));
                stamps.push_back(JsonNumber(m.payload, "ts"));
            }
        }
        // Every row, in order, once (no cut happened, so no duplicate either).
        EXPECT_EQ(stamps, times);
        for (std::size_t i = 0; i < seqs.size(); ++i) {
            EXPECT_EQ(seqs[i], seqs[0] + static_cast<int64_t>(i));
        }
    }
    std::string status;
    std::string birth;
    for (const ReceivedMessage& m : received) {
        EXPECT_EQ(m.topic.find("korvane/line2/sensor/3"), std::string::npos);
        if (m.topic == "korvane/line2/status") {
            status = m.payload;
        }
        if (m.topic == "korvane/line2/birth") {
            birth = m.payload;
        }
    }
    EXPECT_EQ(status, "offline");
    for (const char* judged :
         {"{\"sensor\":1,\"address\":1,\"group\":\"第2组 15~300kW 刚性基础\","
          "\"limits\":{\"ab\":1.4,\"bc\":2.8,\"cd\":4.5},\"dead_band\":5,\"on_delay\":10,"
          "\"off_delay\":30,\"temp_limits\":{\"high\":null,\"high_high\":null},",
          "{\"sensor\":2,\"address\":2,\"group\":\"第1组 >300kW 刚性基础\","
          "\"limits\":{\"ab\":2.3,\"bc\":4.5,\"cd\":7.1},\"dead_band\":2.5,\"on_delay\":0,"
          "\"off_delay\":30,\"temp_limits\":{\"high\":null,\"high_high\":95},"}) {
        EXPECT_NE(birth.find(judged), std::string::npos) << birth;
    }
}

namespace {

// Runs `sql` on the database of `dir`'s data directory, the delivered empty one unless it is there.
void SeedDatabase(const ServiceDir& dir, const std::string& sql) {
    const std::string db = dir.Data() + "/DataRecord.mdb";
    if (!fs::exists(db)) {
        fs::copy_file(fs::path(ServicePath()).parent_path() / "DataRecord.mdb", db);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
}

// `n` rows with Temp1 = `temp`, one a second from `from`.
std::string RowsSql(int n, int64_t from, double temp) {
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(n - 1) + ") INSERT INTO data (Time, msTime, Temp1) SELECT " + std::to_string(from) +
           " + i, 0, " + std::to_string(temp) + " FROM n;";
}

} // namespace

// The upkeep runs in the service too: what a clear put aside is emptied, and summaries that
// disagree with the rows are rebuilt, at start.
TEST(Service, UpkeepMendsTheRecordFileAtStart) {
    ServiceDir dir("1");
    const int64_t hour = 1700000000 / 3600 * 3600;
    SeedDatabase(dir, RowsSql(50, hour, 20.0));
    // What a clear leaves beside the emptied table until it is purged.
    ASSERT_TRUE(ClearRecords(dir.Data() + "/DataRecord.mdb"));
    ASSERT_TRUE(ClearedTablesWait(dir.Data() + "/DataRecord.mdb"));
    SeedDatabase(dir, RowsSql(100, hour, 21.0) + "DELETE FROM data_summary;");
    Service service(dir, {"LINKPORT_COM1=" + dir.Dir() + "/no-such-device"});
    ASSERT_TRUE(WaitFor([&] { return service.Logged("<6>历史曲线的汇总数据已整理"); })) << service.Log();
    EXPECT_FALSE(ClearedTablesWait(dir.Data() + "/DataRecord.mdb"));
    EXPECT_EQ(dir.Count("select sum(n) from data_summary where span = 3600 and col = 0"), 100);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kBound), 0) << service.Log();
}

// Retention with [DAQ] KEEP_DAYS=1 over three-day-old rows: while [MQTT] is enabled and the broker
// cannot be reached, no row the broker has not had is deleted, and the log says how many stay;
// without publishing they go.
TEST(Service, RetentionKeepsWhatTheBrokerHasNotHad) {
    struct Case {
        const char* mqtt;
        int64_t oldRowsLeft;
        const char* said;
    };
    const Case cases[] = {
        {"[MQTT]\r\nENABLE=1\r\nHOST=127.0.0.1\r\nPORT=1\r\n", 500,
         "<4>超过保留期限(1天)的数据中有500条数据尚未发布，暂不删除"},
        {"[MQTT]\r\nENABLE=0\r\n", 0, "<6>已删除500条超过保留期限(1天)的数据"},
    };
    SimulatorProcess sim({"--sensor", "1"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mqtt);
        ServiceDir dir("1");
        dir.AddToDaq("KEEP_DAYS=1\r\n");
        dir.Append(c.mqtt);
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // 500 rows three days old and one of a minute ago (the newest row always stays).
        SeedDatabase(dir, RowsSql(500, now - 3 * 86400, 20.0) + RowsSql(1, now - 60, 21.0));

        Service service(dir, {"LINKPORT_COM1=" + sim.Link()});
        ASSERT_TRUE(WaitFor([&] { return service.Logged(c.said); })) << service.Log();
        EXPECT_EQ(dir.Count("select count(*) from data where Time = " + std::to_string(now - 60)), 1);
        EXPECT_EQ(dir.Count("select count(*) from data where Time < " + std::to_string(now - 86400)),
                  c.oldRowsLeft);
        service.Signal(SIGTERM);
        EXPECT_EQ(service.WaitExit(kBound), 0) << service.Log();
    }
}
