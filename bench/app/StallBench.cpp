// window_stall_bench [SECONDS]: the real main window, offscreen, against korvane-sensorsim on
// a paced line (9600 baud, six sensors, bus time-out 300 ms, polling every 500 ms). A probe
// timer on the window's thread asks to run every 5 ms; how late it runs is how long the window
// could not answer. Prints the longest stall of each case over SECONDS (default 30); asserts
// nothing. On a loaded machine the thread also waits for a CPU: the second figure leaves out
// that wait (the thread's run-queue time from the kernel's schedstat), which is what the
// program itself held the window for. The last case records at 0.3 s while publishing drains a
// day's backlog into a local broker configured as contrib/mosquitto.conf.
#include "AppPaths.h"
#include "BacklogFile.h"
#include "BrokerProcess.h"
#include "BusLink.h"
#include "Database.h"
#include "DatabaseLogDlg.h"
#include "DatabaseLogDlgIds.h"
#include "FindSensorDlg.h"
#include "FindSensorDlgIds.h"
#include "IniFile.h"
#include "KorvaneDlg.h"
#include "KorvaneDlgIds.h"
#include "MqttSettings.h"
#include "Prompt.h"
#include "RecordHistory.h"
#include "SetSensorDlg.h"
#include "SimulatorProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kProbeMs = 5;

// Drain: polling and recording at 0.3 s while the publisher drains a day's backlog.
enum class Work { Idle, Poll, Scan, Settings, Drain };

// Nanoseconds this thread has spent runnable but waiting for a CPU.
double RunQueueWaitNs() {
    std::ifstream in("/proc/thread-self/schedstat");
    double cpu = 0;
    double wait = 0;
    in >> cpu >> wait;
    return wait;
}

constexpr double kGoalMs = 20;

// Sorted samples: the longest, the 99th percentile and how many passed the goal.
struct Spread {
    double longest = 0;
    double p99 = 0;
    std::size_t overGoal = 0;
    static Spread Of(std::vector<double> v) {
        Spread s;
        s.overGoal =
            static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](double x) { return x > kGoalMs; }));
        if (!v.empty()) {
            std::sort(v.begin(), v.end());
            s.longest = v.back();
            s.p99 = v[v.size() * 99 / 100];
        }
        return s;
    }
};

struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    Work work;
};

// The program directory: Config.ini for COM1 at 9600 even parity, sensors 1 to 6, and a copy
// of the delivered record database.
bool PrepareProgramDir(const AppPaths& paths) {
    CIniFile ini(paths.AppFile("Config.ini"));
    ini.WriteInt("COMM", "PORT", 1);
    ini.WriteInt("COMM", "BAUD", 2);
    ini.WriteInt("COMM", "PARITY", 2);
    ini.WriteInt("MB", "INTERVAL", 500);
    ini.WriteInt("MB", "OVERTIME", 300);
    ini.WriteString("DAQ", "INTERVAL", "1.0");
    for (int i = 1; i <= 6; ++i) {
        ini.WriteInt("SENSOR", "ID" + std::to_string(i), i);
    }
    const std::filesystem::path delivered =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "DataRecord.mdb";
    std::error_code ec;
    std::filesystem::copy_file(delivered, paths.AppFile("DataRecord.mdb"), ec);
    return !ec;
}

// Runs the event loop until `done` holds (bounded).
void SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Closes the sensor settings dialog once its reads are in, then opens it again, until stopped.
class SettingsCycle {
  public:
    SettingsCycle(CKorvaneDlg& dlg, const bool& stopping) : m_dlg(dlg), m_stopping(stopping) {}
    void OpenNext() {
        QTimer::singleShot(200, [this] {
            if (m_stopping) {
                return;
            }
            QTimer::singleShot(0, [this] { CloseWhenRead(); });
            // runs the dialog modally until CloseWhenRead ends it
            m_dlg.ClickItem(KorvaneDlgIds::IDC_SENSOR1);
            ++opened;
            OpenNext();
        });
    }
    int opened = 0;

  private:
    void CloseWhenRead() {
        auto* settings = qobject_cast<CSetSensorDlg*>(QApplication::activeModalWidget());
        if (settings && m_dlg.Bus().Idle()) {
            settings->close();
            return;
        }
        QTimer::singleShot(20, [this] { CloseWhenRead(); });
    }
    CKorvaneDlg& m_dlg;
    const bool& m_stopping;
};

