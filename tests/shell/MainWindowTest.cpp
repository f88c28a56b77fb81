// The main window against korvane-sensorsim on a pseudo-terminal: port states, a polling
// tick's lines and values, a silent sensor's page, tab and records, the address and timing
// refusals, Enter in an edit, and a second start of the program.
#include "AlarmList.h"
#include "AlarmLogDlg.h"
#include "AlarmLogDlgIds.h"
#include "AlarmNotifier.h"
#include "AppPaths.h"
#include "BrokerProcess.h"
#include "BusTestHelpers.h"
#include "Database.h"
#include "DatabaseLogDlg.h"
#include "DatabaseLogDlgIds.h"
#include "DesktopExport.h"
#include "DeviceTree.h"
#include "DxAlarmStatic.h"
#include "DxChartTrend.h"
#include "FindSensorDlg.h"
#include "FindSensorDlgIds.h"
#include "GbkText.h"
#include "IniFile.h"
#include "KorvaneDlg.h"
#include "KorvaneDlgIds.h"
#include "LogMsgDlg.h"
#include "PannelDlg.h"
#include "PannelDlgIds.h"
#include "Prompt.h"
#include "PublishOutbox.h"
#include "SensorReadings.h"
#include "SetAlarmDlg.h"
#include "SetAlarmDlgIds.h"
#include "SimulatorProcess.h"
#include "XTabCtrl.h"
#include "ZoneColours.h"
#include "linkport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <memory>
#include <pty.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAddrEdits[] = {KorvaneDlgIds::IDC_ADDR1, KorvaneDlgIds::IDC_ADDR2, KorvaneDlgIds::IDC_ADDR3,
                              KorvaneDlgIds::IDC_ADDR4, KorvaneDlgIds::IDC_ADDR5, KorvaneDlgIds::IDC_ADDR6};
constexpr int kSensorButtons[] = {KorvaneDlgIds::IDC_SENSOR1, KorvaneDlgIds::IDC_SENSOR2,
                                  KorvaneDlgIds::IDC_SENSOR3, KorvaneDlgIds::IDC_SENSOR4,
                                  KorvaneDlgIds::IDC_SENSOR5, KorvaneDlgIds::IDC_SENSOR6};

struct Settings {
    int port = 1;
    int baud = 2; // 9600, the simulator's default
    int parity = 2;
    int overtime = 100;
    std::vector<int> ids{1, 2, 3, 4, 5, 6};
    bool rs485 = false;
    std::string daq = "1800"; // s: the tests drive the record ticks themselves
    // Spoils the program directory's settings files before the window reads them.
    std::function<void(const std::string& dir)> spoil = nullptr;
};

constexpr const char* kFtdi = "usb-FTDI_FT232R_USB_UART_A10K5XYZ-if00-port0";

