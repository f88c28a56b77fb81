// Desktop notices: how often a source may ask (a clock passed in), and what reaches a small fake
// notification service on a private session bus started by the test.
#include "AlarmNotices.h"
#include "AlarmNotifier.h"
#include "DesktopNotifier.h"
#include "NoticeLimiter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Builds a notice that is not critical and has an empty body, in the field order source, summary,
// body, critical; the limiter cases vary only the source and the summary.
DesktopNotice Notice(int source, const std::string& summary) {
    return {source, summary, "", false};
}

// One Offer in a limiter case: the clock time in milliseconds, the source, the summary, and
// whether Offer should hand the notice back to be shown at once rather than hold it.
struct LimiterStep {
    int64_t at;
    int source;
    std::string summary;
    bool shownNow;
};

// After all steps, one TakeDue at dueAt must give exactly these summaries in this order, and
// NextDue must then be empty.
struct LimiterCase {
    const char* name;
    std::vector<LimiterStep> steps;
    int64_t dueAt;                // when TakeDue is asked last
    std::vector<std::string> due; // what it gives
};

class NoticeLimiterTest : public testing::TestWithParam<LimiterCase> {};

TEST_P(NoticeLimiterTest, OnePerSourceAMinuteTheLatestWaiting) {
    NoticeLimiter limiter;
    // After each Offer, a TakeDue at the same instant must give nothing, because a held notice
    // becomes due only a full minute after the last one shown for its source.
    for (const LimiterStep& s : GetParam().steps) {
        EXPECT_EQ(limiter.Offer(Notice(s.source, s.summary), s.at).has_value(), s.shownNow)
            << s.summary << " at " << s.at;
        EXPECT_TRUE(limiter.TakeDue(s.at).empty()) << "nothing is due within the minute";
    }
    std::vector<std::string> due;
    for (const DesktopNotice& n : limiter.TakeDue(GetParam().dueAt)) {
        due.push_back(n.summary);
    }
    EXPECT_EQ(due, GetParam().due);
    EXPECT_FALSE(limiter.NextDue().has_value());
}

// Traced: in WithinTheMinuteTheLatestWaits, C shows at 0 and D at 10000 is held; then "lost" at
// 59999 replaces D, so only "lost" comes out at 60000. In SourcesApart, three sources 1 ms apart
// all show, because the minute is kept per source. In the last case, 70000 is more than a minute
// after C at 0, so "lost" shows at once and the held D is dropped, leaving nothing due even at
// 200000.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeLimiterTest,
    testing::Values(
        LimiterCase{"OnePerMinute", {{0, 1, "C", true}, {60000, 1, "D", true}}, 60000, {}},
        LimiterCase{"WithinTheMinuteTheLatestWaits",
                    {{0, 1, "C", true}, {10000, 1, "D", false}, {59999, 1, "lost", false}},
                    60000,
                    {"lost"}},
        LimiterCase{"SourcesApart",
                    {{0, 0, "s1", true}, {1, 5, "s6", true}, {2, DesktopNotice::kLineSource, "line", true}},
                    3,
                    {}},
        LimiterCase{"ANewMinuteShowsAtOnceAndDropsTheWaitingOne",
                    {{0, 2, "C", true}, {30000, 2, "D", false}, {70000, 2, "lost", true}},
                    200000,
                    {}}),
    [](const testing::TestParamInfo<LimiterCase>& info) { return std::string(info.param.name); });

TEST(NoticeLimiter, AWaitingNoticeIsDueAMinuteAfterTheLastShownAndStartsTheNextMinute) {
    NoticeLimiter limiter;
    // Worked numbers: C shows at 1000, so the held D is due at 1000 + 60000 = 61000, one
    // millisecond after the TakeDue at 60999 that finds nothing.
    ASSERT_TRUE(limiter.Offer(Notice(3, "C"), 1000));
    ASSERT_FALSE(limiter.Offer(Notice(3, "D"), 5000));
    EXPECT_EQ(limiter.NextDue(), 61000);
    EXPECT_TRUE(limiter.TakeDue(60999).empty());
    ASSERT_EQ(limiter.TakeDue(61000).size(), 1u);
    // The one just shown counts: the next one within its minute waits again.
    EXPECT_FALSE(limiter.Offer(Notice(3, "lost"), 100000));
    // D counts as shown at 61000, so the notice held at 100000 is due at 61000 + 60000 = 121000.
    EXPECT_EQ(limiter.NextDue(), 121000);
}

// One alarm and the notice NoticeFor must make of it; an empty summary means no notice, and then
// source and critical are not checked.
struct NoticeCase {
    const char* name;
    AlarmKind kind;
    int sensor;
    VibrationZone left, entered;
    const char* summary; // empty: no notice
    int source;
    bool critical;
};

class NoticeForTest : public testing::TestWithParam<NoticeCase> {};