void StartScan(CKorvaneDlg& dlg) {
    QTimer::singleShot(0, [] {
        auto* find = qobject_cast<CFindSensorDlg*>(QApplication::activeModalWidget());
        if (!find) {
            std::fprintf(stderr, "window_stall_bench: no scan dialog\n");
            return;
        }
        find->ChooseItem(FindSensorDlgIds::IDC_PORT, 1);
        find->ChooseItem(FindSensorDlgIds::IDC_BAUD, 3); // 9600
        find->ChooseItem(FindSensorDlgIds::IDC_PARITY, 2);
        find->ClickItem(FindSensorDlgIds::IDC_START);
    });
    dlg.ClickItem(KorvaneDlgIds::IDC_FIND); // the scan dialog, modally, until the end of the case closes it
}

struct Stalls {
    Spread wall;  // how late the probe ran
    Spread owned; // the same less the time the thread waited for a CPU meanwhile
    std::size_t probes = 0;
    std::string note;
};

// The program directory for the drain: a day's backlog at 0.3 s in place of the record database,
// recording at 0.3 s, [MQTT] on to the broker with a login of the station's own.
bool PrepareDrain(const AppPaths& paths, const BrokerProcess& broker, std::string& problem) {
    const BacklogFile file = MakeBacklogFile(paths.AppFile("DataRecord.mdb"));
    if (!file.ok) {
        problem = "backlog file: " + file.error;
        return false;
    }
    // With the summaries a day of recording would have built: the window's start-up would build
    // them otherwise, which is not what this case measures.
    const SummaryRepair summaries =
        RepairSummaries(paths.AppFile("DataRecord.mdb"), [](double) { return true; });
    if (!summaries.ok) {
        problem = "summaries: " + summaries.reason;
        return false;
    }
    const std::string password = paths.AppFile("mqtt-password");
    std::ofstream(password) << "stall\n";
    std::filesystem::permissions(password,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    CIniFile ini(paths.AppFile("Config.ini"));
    ini.WriteString("DAQ", "INTERVAL", "0.3");
    ini.WriteInt(ini::kMqtt, ini::kMqttEnable, 1);
    ini.WriteString(ini::kMqtt, ini::kMqttHost, "127.0.0.1");
    ini.WriteInt(ini::kMqtt, ini::kMqttPort, broker.Port());
    ini.WriteString(ini::kMqtt, ini::kMqttStation, "stall");
    ini.WriteString(ini::kMqtt, ini::kMqttUser, "stall");
    ini.WriteString(ini::kMqtt, ini::kMqttPasswordFile, password);
    return true;
}

Stalls Measure(const AppPaths& paths, const Case& c, double seconds) {
    Stalls out;
    std::optional<BrokerProcess> broker;
    if (c.work == Work::Drain) {
        broker.emplace(BrokerOptions{.users = {{"stall", "stall"}},
                                     .tls = false,
                                     .plantConfig = KORVANE_CONTRIB_DIR "/mosquitto.conf"});
        if (!broker->Ready()) {
            out.note = "broker: " + broker->Error();
            return out;
        }
        if (!PrepareDrain(paths, *broker, out.note)) {
            return out;
        }
    }
    SimulatorProcess sim(c.simArgs);
    if (!sim.Ready()) {
        out.note = "simulator: " + sim.Error();
        return out;
    }
    sim.ExportAsPort(1);
    auto dlg = std::make_unique<CKorvaneDlg>(paths);
    if (!dlg->Records().Open(paths.AppFile("DataRecord.mdb"))) {
        out.note = "the record database did not connect";
        return out;
    }
    dlg->ShowModeless();
    if (c.work == Work::Poll || c.work == Work::Settings || c.work == Work::Drain) {
        dlg->ClickItem(KorvaneDlgIds::IDC_OPEN);
        SpinUntil([&] { return dlg->Bus().Idle(); });
        if (!dlg->IsItemEnabled(KorvaneDlgIds::IDC_CLOSE)) {
            out.note = "the port did not open";
            return out;
        }
    }
    uint64_t backlogAtStart = 0;
    if (c.work == Work::Drain) {
        dlg->RecordPage()->ClickItem(DatabaseLogDlgIds::IDC_START);
        // Measured from when rows go out: connected, with the backlog counted.
        SpinUntil([&] {
            const PublisherStatus& p = dlg->Session().Publishing();
            return p.state == PublisherStatus::State::Connected && p.backlogRows > 0;
        });
        if (!dlg->RecordPage()->IsRecording() ||
            dlg->Session().Publishing().state != PublisherStatus::State::Connected) {
            out.note = "not recording and publishing: " + PublisherStatusText(dlg->Session().Publishing());
            return out;
        }
        backlogAtStart = dlg->Session().Publishing().backlogRows;
    }

    // The probe counts from when the work is under way; a scan from its first probe, so that
    // what is measured is the scan, not the first build of its dialog.
    std::vector<double> lateness;
    std::vector<double> owned;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double lastWait = 0;
    bool armed = false;
    bool stopping = false;
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double wait = RunQueueWaitNs();
        if (armed) {
            const double late = std::max(0.0, static_cast<double>(now - last) / 1e6 - kProbeMs);
            lateness.push_back(late);
            owned.push_back(std::max(0.0, late - (wait - lastWait) / 1e6));
        }
        last = now;
        lastWait = wait;
    });
    const auto arm = [&] {
        armed = true;
        last = clock.nsecsElapsed();
        lastWait = RunQueueWaitNs();
        QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
            stopping = true;
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != dlg.get()) {
                modal->close();
            }
            loop.quit();
        });
    };
    SettingsCycle settings(*dlg, stopping);
    probe.start();
    if (c.work == Work::Scan) {
        std::function<void()> armWhenScanning = [&] {
            auto* find = qobject_cast<CFindSensorDlg*>(QApplication::activeModalWidget());
            if (find && find->Scan().Running()) {
                arm();
            } else {
                QTimer::singleShot(10, armWhenScanning);
            }
        };
        QTimer::singleShot(0, [&] { StartScan(*dlg); });
        QTimer::singleShot(10, armWhenScanning);
    } else {
        arm();
        if (c.work == Work::Settings) {
            settings.OpenNext();
        }
    }
    loop.exec();
    probe.stop();
    if (c.work == Work::Drain) {
        const uint64_t left = dlg->Session().Publishing().backlogRows;
        out.note = "backlog " + std::to_string(backlogAtStart) + " -> " + std::to_string(left) + " rows";
    }
    SpinUntil(
        [&] { return !QApplication::activeModalWidget() || QApplication::activeModalWidget() == dlg.get(); });
    dlg.reset();

    out.probes = lateness.size();
    out.wall = Spread::Of(std::move(lateness));
    out.owned = Spread::Of(std::move(owned));
    if (c.work == Work::Settings) {
        out.note = std::to_string(settings.opened) + " openings";
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 30.0;
    SetPromptHook([](PromptKind, const std::string& text) {
        std::fprintf(stderr, "window_stall_bench: prompt: %s\n", text.c_str());
        return false;
    });
    QTemporaryDir dir;
    const std::string programDir = dir.path().toStdString();
    const AppPaths paths{programDir, programDir, programDir};
    if (!dir.isValid() || !PrepareProgramDir(paths)) {
        std::fprintf(stderr, "window_stall_bench: no program directory with a record database\n");
        return 1;
    }

    const Case cases[] = {
        {"(the machine itself: window idle)", {"--pace"}, Work::Idle},
        {"six healthy sensors", {"--pace"}, Work::Poll},
        {"sensor 3 silent", {"--pace", "--fault", "3:silent"}, Work::Poll},
        {"sensor 3 replying 350 ms late", {"--pace", "--fault", "3:delay:350"}, Work::Poll},
        {"bus scan at 9600", {"--pace"}, Work::Scan},
        {"opening the sensor settings dialog", {"--pace"}, Work::Settings},
        // Last: it puts a backlog file in place of the record database.
        {"recording 0.3 s, draining to MQTT", {"--pace"}, Work::Drain},
    };
    std::printf("window thread's stalls over %.0f s per case (probe every %d ms), in ms:\n", seconds,
                kProbeMs);
    std::printf("  %-36s %8s %7s %6s   %s\n", "", "longest", "99th %", ">20ms",
                "less the wait for a CPU: longest, 99th %");
    for (const Case& c : cases) {
        const Stalls s = Measure(paths, c, seconds);
        std::printf("  %-36s %8.1f %7.1f %6zu   %8.1f %7.1f   %zu probes%s%s\n", c.name, s.wall.longest,
                    s.wall.p99, s.wall.overGoal, s.owned.longest, s.owned.p99, s.probes,
                    s.note.empty() ? "" : ", ", s.note.c_str());
        std::fflush(stdout);
    }
    return 0;
}