// Whether process `pid` holds a flock, as the kernel lists them.
bool HoldsFlock(qint64 pid) {
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 4 && f[1] == "FLOCK" && f[4].toLongLong() == pid) {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> ParseHex(const QString& hex) {
    std::vector<uint8_t> bytes;
    for (const QString& b : hex.split(' ', Qt::SkipEmptyParts)) {
        bytes.push_back(static_cast<uint8_t>(b.toUInt(nullptr, 16)));
    }
    return bytes;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PromptRecorder> m_prompts;
    std::unique_ptr<CKorvaneDlg> m_dlg;
    std::vector<std::string> m_opened;
    DeviceTree m_devices; // the machine's serial devices as the window sees them
    std::vector<PortState> m_states;

    AppPaths m_paths; // the program directory of the window under test, its desktop too
    std::string ConfigPath() const { return m_paths.AppFile("Config.ini"); }

    // A program directory with its Config.ini, then the window initialised on it.
    CKorvaneDlg& OpenWindow(const Settings& s) {
        m_dir = std::make_unique<QTemporaryDir>();
        const std::string dir = m_dir->path().toStdString();
        m_paths = AppPaths{dir, dir, dir};
        CIniFile ini(ConfigPath());
        ini.WriteInt("COMM", "PORT", s.port);
        ini.WriteInt("COMM", "BAUD", s.baud);
        ini.WriteInt("COMM", "PARITY", s.parity);
        // Long periods: the tests drive the ticks themselves.
        ini.WriteInt("MB", "INTERVAL", 3600000);
        ini.WriteInt("MB", "OVERTIME", s.overtime);
        ini.WriteString("DAQ", "INTERVAL", s.daq);
        ini.WriteInt("COMM", "RS485", s.rs485 ? 1 : 0);
        for (std::size_t i = 0; i < 6; ++i) {
            ini.WriteInt("SENSOR", "ID" + std::to_string(i + 1), i < s.ids.size() ? s.ids[i] : 0);
        }
        if (s.spoil) {
            s.spoil(dir);
        }
        m_prompts = std::make_unique<PromptRecorder>();
        m_dlg = std::make_unique<CKorvaneDlg>(m_paths);
        m_states.clear();
        connect(&m_dlg->Session(), &AcquisitionSession::portStateChanged, this,
                [this](PortState state) { m_states.push_back(state); });
        m_dlg->ShowModeless();
        return *m_dlg;
    }

    // Lets the window's recorder write what it was given and the pages take what came back.
    void Settle() {
        QDeadlineTimer bound(20000);
        while (m_dlg->Records().Counts().waitingRows + m_dlg->Records().Counts().waitingAlarms > 0 &&
               !bound.hasExpired()) {
            m_dlg->Records().Flush(20000);
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        for (int i = 0; i < 3; ++i) {
            m_dlg->Records().Flush(20000);
            QCoreApplication::processEvents();
        }
    }

    // A record database beside the program, connected, and the long-term recording started.
    void StartRecording() {
        const QString db = QString::fromStdString(m_paths.AppFile("DataRecord.mdb"));
        QVERIFY(QFile::copy(qEnvironmentVariable("KORVANE_RECORD_DB"), db));
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(m_dlg->Records().Open(db.toStdString()));
        m_dlg->RecordPage()->ClickItem(DatabaseLogDlgIds::IDC_START);
        QVERIFY(m_dlg->RecordPage()->IsRecording());
    }

    // Polling ticks until the window has found the line lost (the simulator unplugs on its own).
    void PollUntilLineLost() {
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                PollTick();
                return m_dlg->State() == PortState::Reconnecting;
            }(),
            kBusBoundMs);
    }

    // What a click or a tick does, with the bus worker's part done and its result shown.
    void Click(int id) {
        m_dlg->ClickItem(id);
        WaitBusIdle(m_dlg->Bus());
    }
    void PollTick() {
        m_dlg->Session().PollTick();
        WaitBusIdle(m_dlg->Bus());
    }

    QStringList LogLines() const {
        QStringList lines;
        QListWidget* list = m_dlg->LogPage()->List();
        for (int i = 0; i < list->count(); ++i) {
            lines << list->item(i)->text();
        }
        return lines;
    }

    void CheckPortState(bool open) {
        CKorvaneDlg& d = *m_dlg;
        for (int id : {KorvaneDlgIds::IDC_PORT, KorvaneDlgIds::IDC_BAUD, KorvaneDlgIds::IDC_PARITY,
                       KorvaneDlgIds::IDC_OPEN, KorvaneDlgIds::IDC_FIND}) {
            QVERIFY2(d.IsItemEnabled(id) == !open, qPrintable(QString("control %1").arg(id)));
        }
        QCOMPARE(d.IsItemEnabled(KorvaneDlgIds::IDC_CLOSE), open);
        for (int id : kSensorButtons) {
            QCOMPARE(d.IsItemEnabled(id), open);
        }
        QCOMPARE(d.Item<CDxAlarmStatic>(KorvaneDlgIds::IDC_PORT_LED)->State(), open ? 1 : 0);
        QCOMPARE(d.Acquisition().PortOpen(), open);
        // addresses and timing stay editable
        for (int id : {KorvaneDlgIds::IDC_SAVE_ADDR, KorvaneDlgIds::IDC_TIMING, KorvaneDlgIds::IDC_ADDR1,
                       KorvaneDlgIds::IDC_OVERTIME}) {
            QVERIFY(d.IsItemEnabled(id));
        }
    }

    // The program as built, started unattended with its runtime directory and home in `dir`.
    static QString Program() { return QCoreApplication::applicationDirPath() + "/../bin/korvane"; }
    static QProcessEnvironment ProgramEnvironment(const QString& dir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir);
        env.insert("KORVANE_PROMPTS", "stderr");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", dir);
        return env;
    }

  private slots:
    void initTestCase() {
        SetDesktopOpener([this](const std::string& path) { m_opened.push_back(path); });
        qputenv("KORVANE_DEV_ROOT", QByteArray::fromStdString(m_devices.Root()));
    }

    void cleanup() {
        if (m_dlg && m_dlg->State() != PortState::Closed) {
            Click(KorvaneDlgIds::IDC_CLOSE);
        }
        m_dlg.reset();
        m_devices.Clear();
        m_prompts.reset();
        m_dir.reset();
    }

    void windowShowsTheConfigurationAndNineTabs() {
        CKorvaneDlg& d = OpenWindow({});
        QCOMPARE(d.windowTitle(), QString("三轴振动温度智能传感器 V3.0"));
        QCOMPARE(d.Item<QComboBox>(KorvaneDlgIds::IDC_PORT)->currentText(), QString("COM1 (无设备)"));
        QCOMPARE(d.Item<QComboBox>(KorvaneDlgIds::IDC_BAUD)->currentText(), QString("9600"));
        QCOMPARE(d.Item<QComboBox>(KorvaneDlgIds::IDC_PARITY)->currentText(), QString("偶校验"));
        QCOMPARE(d.GetDlgItemText(KorvaneDlgIds::IDC_OVERTIME), QString("100"));
        QCOMPARE(d.GetDlgItemText(KorvaneDlgIds::IDC_DAQ), QString("1800"));
        QCOMPARE(d.GetDlgItemText(KorvaneDlgIds::IDC_ADDR6), QString("6"));
        QVERIFY(d.Session().AddressesValid());
        QCOMPARE(d.Item<CDxAlarmStatic>(KorvaneDlgIds::IDC_ADDR_LED)->State(), 1);
        CheckPortState(false);

        CXTabCtrl* tabs = d.Tabs();
        QCOMPARE(tabs->GetItemCount(), 9);
        QCOMPARE(tabs->GetItemText(0), QString("  传感器【1】 "));
        QCOMPARE(tabs->GetItemText(6), QString("  Modbus消息  "));
        QCOMPARE(tabs->GetItemText(7), QString("  长时数据记录  "));
        QCOMPARE(tabs->GetItemText(8), QString("  报警记录  "));
        QVERIFY(tabs->GetPage(0)->isVisible());
        QVERIFY(!tabs->GetPage(6)->isVisible());
        QCOMPARE(d.SensorPage(3)->SensorIndex(), 3);
        QVERIFY(m_prompts->entries.empty());
    }

    void openAndClosePort() {
        SimulatorProcess sim;
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        OpenWindow({});
        Click(KorvaneDlgIds::IDC_OPEN);
        QVERIFY2(m_prompts->entries.empty(), m_prompts->Last().c_str());
        CheckPortState(true);
        Click(KorvaneDlgIds::IDC_OPEN); // disabled while open: nothing happens
        m_dlg->ClickItem(KorvaneDlgIds::IDC_CLOSE);
        CheckPortState(false); // at once, before the worker has closed it
        WaitBusIdle(m_dlg->Bus());
        Click(KorvaneDlgIds::IDC_OPEN); // opens again after a close
        CheckPortState(true);
    }

    void noPortChosenDoesNothing() {
        OpenWindow({.port = 0});
        Click(KorvaneDlgIds::IDC_OPEN);
        CheckPortState(false);
        QVERIFY(m_prompts->entries.empty());
    }

    void failedOpenSaysWhyAndWhere() {
        const QByteArray missing = "/nonexistent/korvane-tty";
        qputenv("LINKPORT_COM2", missing);
        OpenWindow({.port = 2});
        Click(KorvaneDlgIds::IDC_OPEN);
        qunsetenv("LINKPORT_COM2");
        CheckPortState(false);
        QCOMPARE(m_prompts->entries.size(), std::size_t{1});
        const QString text = QString::fromStdString(m_prompts->Last());
        QVERIFY2(text.startsWith("串口打开失败，请检查端口是否正确!\n"), qPrintable(text));
        QVERIFY2(text.contains(missing), qPrintable(text));
        QVERIFY2(text.contains("No such file"), qPrintable(text));
    }

    // Adapters are listed by name under the number first given to them, which opens them; a
    // device plugged in later shows when the list drops down, in the bus scan's list too.
    void portListNamesAdaptersAndOpensThem() {
        SimulatorProcess sim({"--sensor", "1"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        m_devices.AddUart(0, 0); // listed by the driver with nothing behind it: no number
        m_devices.AddAdapter("ttyUSB0", "FT232R USB UART", sim.Link(), kFtdi);
        CKorvaneDlg& d = OpenWindow({.overtime = 300, .ids = {1}});
        auto* list = d.Item<QComboBox>(KorvaneDlgIds::IDC_PORT);
        QCOMPARE(list->count(), 21);
        QCOMPARE(list->itemText(0), QString("无"));
        QCOMPARE(list->currentText(), QString("COM1 (ttyUSB0: FT232R USB UART)"));
        QCOMPARE(list->itemText(2), QString("COM2 (无设备)"));
        QCOMPARE(CIniFile(ConfigPath()).ReadString("PORTS", "COM1", ""), m_devices.ById(kFtdi));
        Click(KorvaneDlgIds::IDC_OPEN);
        QVERIFY2(m_prompts->entries.empty(), m_prompts->Last().c_str());
        CheckPortState(true);
        PollTick();
        QVERIFY2(LogLines().value(1).startsWith("Rx(稳态数据): 01 03 2C "),
                 qPrintable(LogLines().join('\n')));
        Click(KorvaneDlgIds::IDC_CLOSE);

        m_devices.AddAdapter("ttyACM0", "RS485 Bridge");
        list->showPopup();
        QCOMPARE(list->itemText(2), QString("COM2 (ttyACM0: RS485 Bridge)"));
        list->hidePopup();
        CFindSensorDlg scan(d.Bus(), m_paths, &d);
        scan.ShowModeless();
        auto* scanList = scan.Item<QComboBox>(FindSensorDlgIds::IDC_PORT);
        QCOMPARE(scanList->count(), list->count());
        for (int i = 0; i < list->count(); ++i) {
            QCOMPARE(scanList->itemText(i), list->itemText(i));
        }
        QCOMPARE(scanList->currentIndex(), 1);
    }

    void openFailuresSayWhy_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("number without a device") << "none";
        QTest::newRow("RS-485 mode refused") << "rs485";
        QTest::newRow("no permission") << "denied";
    }
    void openFailuresSayWhy() {
        QFETCH(QString, kind);
        const std::string head = "串口打开失败，请检查端口是否正确!\n";
        const std::string device = m_devices.ById(kFtdi);
        std::unique_ptr<SimulatorProcess> sim;
        int master = -1;
        int slave = -1;
        std::string expected;
        if (kind == "none") {
            expected = head + "COM5: 该端口没有对应的串口设备";
        } else if (kind == "rs485") {
            // A pty has no RS-485 mode, as USB adapters have none: only on-board UARTs do.
            sim = std::make_unique<SimulatorProcess>();
            QVERIFY2(sim->Ready(), sim->Error().c_str());
            m_devices.AddAdapter("ttyUSB0", "FT232R USB UART", sim->Link(), kFtdi);
            expected = head + device + ": 不能启用RS-485模式: Inappropriate ioctl for device";
        } else {
            if (geteuid() == 0) {
                QSKIP("root may open any device");
            }
            QVERIFY(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
            const std::string pts = ttyname(slave);
            QVERIFY(chmod(pts.c_str(), 0) == 0);
            m_devices.AddAdapter("ttyUSB0", "FT232R USB UART", pts, kFtdi);
            expected = head + device + ": Permission denied\n" +
                       "请将当前用户加入 dialout 组(sudo adduser $USER dialout)后重新登录";
        }
        OpenWindow({.port = kind == "none" ? 5 : 1, .rs485 = kind == "rs485"});
        Click(KorvaneDlgIds::IDC_OPEN);
        CheckPortState(false);
        QCOMPARE(m_prompts->entries.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(m_prompts->Last()), QString::fromStdString(expected));
        if (master >= 0) {
            close(slave);
            close(master);
        }
    }

    // The adapter is pulled out while polling and recording, and plugged in again: the window
    // says both, records nothing in between, and goes on by itself.
    void unplugAndReplugGoOnWithoutAClick() {
        SimulatorProcess sim({"--sensor", "1", "--unplug-after", "1", "--replug-after", "1"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        m_devices.AddAdapter("ttyUSB0", "FT232R USB UART", sim.Link(), kFtdi);
        CKorvaneDlg& d = OpenWindow({.overtime = 300, .ids = {1}});
        StartRecording();
        if (QTest::currentTestFailed()) {
            return;
        }
        Click(KorvaneDlgIds::IDC_OPEN);
        PollTick(); // the first request: the simulator unplugs a second later
        d.Session().RecordTick();
        QCOMPARE(d.RecordPage()->InsertCount(), 1u);
        QVERIFY(d.Acquisition().SensorStates.Online(0));

        PollUntilLineLost();
        const QString device = QString::fromStdString(m_devices.ById(kFtdi));
        QCOMPARE(LogLines().last(), "串口连接已断开: " + device + " Input/output error");
        QCOMPARE(d.Item<CDxAlarmStatic>(KorvaneDlgIds::IDC_PORT_LED)->State(), 0);
        QVERIFY(!d.Acquisition().PortOpen());
        QVERIFY(!d.Acquisition().SensorStates.Online(0)); // its last values are no longer current
        QVERIFY(d.IsItemEnabled(KorvaneDlgIds::IDC_CLOSE));
        for (int id : {KorvaneDlgIds::IDC_PORT, KorvaneDlgIds::IDC_BAUD, KorvaneDlgIds::IDC_PARITY,
                       KorvaneDlgIds::IDC_OPEN, KorvaneDlgIds::IDC_FIND, kSensorButtons[0]}) {
            QVERIFY2(!d.IsItemEnabled(id), qPrintable(QString("control %1").arg(id)));
        }
        QVERIFY(d.Session().Reopening());
        const int linesWhileGone = static_cast<int>(LogLines().size());
        PollTick();
        d.Session().RecordTick();
        QCOMPARE(LogLines().size(), linesWhileGone); // nothing polled
        QCOMPARE(d.RecordPage()->InsertCount(), 1u); // nothing recorded

        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                d.Session().ReopenTick();
                WaitBusIdle(d.Bus());
                return d.State() == PortState::Open;
            }(),
            kBusBoundMs);
        QCOMPARE(LogLines().last(), "串口已重新连接: " + device);
        CheckPortState(true);
        QVERIFY(!d.Session().Reopening());
        using S = PortState;
        QCOMPARE(m_states, (std::vector<S>{S::Opening, S::Open, S::Reconnecting, S::Open}));

        // Polling and recording go on, with what the sensor says now (one of two ticks reads:
        // the other ends the pass over the addresses).
        d.LogPage()->List()->clear(); // the page empties itself when full anyway
        PollTick();
        PollTick();
        const QStringList lines = LogLines();
        QCOMPARE(lines.size(), 6);
        const QString prefix = "Rx(稳态数据): ";
        QVERIFY2(lines[1].startsWith(prefix), qPrintable(lines[1]));
        SensorData decoded;
        DecodeBlock(PollBlocks[0].kind, ParseHex(lines[1].mid(prefix.size())).data(), decoded);
        d.Session().RecordTick();
        QCOMPARE(d.RecordPage()->InsertCount(), 2u);
        Settle();
        QCOMPARE(d.RecordPage()->List()->item(1, 2)->text(), QString::number(decoded.Temp, 'f', 1));
    }

    // "关闭" while the lost line is tried again: the retries stop, and an attempt already on its
    // way that finds the adapter back does not leave the port open.
    void closeWhileReconnectingStopsTheRetries() {
        SimulatorProcess sim({"--sensor", "1", "--unplug-after", "0.5", "--replug-after", "0"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        m_devices.AddAdapter("ttyUSB0", "FT232R USB UART", sim.Link(), kFtdi);
        CKorvaneDlg& d = OpenWindow({.overtime = 300, .ids = {1}});
        Click(KorvaneDlgIds::IDC_OPEN);
        PollUntilLineLost();
        QTRY_VERIFY_WITH_TIMEOUT(sim.Output().find("serving", sim.Output().find("unplugged")) !=
                                     std::string::npos,
                                 kBusBoundMs); // back
        d.Bus().Worker().Hold();
        d.Session().ReopenTick(); // an attempt waits for the worker
        d.ClickItem(KorvaneDlgIds::IDC_CLOSE);
        CheckPortState(false);
        QVERIFY(!d.Session().Reopening());
        StepBus(d.Bus(), 2);      // the attempt opens the port, the close behind it closes it
        d.Session().ReopenTick(); // a tick already due does nothing
        WaitBusIdle(d.Bus());
        CheckPortState(false);
        QCOMPARE(d.State(), PortState::Closed);
        QVERIFY(!LogLines().last().startsWith("串口已重新连接"));
        const ModbusRequest r = BuildReadRequest(1, 0, 22);
        QCOMPARE(TxComm(r.data(), static_cast<int>(r.size()), 50), -1); // closed
        d.ClickItem(KorvaneDlgIds::IDC_OPEN);                           // and it opens again on request
        StepBus(d.Bus());
        CheckPortState(true);
    }

    void pollingTickLogsSixLinesAndFillsTheTable() {
        SimulatorProcess sim;
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        // The longest wait, so that a loaded machine still sees every reply in time.
        CKorvaneDlg& d = OpenWindow({.overtime = 300});
        PollTick(); // port closed: the walk goes on silently
        QVERIFY(LogLines().isEmpty());
        Click(KorvaneDlgIds::IDC_OPEN);
        PollTick(); // sensor 2 (position 1)

        const QStringList lines = LogLines();
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QString("Tx(稳态数据): 02 03 00 00 00 16 C4 37 "));
        QCOMPARE(lines[2], QString("Tx(频谱数据): 02 03 00 80 00 08 45 D7 "));
        QCOMPARE(lines[4], QString("Tx(Z轴最高阶): 02 03 00 7A 00 02 E5 E1 "));
        const char* prefixes[] = {"Rx(稳态数据): ", "Rx(频谱数据): ", "Rx(Z轴最高阶): "};
        const std::size_t lengths[] = {49, 21, 9};
        SensorData decoded;
        for (int r = 0; r < 3; ++r) {
            const QString& line = lines[2 * r + 1];
            QVERIFY2(line.startsWith(prefixes[r]), qPrintable(line));
            const auto bytes = ParseHex(line.mid(QString(prefixes[r]).size()));
            QCOMPARE(bytes.size(), lengths[r]);
            QCOMPARE(bytes[0], uint8_t{2});
            DecodeBlock(PollBlocks[static_cast<std::size_t>(r)].kind, bytes.data(), decoded);
        }
        // The table holds what the logged replies say, for sensor 2 only.
        const SensorData& s = d.Acquisition().SensorTable[1];
        QCOMPARE(s.Temp, decoded.Temp);
        QCOMPARE(s.Xvel, decoded.Xvel);
        QCOMPARE(s.Zdisp, decoded.Zdisp);
        QCOMPARE(s.Spectrum[1], decoded.Spectrum[1]);
        QCOMPARE(s.MaxOrder, decoded.MaxOrder);
        QVERIFY2(s.Temp >= 20 && s.Temp <= 70, qPrintable(QString::number(s.Temp)));
        QCOMPARE(d.Acquisition().SensorTable[0].Temp, 0.0f);
        QCOMPARE(d.Polling().PollCount(), 2u);
    }

    void silentSensorAndExceptionReply() {
        SimulatorProcess sim(
            {"--sensor", "1", "--sensor", "2", "--fault", "1:silent", "--fault", "2:exception"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        // The longest wait, so that a slow machine still sees the exception reply in time.
        OpenWindow({.overtime = 300, .ids = {1, 2}});
        Click(KorvaneDlgIds::IDC_OPEN);
        PollTick();
        PollTick();
        const QStringList lines = LogLines();
        QCOMPARE(lines.size(), 12);
        QCOMPARE(lines[1], QString("Rx(稳态数据): None Modbus Reply!"));
        QCOMPARE(lines[3], QString("Rx(频谱数据): None Modbus Reply!"));
        QCOMPARE(lines[5], QString("Rx(Z轴最高阶): None Modbus Reply!"));
        QCOMPARE(lines[7], QString("Rx(稳态数据): 5 Bytes,Error Modbus Reply!"));
        QCOMPARE(lines[11], QString("Rx(Z轴最高阶): 5 Bytes,Error Modbus Reply!"));
        QCOMPARE(m_dlg->Acquisition().SensorTable[0].Temp, 0.0f);
        QCOMPARE(m_dlg->Acquisition().SensorTable[1].Temp, 0.0f);
    }

    // A sensor that never answers, among five that do: its page says "-", its tab image is grey,
    // its chart takes no sample and its ten columns are NULL in every recorded row; the others
    // go on as before. A row is written even before any sensor has answered. A sensor whose
    // address becomes 0 is recorded without values from then on.
    // Sensor 1 held in zone A and sensor 2 with its X velocity in zone C (default group: B/C
    // 2.80, C/D 4.50): each judged change of zone writes one alarm row (a first value enters at
    // most B, C follows after the on-delay), none while a zone holds.
    void zoneChangesWriteOneAlarmEachAndColourTheTab() {
        SimulatorProcess sim({"--set", "1:0=100", "--set", "1:1=100", "--set", "1:2=100", "--set", "2:0=320",
                              "--set", "2:1=100", "--set", "2:2=100"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        CKorvaneDlg& d =
            OpenWindow({.overtime = 300, .ids = {1, 2, 0, 0, 0, 0}, .spoil = [](const std::string& dir) {
                            CIniFile(dir + "/Config.ini").WriteInt("ALARM", "ONDELAY2", 0);
                        }});
        const QString db = m_dir->filePath("DataRecord.mdb");
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("KORVANE_RECORD_DB")), db));
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(m_dlg->Records().Open(db.toStdString()));
        d.AlarmPage()->RefreshAlarmList();
        auto alarms = [&] {
            Settle();
            QStringList rows;
            QTableWidget* list = d.AlarmPage()->List();
            for (int r = 0; r < list->rowCount(); ++r) {
                QStringList cells;
                for (int c : {kAlarmSensorColumn, kAlarmAxisColumn, kAlarmZoneColumn, kAlarmValueColumn}) {
                    cells << list->item(r, c)->text();
                }
                rows << cells.join(' ');
            }
            return rows;
        };
        const ChartRgb orange = ZoneColour(VibrationZone::C);

        Click(KorvaneDlgIds::IDC_OPEN);
        for (int tick = 0; tick < 6; ++tick) {
            PollTick();
        }
        QCOMPARE(alarms(), (QStringList{"2 X B区 合格 → C区 报警 3.20 mm/s", "2 X B区 合格 3.20 mm/s",
                                        "1 X A区 良好 1.00 mm/s"}));
        QCOMPARE(d.Tabs()->ItemImageTint(1), QColor(orange.r, orange.g, orange.b));
        QVERIFY(!d.Tabs()->ItemImageTint(0).isValid());
        d.SensorPage(1)->FireTimer(CPannelDlg::kRefreshTimer);
        QCOMPARE(d.SensorPage(1)->GetDlgItemText(PannelDlgIds::IDC_ZONE), QString("C区 报警"));
        for (int tick = 0; tick < 4; ++tick) { // the zones hold
            PollTick();
            d.Session().RecordTick();
        }
        QCOMPARE(alarms().size(), 3);
        const QByteArray shot = qgetenv("KORVANE_SCREENSHOT");
        if (!shot.isEmpty()) {
            d.SensorPage(1)->Chart()->SetShowFlags({0, 0, 0, 0, 1, 1, 1, 0, 0, 0});
            d.SensorPage(1)->Chart()->Redraw();
            d.Tabs()->TabBar()->setCurrentIndex(1);
            QVERIFY(d.grab().save(QString::fromLocal8Bit(shot).replace(".png", "-zoneC.png")));
        }

        // Sensor 2's machine is of group 1 on a flexible foundation: 3.20 is zone A there.
        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<CSetAlarmDlg*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            dlg->ChooseItem(SetAlarmDlgIds::IDC_GROUP, 1);
            dlg->ClickItem(SetAlarmDlgIds::IDC_OK);
        });
        d.SensorPage(1)->ClickItem(PannelDlgIds::IDC_ALARM_SETTINGS);
        QCOMPARE(alarms().first(), QString("2 X C区 报警 → A区 良好 3.20 mm/s"));
        QVERIFY(!d.Tabs()->ItemImageTint(1).isValid());
        QCOMPARE(d.SensorPage(1)->GetDlgItemText(PannelDlgIds::IDC_ZONE), QString("A区 良好"));

        // Clearing the long-term records leaves the alarms.
        d.RecordPage()->ClickItem(DatabaseLogDlgIds::IDC_CLEAR);
        QCOMPARE(alarms().size(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(!d.Session().UpkeepRunning(), 20000);

        // Closed by the user: no zone is shown any more, and nobody's closing is an alarm.
        Click(KorvaneDlgIds::IDC_CLOSE);
        QCOMPARE(alarms().size(), 4);
        QCOMPARE(d.Session().Zone(0).zone, VibrationZone::None);
        QCOMPARE(d.AlarmPage()->GetDlgItemText(AlarmLogDlgIds::IDC_COUNT), QString("4"));
        if (!shot.isEmpty()) {
            d.Tabs()->TabBar()->setCurrentIndex(8);
            QVERIFY(d.grab().save(QString::fromLocal8Bit(shot).replace(".png", "-alarms.png")));
        }

        // All of them to the desktop, newest first, as GBK with CR LF.
        m_opened.clear();
        d.AlarmPage()->ClickItem(AlarmLogDlgIds::IDC_EXPORT);
        Settle();
        QCOMPARE(m_opened.size(), size_t(1));
        QVERIFY(QFileInfo(QString::fromStdString(m_opened[0])).fileName().startsWith("报警记录"));
        QFile file(QString::fromStdString(m_opened[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromStdString(GbkToUtf8(file.readAll().toStdString())).split("\r\n");
        QCOMPARE(lines.size(), 6); // header, four rows, and the empty text after the last line end
        QCOMPARE(lines[0], QString("时间\t传感器\t类型\t区域\t轴\t数值\t界限\t峰值\t持续\t确认\t说明"));
        QVERIFY(lines[1].contains("\t2\t界限更改\tC区 报警 → A区 良好\tX\t3.20 mm/s\t"));
        QVERIFY(lines[2].contains("\t2\t区域变化\tB区 合格 → C区 报警\tX\t3.20 mm/s\t"));

        // Its own clear asks first.
        m_prompts->answer = false;
        d.AlarmPage()->ClickItem(AlarmLogDlgIds::IDC_CLEAR);
        QCOMPARE(alarms().size(), 4);
        m_prompts->answer = true;
        d.AlarmPage()->ClickItem(AlarmLogDlgIds::IDC_CLEAR);
        QCOMPARE(m_prompts->Last(), std::string("请确认是否清空所有报警记录"));
        QVERIFY(alarms().isEmpty());
        QCOMPARE(d.AlarmPage()->GetDlgItemText(AlarmLogDlgIds::IDC_COUNT), QString("-"));
    }

    // Rows of zone C and D and a sensor lost wait for acknowledgement: they stand out, the tab
    // counts them, "确认" marks the selected one and "全部确认" the rest with the time, and no row
    // goes. Sensor 3 never answers: after its second failed read it is one "通信中断" row.
    void acknowledgementMarksRowsAndTheTabCounts() {
        SimulatorProcess sim({"--sensor", "1",       "--sensor", "2",       "--sensor", "3",      "--fault",
                              "3:silent", "--set",   "1:0=550",  "--set",   "1:1=100",  "--set",  "1:2=100",
                              "--set",    "2:0=320", "--set",    "2:1=100", "--set",    "2:2=100"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        CKorvaneDlg& d =
            OpenWindow({.overtime = 300, .ids = {1, 2, 3, 0, 0, 0}, .spoil = [](const std::string& dir) {
                            // At once: the test has no ten seconds to wait.
                            CIniFile ini(dir + "/Config.ini");
                            ini.WriteInt("ALARM", "ONDELAY1", 0);
                            ini.WriteInt("ALARM", "ONDELAY2", 0);
                        }});
        const QString db = m_dir->filePath("DataRecord.mdb");
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("KORVANE_RECORD_DB")), db));
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(m_dlg->Records().Open(db.toStdString()));
        CAlarmLogDlg* page = d.AlarmPage();
        page->RefreshAlarmList();
        Settle();
        QTabBar* tabs = d.Tabs()->TabBar();
        QCOMPARE(tabs->tabText(8), QString("  报警记录  "));
        QSignalSpy attention(d.Notifier(), &AlarmNotifier::attentionWanted);
        QTableWidget* list = page->List();
        // Which rows wait, newest first, by their sensor and zone (none for a sensor lost); the
        // bold ones.
        auto waiting = [&] {
            Settle();
            QStringList rows, bold;
            for (int r = 0; r < list->rowCount(); ++r) {
                const AlarmRecord& a = page->Shown(r);
                const QString row = QString("%1%2").arg(a.sensor).arg(ZoneLetter(a.zone));
                if (a.ackNeeded && !a.acknowledged) {
                    rows << row;
                }
                if (list->item(r, 0)->font().bold()) {
                    bold << row;
                }
            }
            return std::make_pair(rows, bold);
        };

        Click(KorvaneDlgIds::IDC_OPEN);
        for (int tick = 0; tick < 8; ++tick) { // two rounds of 1, 2, 3 and the line's look
            PollTick();
        }
        const QStringList three{"3", "2C", "1D"};
        QCOMPARE(waiting(), std::make_pair(three, three));
        QCOMPARE(page->Unacknowledged(), int64_t(3));
        QCOMPARE(tabs->tabText(8), QString("  报警记录(3)  "));
        QCOMPARE(attention.count(), 3);
        const int rows = list->rowCount();
        if (const QByteArray shot = qgetenv("KORVANE_SCREENSHOT"); !shot.isEmpty()) {
            tabs->setCurrentIndex(8);
            QVERIFY(d.grab().save(QString::fromLocal8Bit(shot).replace(".png", "-waiting.png")));
            tabs->setCurrentIndex(0);
            QVERIFY(d.grab().save(QString::fromLocal8Bit(shot).replace(".png", "-limits.png")));
        }

        page->ClickItem(AlarmLogDlgIds::IDC_ACK);
        QCOMPARE(m_prompts->Last(), std::string("请先在列表中选择要确认的报警记录!"));
        int32_t before = 0, after = 0;
        uint16_t ms = 0;
        CurrentTimeStamp(before, ms);
        // Sensor 1's D, among rows that need no acknowledgement (B before the rise).
        int d1 = 0;
        while (d1 < list->rowCount() &&
               !(page->Shown(d1).sensor == 1 && page->Shown(d1).zone == VibrationZone::D)) {
            ++d1;
        }
        QVERIFY(d1 < list->rowCount());
        list->selectRow(d1);
        page->ClickItem(AlarmLogDlgIds::IDC_ACK);
        QCOMPARE(waiting(), std::make_pair(QStringList{"3", "2C"}, QStringList{"3", "2C"}));
        CurrentTimeStamp(after, ms);
        QCOMPARE(tabs->tabText(8), QString("  报警记录(2)  "));
        const std::optional<int32_t> acknowledged = page->Shown(d1).acknowledged;
        QVERIFY(acknowledged && *acknowledged >= before && *acknowledged <= after);
        list->selectRow(d1);
        page->ClickItem(AlarmLogDlgIds::IDC_ACK);
        QCOMPARE(m_prompts->Last(), std::string("所选记录无需确认或已确认!"));

        page->ClickItem(AlarmLogDlgIds::IDC_ACK_ALL);
        QCOMPARE(waiting(), std::make_pair(QStringList{}, QStringList{}));
        QCOMPARE(tabs->tabText(8), QString("  报警记录  "));
        QCOMPARE(list->rowCount(), rows);
        QCOMPARE(page->Shown(d1).acknowledged, acknowledged); // acknowledged before: its time stays
        QCOMPARE(page->GetDlgItemText(AlarmLogDlgIds::IDC_COUNT), QString::number(rows));
        page->ClickItem(AlarmLogDlgIds::IDC_ACK_ALL);
        QCOMPARE(m_prompts->Last(), std::string("没有待确认的报警记录!"));
    }

    void silentSensorShowsChartsAndRecordsNothing() {
        SimulatorProcess sim({"--fault", "3:silent"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        CKorvaneDlg& d = OpenWindow({.overtime = 300});
        const QString db = m_dir->filePath("DataRecord.mdb");
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("KORVANE_RECORD_DB")), db));
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(d.Records().Open(db.toStdString()));
        auto greyTabs = [&] {
            QList<int> grey;
            for (int i = 0; i < 8; ++i) {
                if (d.Tabs()->IsItemImageGrey(i)) {
                    grey << i;
                }
            }
            return grey;
        };
        QCOMPARE(greyTabs(), (QList<int>{0, 1, 2, 3, 4, 5})); // nothing heard yet

        Click(KorvaneDlgIds::IDC_OPEN);
        d.RecordPage()->ClickItem(DatabaseLogDlgIds::IDC_START); // start recording
        d.Session().RecordTick();
        for (int tick = 0; tick < 12; ++tick) { // every sensor twice
            PollTick();
        }
        QCOMPARE(greyTabs(), QList<int>{2});
        QCOMPARE(d.Tabs()->GetItemText(2), QString("  传感器【3】 "));
        for (int i = 0; i < 6; ++i) {
            d.SensorPage(i)->FireTimer(CPannelDlg::kRefreshTimer);
        }
        d.Session().RecordTick();
        // The record tick's row reached the charts too.
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(d.SensorPage(i)->Chart()->History().Count(), i == 2 ? 0u : 1u);
        }
        const QByteArray out = qgetenv("KORVANE_SCREENSHOT");
        if (!out.isEmpty()) {
            d.Tabs()->TabBar()->setCurrentIndex(2);
            QVERIFY(d.grab().save(QString::fromLocal8Bit(out).replace(".png", "-silent3.png")));
            d.Tabs()->TabBar()->setCurrentIndex(1);
            QVERIFY(d.grab().save(QString::fromLocal8Bit(out).replace(".png", "-silent3-sensor2.png")));
            d.Tabs()->TabBar()->setCurrentIndex(7);
            QVERIFY(d.grab().save(QString::fromLocal8Bit(out).replace(".png", "-silent3-records.png")));
        }

        d.SetDlgItemText(KorvaneDlgIds::IDC_ADDR2, "0"); // sensor 2 no longer used
        d.ClickItem(KorvaneDlgIds::IDC_SAVE_ADDR);
        QCOMPARE(m_prompts->Last(), std::string("保存成功!"));
        QCOMPARE(greyTabs(), (QList<int>{1, 2}));
        d.Session().RecordTick();

        for (int id : {PannelDlgIds::IDC_X_ACC,     PannelDlgIds::IDC_Y_ACC,
                       PannelDlgIds::IDC_Z_ACC,     PannelDlgIds::IDC_X_VEL,
                       PannelDlgIds::IDC_Y_VEL,     PannelDlgIds::IDC_Z_VEL,
                       PannelDlgIds::IDC_X_DISP,    PannelDlgIds::IDC_Y_DISP,
                       PannelDlgIds::IDC_Z_DISP,    PannelDlgIds::IDC_TEMP,
                       PannelDlgIds::IDC_Z_0_5X,    PannelDlgIds::IDC_Z_1X,
                       PannelDlgIds::IDC_Z_1_5X,    PannelDlgIds::IDC_Z_2X,
                       PannelDlgIds::IDC_Z_3X,      PannelDlgIds::IDC_Z_4X,
                       PannelDlgIds::IDC_Z_5X,      PannelDlgIds::IDC_Z_6X,
                       PannelDlgIds::IDC_MAX_ORDER, PannelDlgIds::IDC_MAX_ORDER_ENERGY}) {
            QCOMPARE(d.SensorPage(2)->GetDlgItemText(id), QString("-"));
            QVERIFY2(d.SensorPage(3)->GetDlgItemText(id) != "-", qPrintable(QString::number(id)));
        }
        // The same row as the record's: a point for each sensor with values, none for 2 and 3.
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(d.SensorPage(i)->Chart()->History().Count(), i == 1 ? 1u : i == 2 ? 0u : 2u);
        }
        Settle();
        // In the file: the first row holds nothing, the second nothing of sensor 3, the third
        // nothing of sensors 2 and 3.
        sqlite3* raw = nullptr;
        QCOMPARE(sqlite3_open_v2(db.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string sql = "SELECT ";
        for (int n = 1; n <= 6; ++n) {
            sql += n > 1 ? " || ' ' || " : "";
            sql += "(0";
            for (int c = 2 + 10 * (n - 1); c < 12 + 10 * (n - 1); ++c) {
                sql += " + (" + RecordColumns()[static_cast<std::size_t>(c)].name + " IS NULL)";
            }
            sql += ")";
        }
        sql += " FROM data ORDER BY rowid";
        sqlite3_stmt* st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        QStringList nullsPerSensor;
        while (sqlite3_step(st) == SQLITE_ROW) {
            nullsPerSensor << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        sqlite3_close(raw);
        QCOMPARE(nullsPerSensor, (QStringList{"10 10 10 10 10 10", "0 0 10 0 0 0", "0 10 10 0 0 0"}));
        QTableWidget* list = d.RecordPage()->List();
        QCOMPARE(list->item(1, 22)->text(), QString("-")); // [3]T温度
        QVERIFY(list->item(1, 12)->text() != "-");         // [2]T温度
        QCOMPARE(list->item(2, 12)->text(), QString("-"));

        Click(KorvaneDlgIds::IDC_CLOSE);
        QCOMPARE(greyTabs(), (QList<int>{0, 1, 2, 3, 4, 5})); // closed: no sensor is heard
    }

    void addressRefusals_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("valid");
        const QString repeated = "传感器地址存在相同的非零项，请修改重复项地址为0或其它不相同的地址!";
        const QString range = "传感器地址只能在【0-247】内，请修改重试!";
        QTest::newRow("3 twice") << QStringList{"3", "0", "3", "0", "0", "0"} << repeated << false;
        QTest::newRow("3 first and last") << QStringList{"3", "0", "0", "0", "0", "3"} << repeated << false;
        QTest::newRow("all zero") << QStringList{"0", "0", "0", "0", "0", "0"} << repeated << false;
        QTest::newRow("1 and 2") << QStringList{"1", "0", "2", "0", "0", "0"} << "保存成功!" << true;
        QTest::newRow("247") << QStringList{"247", "0", "0", "0", "0", "0"} << "保存成功!" << true;
        QTest::newRow("248") << QStringList{"248", "0", "0", "0", "0", "0"} << range << false;
        QTest::newRow("257 beside 1") << QStringList{"257", "1", "0", "0", "0", "0"} << range << false;
    }
    void addressRefusals() {
        QFETCH(QStringList, texts);
        QFETCH(QString, prompt);
        QFETCH(bool, valid);
        CKorvaneDlg& d = OpenWindow({});
        for (int i = 0; i < 6; ++i) {
            d.SetDlgItemText(kAddrEdits[i], texts[i]);
        }
        d.ClickItem(KorvaneDlgIds::IDC_SAVE_ADDR);
        QCOMPARE(QString::fromStdString(m_prompts->Last()), prompt);
        QCOMPARE(d.Session().AddressesValid(), valid);
        QCOMPARE(d.Item<CDxAlarmStatic>(KorvaneDlgIds::IDC_ADDR_LED)->State(), valid ? 1 : 0);
        const CIniFile ini(ConfigPath());
        for (int i = 0; i < 6; ++i) {
            const int stored = ini.ReadInt("SENSOR", "ID" + std::to_string(i + 1));
            QCOMPARE(stored, valid ? texts[i].toInt() : i + 1); // refused: nothing written
        }
    }

    void sensorSettingsRefusals() {
        CKorvaneDlg& d = OpenWindow({.ids = {0, 5}});
        QVERIFY(d.Session().AddressesValid());
        for (int id : kSensorButtons) {
            d.EnableItem(id, true);
        }
        d.ClickItem(KorvaneDlgIds::IDC_SENSOR1);
        QCOMPARE(m_prompts->Last(), std::string("传感器地址为0,设置无效!"));
        d.Session().SetAddresses({0, 5, 5, 0, 0, 0}); // an invalid list is reported first
        d.ClickItem(KorvaneDlgIds::IDC_SENSOR1);
        QCOMPARE(m_prompts->Last(), std::string("传感器总线地址不能有非0的重复项，请修改地址后重试!"));
        QVERIFY(!d.Session().Borrowed());
    }

    void outOfRangeAddressFromTheFileIsSaidOnce() {
        const std::string range = "传感器地址只能在【0-247】内，请修改重试!";
        CKorvaneDlg& d = OpenWindow({.ids = {248, 2}});
        QVERIFY(!d.Session().AddressesValid());
        QCOMPARE(d.Item<CDxAlarmStatic>(KorvaneDlgIds::IDC_ADDR_LED)->State(), 0);
        QTRY_COMPARE(m_prompts->entries.size(), std::size_t{1}); // once the window is up
        QCOMPARE(m_prompts->Last(), range);
        QCoreApplication::processEvents();
        QCOMPARE(m_prompts->entries.size(), std::size_t{1});
        // The settings buttons name the same cause, not repeated addresses.
        d.EnableItem(KorvaneDlgIds::IDC_SENSOR2, true);
        d.ClickItem(KorvaneDlgIds::IDC_SENSOR2);
        QCOMPARE(m_prompts->Last(), range);
        QVERIFY(!d.Session().Borrowed());
    }

    // Settings files that are not read, and settings that are refused, are said once the window is
    // up, in one prompt, each once however many parts of the program read the file.
    void settingsNotReadAreSaidOnScreen_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("said");
        // The defaults' 50 ms time-out is too short for their 2400 baud, and said so too.
        QTest::newRow("over 1 MiB") << "Config.ini"
                                    << "big"
                                    << "设置文件 %1 有 %2 字节，超过 1 MiB 的上限，未读取，已使用默认设置\n"
                                       "应答超时时间过短: 2400 波特率下最长应答需要 225 ms";
        QTest::newRow("FIFO") << "Chart.ini"
                              << "fifo"
                              << "设置文件 %1 是一个FIFO(命名管道)，不是文件，未读取，已使用默认设置";
        QTest::newRow("directory") << "vela_Info.ini"
                                   << "dir"
                                   << "设置文件 %1 是一个目录，不是文件，未读取，已使用默认设置";
        QTest::newRow("alarm group")
            << "Config.ini"
            << "alarm"
            << "传感器3的报警分组 GROUP3=abc 无法识别，已改用默认分组（第2组 15~300kW 刚性基础），"
               "请在报警设置中重新设置!";
    }
    void settingsNotReadAreSaidOnScreen() {
        QFETCH(QString, file);
        QFETCH(QString, spoil);
        QFETCH(QString, said);
        Settings s;
        std::string path;
        s.spoil = [&](const std::string& dir) {
            path = dir + "/" + file.toStdString();
            if (spoil == "big") {
                std::ofstream(path, std::ios::app) << std::string(1024 * 1024, ';');
            } else if (spoil == "fifo") {
                QCOMPARE(mkfifo(path.c_str(), 0600), 0);
            } else if (spoil == "dir") {
                QVERIFY(QDir().mkdir(QString::fromStdString(path)));
            } else {
                QVERIFY(CIniFile(path).WriteString("ALARM", "GROUP3", "abc"));
            }
        };
        OpenWindow(s);
        QVERIFY(m_prompts->entries.empty()); // not before the window is up
        QTRY_COMPARE(m_prompts->entries.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(m_prompts->Last()),
                 QString(said)
                     .replace("%1", QString::fromStdString(path))
                     .replace("%2", QString::number(QFileInfo(QString::fromStdString(path)).size())));
        QCoreApplication::processEvents();
        QCOMPARE(m_prompts->entries.size(), std::size_t{1});
    }

    // The loaded time-out against the loaded line: too short at 9600 even parity, enough at 19200.
    void tooShortTimeOutIsSaidAtStartUp() {
        OpenWindow({.overtime = 50});
        QTRY_COMPARE(m_prompts->entries.size(), std::size_t{1});
        QCOMPARE(m_prompts->Last(), std::string("应答超时时间过短: 9600 波特率下最长应答需要 77 ms"));
        OpenWindow({.baud = 3, .overtime = 50});
        QCoreApplication::processEvents();
        QVERIFY(m_prompts->entries.empty());
    }

    void pollingPausesWhileSensorSettingsAreOpen() {
        SimulatorProcess sim;
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        CKorvaneDlg& d = OpenWindow({});
        Click(KorvaneDlgIds::IDC_OPEN);
        int linesWhileOpen = -1;
        QString caption;
        QTimer::singleShot(0, [&] {
            auto* settings = qobject_cast<CDialog*>(QApplication::activeModalWidget());
            QVERIFY(settings);
            caption = settings->windowTitle();
            QVERIFY(d.Session().Borrowed());
            const int before = static_cast<int>(LogLines().size());
            d.Session().PollTick();
            linesWhileOpen = static_cast<int>(LogLines().size()) - before;
            settings->close();
        });
        d.ClickItem(KorvaneDlgIds::IDC_SENSOR4); // sensor 4
        QCOMPARE(linesWhileOpen, 0);
        QCOMPARE(caption, QString("设置第4个传感器参数,当前传感器地址为4."));
        QVERIFY(!d.Session().Borrowed());
        PollTick();
        QCOMPARE(LogLines().size(), 6);
    }

    // Ticks that fall due while one waits for the bus do not queue up behind it, and do not
    // move the walk on.
    void lateTicksAreDeliveredOnce() {
        SimulatorProcess sim;
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        CKorvaneDlg& d = OpenWindow({});
        Click(KorvaneDlgIds::IDC_OPEN);
        d.Bus().Worker().Hold();
        for (int tick = 0; tick < 3; ++tick) {
            d.Session().PollTick();
        }
        QCOMPARE(d.Polling().PollCount(), 1u);
        StepBus(d.Bus(), 3);
        QCOMPARE(LogLines().size(), 6);
        QVERIFY(LogLines()[0].startsWith("Tx(稳态数据): 01 "));
    }

    // "关闭" while a tick waits on a silent sensor: shown closed at once, the tick on the line
    // ends and is shown, the tick behind it is dropped, then the port is closed.
    void closeDuringATransaction() {
        SimulatorProcess sim({"--sensor", "1", "--sensor", "2", "--fault", "1:silent"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        CKorvaneDlg& d = OpenWindow({.overtime = 300, .ids = {1, 2}});
        Click(KorvaneDlgIds::IDC_OPEN);
        d.Bus().Worker().Hold();
        d.Session().PollTick(); // sensor 1
        d.Bus().Worker().Step();
        QTRY_VERIFY_WITH_TIMEOUT(!d.Bus().PollWaiting(), kBusBoundMs); // on the line
        d.Session().PollTick();                                        // sensor 2, waiting behind it
        QVERIFY(d.Bus().PollWaiting());
        d.ClickItem(KorvaneDlgIds::IDC_CLOSE);
        CheckPortState(false);
        QVERIFY(!d.Bus().PollWaiting());
        StepBus(d.Bus()); // the close
        QCOMPARE(LogLines().size(), 6);
        QCOMPARE(LogLines()[5], QString("Rx(Z轴最高阶): None Modbus Reply!"));
        const ModbusRequest r = BuildReadRequest(2, 0, 22);
        QCOMPARE(TxComm(r.data(), static_cast<int>(r.size()), 50), -1); // closed
    }

    // The window goes while a tick is on the line: nothing of it is touched afterwards, and the
    // next window polls as usual.
    void closingTheWindowWhilePolling() {
        SimulatorProcess sim({"--sensor", "1", "--sensor", "2", "--fault", "1:silent"});
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        OpenWindow({.overtime = 300, .ids = {1, 2}});
        Click(KorvaneDlgIds::IDC_OPEN);
        m_dlg->Session().PollTick();
        m_dlg.reset();
        OpenWindow({.overtime = 300, .ids = {1, 2}});
        Click(KorvaneDlgIds::IDC_OPEN);
        PollTick();
        PollTick();
        QCOMPARE(LogLines().size(), 12);
        QVERIFY(LogLines()[7].startsWith("Rx(稳态数据): 02 03 2C "));
    }

    void timingRefusals_data() {
        QTest::addColumn<QString>("overtime");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("daq");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("restored"); // the edit shown back with the value in force, 0 none
        const QString timeout = "超时时间只能设置在50 - 300ms内,请重新设置";
        const QString poll = "单只传感器轮询间隔不能低于500ms,请重新设置";
        const QString record = "趋势记录只能设置在1-1800s内，请重新设置";
        QTest::newRow("time-out 40") << "40"
                                     << "500"
                                     << "1" << timeout << KorvaneDlgIds::IDC_OVERTIME;
        QTest::newRow("time-out 301") << "301"
                                      << "500"
                                      << "1" << timeout << KorvaneDlgIds::IDC_OVERTIME;
        QTest::newRow("interval 499") << "100"
                                      << "499"
                                      << "1" << poll << KorvaneDlgIds::IDC_INTERVAL;
        QTest::newRow("record 0.5") << "100"
                                    << "500"
                                    << "0.5" << record << KorvaneDlgIds::IDC_DAQ;
        QTest::newRow("record 0.9999") << "100"
                                       << "500"
                                       << "0.9999" << record << KorvaneDlgIds::IDC_DAQ;
        QTest::newRow("record 1800.5") << "100"
                                       << "500"
                                       << "1800.5" << record << KorvaneDlgIds::IDC_DAQ;
        QTest::newRow("accepted, too short for 9600") << "50"
                                                      << "500"
                                                      << "1"
                                                      << "修改成功，已立即生效!\n"
                                                         "应答超时时间过短: 9600 波特率下最长应答需要 77 ms"
                                                      << 0;
        QTest::newRow("accepted 77") << "77"
                                     << "500"
                                     << "1"
                                     << "修改成功，已立即生效!" << 0;
        QTest::newRow("accepted 1.26") << "300"
                                       << "800"
                                       << "1.26"
                                       << "修改成功，已立即生效!" << 0;
    }
    void timingRefusals() {
        QFETCH(QString, overtime);
        QFETCH(QString, interval);
        QFETCH(QString, daq);
        QFETCH(QString, prompt);
        QFETCH(int, restored);
        CKorvaneDlg& d = OpenWindow({});
        const QString inForce = d.GetDlgItemText(restored ? restored : KorvaneDlgIds::IDC_OVERTIME);
        d.SetDlgItemText(KorvaneDlgIds::IDC_OVERTIME, overtime);
        d.SetDlgItemText(KorvaneDlgIds::IDC_INTERVAL, interval);
        d.SetDlgItemText(KorvaneDlgIds::IDC_DAQ, daq);
        d.ClickItem(KorvaneDlgIds::IDC_TIMING);
        QCOMPARE(QString::fromStdString(m_prompts->Last()), prompt);
        const CIniFile ini(ConfigPath());
        if (restored) {
            QCOMPARE(d.GetDlgItemText(restored), inForce);
            QCOMPARE(ini.ReadInt("MB", "OVERTIME"), 100); // nothing written
            QCOMPARE(d.Acquisition().BusTimeout, 100);
            return;
        }
        QCOMPARE(d.Acquisition().BusTimeout, overtime.toInt());
        QCOMPARE(d.Acquisition().PollInterval, interval.toInt());
        QCOMPARE(d.Acquisition().RecordInterval, static_cast<double>(daq.toFloat()));
        QCOMPARE(ini.ReadInt("MB", "OVERTIME"), overtime.toInt());
        QCOMPARE(ini.ReadInt("MB", "INTERVAL"), interval.toInt());
        QCOMPARE(ini.ReadString("DAQ", "INTERVAL", ""), daq == "1" ? std::string("1.0") : std::string("1.3"));
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(d.SensorPage(i)->Chart()->History().ReducedRedraw(), 0);
        }
        QCOMPARE(d.Session().RecordPeriod(), static_cast<int>(daq.toFloat() * 1000));
    }

    // The record period from "Config.ini", in single precision: 0.7 s is 700 ms, not 699.
    void recordPeriodFromTheConfiguration_data() {
        QTest::addColumn<QString>("daq");
        QTest::addColumn<int>("period");
        QTest::newRow("0.3") << "0.3" << 300;
        QTest::newRow("0.7") << "0.7" << 700;
        QTest::newRow("2.7") << "2.7" << 2700;
    }
    void recordPeriodFromTheConfiguration() {
        QFETCH(QString, daq);
        QFETCH(int, period);
        CKorvaneDlg& d = OpenWindow({.daq = daq.toStdString()});
        QCOMPARE(d.Session().RecordPeriod(), period);
        QVERIFY(d.Session().Started());
    }

    void listChoiceIsWrittenAtOnce() {
        CKorvaneDlg& d = OpenWindow({});
        d.ChooseItem(KorvaneDlgIds::IDC_BAUD, 5);
        d.ChooseItem(KorvaneDlgIds::IDC_PARITY, 0);
        d.ChooseItem(KorvaneDlgIds::IDC_PORT, 7);
        const CIniFile ini(ConfigPath());
        QCOMPARE(ini.ReadInt("COMM", "BAUD"), 5);
        QCOMPARE(ini.ReadInt("COMM", "PARITY"), 0);
        QCOMPARE(ini.ReadInt("COMM", "PORT"), 7);
        QCOMPARE(d.m_nPortIndex, 7);
        CheckPortState(false); // the port is not touched
    }

    // A save that fails says where and why in place of its success text.
    void failedSaveSaysWhereAndWhy_data() {
        QTest::addColumn<int>("control");
        QTest::newRow("addresses") << KorvaneDlgIds::IDC_SAVE_ADDR;
        QTest::newRow("timing") << KorvaneDlgIds::IDC_TIMING;
        QTest::newRow("baud list") << KorvaneDlgIds::IDC_BAUD;
    }
    void failedSaveSaysWhereAndWhy() {
        QFETCH(int, control);
        CKorvaneDlg& d = OpenWindow({});
        // "Config.ini" turns into a name no settings file can be written over.
        QVERIFY(QFile::remove(QString::fromStdString(ConfigPath())));
        QVERIFY(QDir().mkdir(QString::fromStdString(ConfigPath())));
        if (control == KorvaneDlgIds::IDC_BAUD) {
            d.ChooseItem(control, 4);
        } else {
            d.ClickItem(control);
        }
        QCOMPARE(m_prompts->Last(), "保存失败: " + ConfigPath() + " 是一个目录，不是文件");
    }

    void enterInAnEditSavesNothing() {
        CKorvaneDlg& d = OpenWindow({});
        auto* edit = d.Item<QLineEdit>(KorvaneDlgIds::IDC_ADDR1);
        edit->setFocus();
        edit->setText("9");
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(edit, key);
        }
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), 0);
        QVERIFY(m_prompts->entries.empty());
        QCOMPARE(CIniFile(ConfigPath()).ReadInt("SENSOR", "ID1"), 1);
        QCOMPARE(d.m_nSensorAddr[0], 1u);
    }

    void screenshotWithValues() {
        const QByteArray out = qgetenv("KORVANE_SCREENSHOT");
        if (out.isEmpty()) {
            QSKIP("set KORVANE_SCREENSHOT to a PNG path to write the picture");
        }
        SimulatorProcess sim;
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        CKorvaneDlg& d = OpenWindow({});
        Click(KorvaneDlgIds::IDC_OPEN);
        for (int tick = 0; tick < 6; ++tick) {
            PollTick();
        }
        for (int i = 0; i < 6; ++i) {
            d.SensorPage(i)->FireTimer(CPannelDlg::kRefreshTimer);
        }
        for (int s = 0; s < 5; ++s) {
            d.Session().RecordTick();
        }
        QVERIFY(d.grab().save(QString::fromLocal8Bit(out)));
        d.Tabs()->TabBar()->setCurrentIndex(6);
        QVERIFY(d.grab().save(QString::fromLocal8Bit(out).replace(".png", "-log.png")));
    }

    // With [MQTT] enabled the window publishes what its recording writes, and the long-term page
    // shows the publisher's state where it shows the recording's.
    void recordedRowsArePublishedAndTheStateShown() {
        BrokerProcess broker;
        QVERIFY2(broker.Ready(), broker.Error().c_str());
        BrokerSubscriber historian(broker.Port(), "historian", "korvane/window/#");
        QVERIFY(historian.WaitConnected(std::chrono::seconds(20)));
        SimulatorProcess sim;
        QVERIFY2(sim.Ready(), sim.Error().c_str());
        sim.ExportAsPort(1);
        const std::string port = std::to_string(broker.Port());
        CKorvaneDlg& d = OpenWindow({.ids = {1, 2, 0, 0, 0, 0}, .spoil = [&](const std::string& dir) {
                                         std::ofstream(dir + "/Config.ini", std::ios::app)
                                             << "[MQTT]\r\nENABLE=1\r\nHOST=127.0.0.1\r\nPORT=" << port
                                             << "\r\nSTATION=window\r\n";
                                     }});
        StartRecording();
        const QString connected = QString::fromStdString("MQTT: 已连接 127.0.0.1:" + port);
        QTRY_COMPARE_WITH_TIMEOUT(d.RecordPage()->GetDlgItemText(DatabaseLogDlgIds::IDC_PUBLISH_STATE),
                                  connected, 20000);
        Click(KorvaneDlgIds::IDC_OPEN);
        for (int tick = 0; tick < 4; ++tick) {
            PollTick();
        }
        for (int row = 0; row < 3; ++row) {
            d.Session().RecordTick();
        }
        Settle();
        // Distinct messages of a topic: a row in flight at a cut may come twice.
        const auto rowsOf = [](const std::vector<ReceivedMessage>& received, const std::string& topic) {
            std::set<std::string> payloads;
            for (const ReceivedMessage& m : received) {
                if (m.topic == topic) {
                    payloads.insert(m.payload);
                }
            }
            return payloads.size();
        };
        QVERIFY(historian.WaitFor(
            [&](const std::vector<ReceivedMessage>& received) {
                return rowsOf(received, "korvane/window/sensor/1") == 3 &&
                       rowsOf(received, "korvane/window/sensor/2") == 3;
            },
            std::chrono::seconds(20)));
        QCOMPARE(rowsOf(historian.Messages(), "korvane/window/sensor/3"), 0);

        // The broker away: recording goes on, the page says why nothing is sent, and both clears
        // count what the broker has not acknowledged (the cursor in the file is where it was left).
        const auto backlog = [&] {
            RecordDatabase file;
            PublishBacklog b;
            return file.Connect(m_paths.AppFile("DataRecord.mdb")) && file.ReadPublishBacklog(b)
                       ? b
                       : PublishBacklog{-1, -1};
        };
        QTRY_VERIFY_WITH_TIMEOUT(backlog() == PublishBacklog{}, 20000);
        broker.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(
            d.RecordPage()->GetDlgItemText(DatabaseLogDlgIds::IDC_PUBLISH_STATE).startsWith("MQTT: 未连接: "),
            20000);
        for (int row = 0; row < 2; ++row) {
            d.Session().RecordTick();
        }
        // The adapter pulled meanwhile: the line's alarm row waits for the broker too.
        sim.Stop();
        QTRY_VERIFY_WITH_TIMEOUT((PollTick(), d.Session().State() == PortState::Reconnecting), 20000);
        Click(KorvaneDlgIds::IDC_CLOSE);
        Settle();
        m_prompts->Clear();
        m_prompts->answer = false;
        d.RecordPage()->ClickItem(DatabaseLogDlgIds::IDC_CLEAR);
        d.AlarmPage()->ClickItem(AlarmLogDlgIds::IDC_CLEAR);
        Settle();
        QCOMPARE(m_prompts->Texts(),
                 (std::vector<std::string>{
                     "请确认是否清空所有已经记录的数据\n其中 2 行尚未发布到 MQTT 服务器，清空后将不再发布!",
                     "请确认是否清空所有报警记录\n其中 1 条尚未发布到 MQTT 服务器，清空后将不再发布!"}));
        d.Tabs()->TabBar()->setCurrentIndex(7);
        const QByteArray out = qgetenv("KORVANE_SCREENSHOT");
        if (!out.isEmpty()) {
            QVERIFY(d.grab().save(QString::fromLocal8Bit(out).replace(".png", "-publishing-away.png")));
        }

        // Back: the rows recorded meanwhile follow, numbered on.
        QVERIFY(broker.Start());
        QVERIFY(historian.WaitFor(
            [&](const std::vector<ReceivedMessage>& received) {
                return rowsOf(received, "korvane/window/sensor/1") == 5 &&
                       rowsOf(received, "korvane/window/sensor/2") == 5;
            },
            std::chrono::seconds(30)));
        QTRY_COMPARE_WITH_TIMEOUT(d.RecordPage()->GetDlgItemText(DatabaseLogDlgIds::IDC_PUBLISH_STATE),
                                  connected, 20000);
        if (!out.isEmpty()) {
            QVERIFY(d.grab().save(QString::fromLocal8Bit(out).replace(".png", "-publishing.png")));
        }
    }

    // The sensor pages' logo lies beside the program, in about the shape of its control
    // (it is drawn stretched to it).
    void logoIsDeliveredBesideTheProgram() {
        const QImage logo(QCoreApplication::applicationDirPath() + "/../bin/vela_logo.png");
        QVERIFY(!logo.isNull());
        CKorvaneDlg& d = OpenWindow({});
        const QSize control = d.SensorPage(0)->GetDlgItem(PannelDlgIds::IDC_LOGO)->size();
        const double shape =
            (double(logo.width()) / logo.height()) / (double(control.width()) / control.height());
        QVERIFY2(shape > 0.85 && shape < 1.15, qPrintable(QString::number(shape)));
    }

    void secondStartIsRefused() {
        const QString program = Program();
        QVERIFY(QFile::exists(program));
        QTemporaryDir runtime;
        const QProcessEnvironment env = ProgramEnvironment(runtime.path());

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(program);
        QVERIFY(first.waitForStarted());
        // Wait for its lock without taking it (which could refuse the first start itself).
        QTRY_VERIFY_WITH_TIMEOUT(HoldsFlock(first.processId()), 20000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(said.contains("程序已经在运行中,请勿重复打开!"), qPrintable(said));
        QVERIFY2(!said.contains("数据库"), qPrintable(said)); // nothing else of start-up ran
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(20000));
    }

    // One writer per record folder: the window and korvaned refuse each other, whichever starts
    // second, naming the holder; the one refused writes nothing.
    void windowAndServiceNeverRecordIntoOneFolder() {
        QTemporaryDir dir;
        const QString bin = QCoreApplication::applicationDirPath() + "/../bin";
        // A copy of the program in a folder of its own keeps its record file beside it.
        const QString window = dir.path() + "/korvane";
        QVERIFY(QFile::copy(Program(), window));
        QVERIFY(QFile::copy(bin + "/DataRecord.mdb", dir.path() + "/DataRecord.mdb"));
        const QStringList serviceArgs{"--config", dir.path() + "/Config.ini", "--data", dir.path()};
        const auto holds = [&](const QProcess& p, const QString& name) {
            QFile lock(dir.path() + "/korvaned.lock");
            return lock.open(QIODevice::ReadOnly) &&
                   lock.readAll() == QString("%1 %2\n").arg(p.processId()).arg(name).toUtf8();
        };
        const QString held = "数据目录 " + dir.path() + " 已由 %1 (进程 %2) 使用";
        for (const bool serviceFirst : {true, false}) {
            QProcess first;
            first.setProcessEnvironment(ProgramEnvironment(dir.path()));
            serviceFirst ? first.start(bin + "/korvaned", serviceArgs) : first.start(window);
            QVERIFY(first.waitForStarted());
            const QString name = serviceFirst ? "korvaned" : "korvane";
            QTRY_VERIFY_WITH_TIMEOUT(holds(first, name), 20000);

            QProcess second;
            second.setProcessEnvironment(ProgramEnvironment(dir.path()));
            serviceFirst ? second.start(window) : second.start(bin + "/korvaned", serviceArgs);
            QVERIFY(second.waitForFinished(20000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 1);
            const QString said = QString::fromUtf8(second.readAllStandardError());
            QVERIFY2(said.contains(held.arg(name).arg(first.processId())), qPrintable(said));
            QVERIFY(holds(first, name));

            first.terminate();
            QVERIFY(first.waitForFinished(20000));
        }
    }

    // Running unguarded is no way out of a lock that cannot be taken: the start is refused.
    void lockThatCannotBeTakenRefusesTheStart() {
        QTemporaryDir runtime;
        const QString lock = runtime.path() + "/QuorvelExt.lock";
        QVERIFY(QDir().mkdir(lock)); // a directory where the lock file belongs
        QProcess start;
        start.setProcessEnvironment(ProgramEnvironment(runtime.path()));
        start.start(Program());
        QVERIFY(start.waitForFinished(20000));
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.exitCode(), 1);
        const QString said = QString::fromUtf8(start.readAllStandardError());
        QVERIFY2(said.contains("程序未启动") && said.contains(lock + ": "), qPrintable(said));
        QVERIFY2(!said.contains("数据库"), qPrintable(said));
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