// Rising into C or D and losing a sensor or the line call for a look; nothing else does.
TEST_P(NoticeForTest, OnlyWhatCallsForALook) {
    const NoticeCase& c = GetParam();
    // Every field is filled whatever the kind, so a case changes only the kind, the sensor and the
    // zones left and entered.
    AlarmRecord a;
    a.Time = 1741327509; // 2025-03-07 14:05:09 in Shanghai
    a.kind = c.kind;
    a.sensor = c.sensor;
    a.left = c.left;
    a.zone = c.entered;
    a.axis = 1;
    a.value = 5.12f;
    a.limits = "1.40/2.80/4.50";
    a.words = "串口连接已断开: /dev/ttyUSB0";
    const auto notice = NoticeFor(a);
    ASSERT_EQ(notice.has_value(), *c.summary != '\0');
    if (!notice) {
        return;
    }
    EXPECT_EQ(notice->summary, c.summary);
    EXPECT_EQ(notice->source, c.source);
    EXPECT_EQ(notice->critical, c.critical);
    // rfind with position 0 is a prefix test: the body must begin with the alarm's time written
    // out.
    EXPECT_EQ(notice->body.rfind("2025-03-07 14:05:09", 0), 0u) << "said when it happened: " << notice->body;
}

using K = AlarmKind;
using Z = VibrationZone;
// In these cases a sensor's source is its number less one (sensor 2 gives 1, sensor 6 gives 5),
// and line alarms use kLineSource. Entering D, going offline and losing the line are critical;
// entering C and high temperature are not. Leaving an unknown zone for D still counts as rising,
// while falling from D to C, A to B, coming back online, the line coming back and a limits change
// give no notice.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeForTest,
    testing::Values(NoticeCase{"BToC", K::Zone, 2, Z::B, Z::C, "传感器2 进入C区 报警", 1, false},
                    NoticeCase{"CToD", K::Zone, 2, Z::C, Z::D, "传感器2 进入D区 危险", 1, true},
                    NoticeCase{"UnknownToD", K::Zone, 6, Z::None, Z::D, "传感器6 进入D区 危险", 5, true},
                    NoticeCase{"DToCIsAFall", K::Zone, 2, Z::D, Z::C, "", 0, false},
                    NoticeCase{"AToB", K::Zone, 2, Z::A, Z::B, "", 0, false},
                    NoticeCase{"TemperatureHigh", K::Temperature, 1, Z::A, Z::C, "传感器1 温度高", 0, false},
                    NoticeCase{"Offline", K::Offline, 3, Z::B, Z::None, "传感器3 通信中断", 2, true},
                    NoticeCase{"Online", K::Online, 3, Z::None, Z::B, "", 0, false},
                    NoticeCase{"LineLost", K::LineLost, 0, Z::None, Z::None, "串口连接已断开",
                               DesktopNotice::kLineSource, true},
                    NoticeCase{"LineBack", K::LineBack, 0, Z::None, Z::None, "", 0, false},
                    NoticeCase{"Limits", K::Limits, 1, Z::C, Z::C, "", 0, false}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

// One QCoreApplication for the whole process, made on the first call; argc and argv are static
// because Qt keeps references to them for the application's life, and Qt D-Bus needs an
// application object.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "notify_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Polls done, letting Qt deliver pending events such as D-Bus replies for up to 10 ms and then
// sleeping 5 ms, so replies reach this thread; it gives false once 20 s have passed.
template <class Done> bool Until(Done done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A session bus of the test's own: no service of the machine can be started on it.
class PrivateBus {
  public:
    // Writes a config into the temporary directory, starts dbus-daemon with it and reads the
    // address it prints; any failed step returns early with the address empty, which
    // SetUpTestSuite reports.
    PrivateBus() {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        // The session bus's own policy, without its service directories.
        file.write("<busconfig><type>session</type><listen>unix:dir=" + m_dir.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                        QStringLiteral("--config-file=") + config});
        if (!m_daemon.waitForStarted(10000)) {
            return;
        }
        // Waits, up to 10 s at a time, until a whole line is buffered, since --print-address ends
        // the address with a newline; if a wait times out first, readLine gives nothing and the
        // address stays empty.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
    const QString& Address() const { return m_address; }

  private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

struct Received {
    QString app, icon, summary, body;
    QVariantMap hints;
};

// Stands in for the desktop notification service: Q_CLASSINFO names the interface its slots are
// exported under, so a Notify call on that interface reaches the slot below and is recorded.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<Received> received;

  public slots:
    // The unnamed arguments are the id to replace, the actions and the timeout of the notification
    // interface, none of which the tests look at.
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        received.push_back({app, icon, summary, body, hints});
        return static_cast<uint>(received.size());
    }
};

// The private bus is the process's session bus: it must be there before anything asks for one.
class NotifierTest : public testing::Test {
  protected:
    // Order matters: the application first, then the bus, then DBUS_SESSION_BUS_ADDRESS, all
    // before any code asks Qt for the session bus, which reads that variable when it first
    // connects.
    static void SetUpTestSuite() {
        App();
        s_bus = new PrivateBus;
        ASSERT_FALSE(s_bus->Address().isEmpty()) << "dbus-daemon did not start";
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->Address().toUtf8());
    }
    static void TearDownTestSuite() {
        delete s_bus;
        s_bus = nullptr;
    }
    // The fake service on a connection of its own, as another program would be.
    bool RegisterService() {
        // A named connection apart from the session-bus connection the notifier uses, so the calls
        // go through the daemon as they would between two programs.
        m_service = QDBusConnection::connectToBus(s_bus->Address(), QStringLiteral("fake-notifications"));
        return m_service.isConnected() &&
               m_service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                        QDBusConnection::ExportAllSlots) &&
               m_service.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Removes the service so the next test starts without one; disconnectFromBus runs even when
    // RegisterService was never called or failed.
    void TearDown() override {
        if (m_service.isConnected()) {
            m_service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            m_service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    static PrivateBus* s_bus;
    FakeNotifications fake;
    QDBusConnection m_service{QStringLiteral("none")};
};

PrivateBus* NotifierTest::s_bus = nullptr;

TEST_F(NotifierTest, NothingWithoutAServiceThenShownByTheServiceWithItsUrgency) {
    DesktopNotifier notifier(QStringLiteral("振动监测"));
    std::vector<std::pair<uint, QString>> answers;
    QObject::connect(&notifier, &DesktopNotifier::answered,
                     [&](uint id, const QString& failure) { answers.emplace_back(id, failure); });

    // No service is registered yet, so the call fails, and answered reports id 0 together with the
    // reason.
    notifier.Show({1, "传感器2 进入D区 危险", "Y 速度 5.12 mm/s", true});
    ASSERT_TRUE(Until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0].first, 0u);
    EXPECT_FALSE(answers[0].second.isEmpty()) << "why it was not shown, for the log";

    ASSERT_TRUE(RegisterService());
    notifier.Show({1, "传感器2 进入D区 危险", "Y 速度 5.12 mm/s <C/D 4.50>", true});
    notifier.Show({DesktopNotice::kLineSource, "串口连接已断开", "", false});
    ASSERT_TRUE(Until([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[1], std::make_pair(1u, QString()));
    ASSERT_EQ(fake.received.size(), 2u);
    const Received& d = fake.received[0];
    EXPECT_EQ(d.app, QStringLiteral("振动监测"));
    EXPECT_EQ(d.icon, QStringLiteral("korvane"));
    EXPECT_EQ(d.summary, QStringLiteral("传感器2 进入D区 危险"));
    // The < and > of the body arrive escaped, so a notification server that reads markup shows
    // them as written.
    EXPECT_EQ(d.body, QStringLiteral("Y 速度 5.12 mm/s &lt;C/D 4.50&gt;")) << "plain text, not markup";
    // Urgency follows critical: 2 for the critical notice and 1 for the other, as in the
    // notification interface's levels.
    EXPECT_EQ(d.hints.value(QStringLiteral("urgency")).toInt(), 2);
    EXPECT_EQ(d.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("korvane"));
    EXPECT_EQ(fake.received[1].hints.value(QStringLiteral("urgency")).toInt(), 1);
}

TEST_F(NotifierTest, AlarmsWithinTheMinuteWaitTheirTurnWhileTheTaskbarIsAskedEachTime) {
    ASSERT_TRUE(RegisterService());
    int64_t now = 0;
    AlarmNotifier notifier(QStringLiteral("振动监测"), [&now] { return now; });
    int attention = 0;
    QObject::connect(&notifier, &AlarmNotifier::attentionWanted, [&] { ++attention; });
    uint answered = 0;
    QObject::connect(&notifier.Desktop(), &DesktopNotifier::answered,
                     [&](uint, const QString&) { ++answered; });

    notifier.Offer({2, "传感器3 进入C区 报警", "", false});
    now = 20000;
    notifier.Offer({2, "传感器3 进入D区 危险", "", true});
    notifier.Offer({DesktopNotice::kLineSource, "串口连接已断开", "", true});
    // attentionWanted fires for every Offer, including the one that is held.
    EXPECT_EQ(attention, 3);
    // C at 0 and the line notice are on different sources, so both show at once; D at 20000 is
    // held for source 2 until 60000.
    ASSERT_TRUE(Until([&] { return answered == 2; }));
    now = 59999;
    notifier.ShowDue();
    now = 60000;
    // At 59999 ShowDue shows nothing; at 60000 it shows the held D, which is why D comes last in
    // the order below.
    notifier.ShowDue();
    ASSERT_TRUE(Until([&] { return answered == 3; }));
    std::vector<QString> summaries;
    for (const Received& r : fake.received) {
        summaries.push_back(r.summary);
    }
    EXPECT_EQ(summaries,
              (std::vector<QString>{QStringLiteral("传感器3 进入C区 报警"), QStringLiteral("串口连接已断开"),
                                    QStringLiteral("传感器3 进入D区 危险")}));
}

} // namespace

#include "NotifierTest.moc"
