// The bus scan dialog and the sensor parameter dialogs against korvane-sensorsim on a pseudo-terminal.
// Timer ticks are driven directly; prompts go to a recorder; exports never reach a viewer.
#include "AcquisitionState.h"
#include "AppPaths.h"
#include "BusTestHelpers.h"
#include "DesktopExport.h"
#include "DeviceTree.h"
#include "DialogTestHelpers.h"
#include "FindSensorDlg.h"
#include "FindSensorDlgIds.h"
#include "GbkText.h"
#include "LinkPortTransport.h"
#include "Prompt.h"
#include "SetBRParDlg.h"
#include "SetBRParDlgIds.h"
#include "SetSensorDlg.h"
#include "SetSensorDlgIds.h"
#include "SimulatorProcess.h"
#include "linkport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

constexpr int kPort = 5;

QStringList Lines(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        out << list->item(i)->text();
    }
    return out;
}

QString ScanText(int baud, int parity, int address) {
    return QString::fromStdString(ScanLine(baud, parity, address));
}

// The scan's probe of `address` sent from here: -1 when the port is closed.
int ProbeAddress(uint8_t address) {
    const ModbusRequest r = BuildReadRequest(address, kScanProbeRegister, 1);
    const int n = TxComm(r.data(), static_cast<int>(r.size()), 300);
    uint8_t scratch[8];
    RxComm(scratch, sizeof scratch);
    return n;
}

// What the parameter dialog shows of the registers it reads: baud, frequency, BPFO, BPFI, FTF,
// BSF, LF.
QStringList ReadFields(const CSetSensorDlg& dlg) {
    QStringList out{dlg.Item<QComboBox>(SetSensorDlgIds::IDC_BAUD)->currentText()};
    for (int id : {SetSensorDlgIds::IDC_BASE_FREQ, SetSensorDlgIds::IDC_BPFO, SetSensorDlgIds::IDC_BPFI,
                   SetSensorDlgIds::IDC_FTF, SetSensorDlgIds::IDC_BSF, SetSensorDlgIds::IDC_LF}) {
        out << dlg.GetDlgItemText(id);
    }
    return out;
}

uint16_t ReadBack(uint8_t address, uint16_t reg) {
    LinkPortTransport bus;
    uint16_t value = 0;
    return ReadRegister(bus, address, reg, 300, value) ? value : 0xFFFF;
}

} // namespace

class SensorsUiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SimulatorProcess> m_sim;
    QTemporaryDir m_desktop;
    std::vector<std::string> m_opened;
    AcquisitionState m_acq;
    AppPaths m_paths;     // the desktop is also the program directory: "Config.ini" for the port numbers
    DeviceTree m_devices; // no serial devices but those the tests name

    void StartSimulator(const std::vector<std::string>& args) {
        m_sim = std::make_unique<SimulatorProcess>(args);
        QVERIFY2(m_sim->Ready(), m_sim->Error().c_str());
        m_sim->ExportAsPort(kPort);
    }
    // The main window's side of the parameter dialog: its port open at the sensors' rate.
    void OpenMainPort() {
        QVERIFY(OpenComm(kPort, nullptr) != 0);
        SetComm(9600, 8, 0, 2);
    }

  private slots:
    void initTestCase() {
        qputenv("KORVANE_DEV_ROOT", QByteArray::fromStdString(m_devices.Root()));
        m_paths.AppDir = m_desktop.path().toStdString();
    }
    void init() {
        m_paths.DesktopDir = m_desktop.path().toStdString();
        m_opened.clear();
        SetDesktopOpener([this](const std::string& path) { m_opened.push_back(path); });
        m_acq.BusTimeout = 300; // the longest wait: a loaded machine still answers within it
    }
    void cleanup() {
        CloseComm();
        m_sim.reset();
        SetDesktopOpener(nullptr);
    }

    void scanWithoutPortOrWithABadPortStaysIdle() {
        PromptRecorder prompts;
        BusLink link;
        CFindSensorDlg dlg(link, m_paths);
        dlg.ShowModeless();
        QVERIFY(dlg.IsItemEnabled(FindSensorDlgIds::IDC_START));
        QVERIFY(!dlg.IsItemEnabled(FindSensorDlgIds::IDC_STOP));

        dlg.ChooseItem(FindSensorDlgIds::IDC_PORT, 0); // "无"
        dlg.ClickItem(FindSensorDlgIds::IDC_START);
        QVERIFY(prompts.entries.empty());
        QVERIFY(link.Idle()); // nothing went to the bus

        qputenv("LINKPORT_COM20", "/nonexistent/tty");
        dlg.ChooseItem(FindSensorDlgIds::IDC_PORT, 20);
        dlg.ClickItem(FindSensorDlgIds::IDC_START);
        WaitBusIdle(link);
        qunsetenv("LINKPORT_COM20");
        QCOMPARE(prompts.Texts(), std::vector<std::string>{"串口打开失败，请检查端口是否正确!\n"
                                                           "/nonexistent/tty: No such file or directory"});
        QVERIFY(!dlg.m_bPortOpened);
        QVERIFY(dlg.IsItemEnabled(FindSensorDlgIds::IDC_START));
        QVERIFY(!dlg.Scan().Running());
    }

    void scanTicksFillTheListsAndTheProgressBar() {
        StartSimulator({"--sensor", "2:9600", "--sensor", "4:9600", "--sensor", "3:19200"});
        PromptRecorder prompts;
        BusLink link;
        link.Worker().Hold(); // the test lets each bus step through
        CFindSensorDlg dlg(link, m_paths);
        dlg.ShowModeless();
        Screenshot(&dlg, "find-sensor-idle");
        dlg.ChooseItem(FindSensorDlgIds::IDC_PORT, kPort);
        dlg.ChooseItem(FindSensorDlgIds::IDC_BAUD, 3);   // 9600
        dlg.ChooseItem(FindSensorDlgIds::IDC_PARITY, 2); // even
        dlg.ClickItem(FindSensorDlgIds::IDC_START);
        QVERIFY(!dlg.IsItemEnabled(FindSensorDlgIds::IDC_START)); // no second start while the port opens
        StepBus(link);                                            // the port opens
        QVERIFY(dlg.m_bPortOpened);
        QVERIFY(dlg.Scan().Running());
        QVERIFY(!dlg.IsItemEnabled(FindSensorDlgIds::IDC_START));
        QVERIFY(dlg.IsItemEnabled(FindSensorDlgIds::IDC_STOP));
        for (int id :
             {FindSensorDlgIds::IDC_PORT, FindSensorDlgIds::IDC_BAUD, FindSensorDlgIds::IDC_PARITY}) {
            QVERIFY(!dlg.IsItemEnabled(id));
        }

        auto* progress = dlg.Item<QListWidget>(FindSensorDlgIds::IDC_PROGRESS_LIST);
        auto* results = dlg.Item<QListWidget>(FindSensorDlgIds::IDC_RESULT_LIST);
        StepBus(link, 15); // line setting and addresses 1..14
        QCOMPARE(progress->count(), 14);
        QCOMPARE(progress->item(13)->text(), ScanText(9600, 2, 14));
        QCOMPARE(Lines(results), QStringList({ScanText(9600, 2, 2), ScanText(9600, 2, 4)}));
        QCOMPARE(dlg.ProgressBar()->value(), 15);
        QCOMPARE(dlg.ProgressBar()->maximum(), 248);
        // The time left follows the pace of the probes so far.
        const QString text = dlg.ProgressBar()->text();
        QVERIFY2(text.startsWith("波特率 9600 (1/1)  地址 14/247  已完成 6%  剩余约 "), qPrintable(text));
        QVERIFY2(QRegularExpression("剩余约 \\d+分\\d\\d秒$").match(text).hasMatch(), qPrintable(text));
        QCOMPARE(text, QString::fromStdString(FormatScanProgress(dlg.Scan().Progress())));
        Screenshot(&dlg, "find-sensor-scanning");

        StepBus(link); // the 15th line starts the list again
        QCOMPARE(Lines(progress), QStringList({ScanText(9600, 2, 15)}));

        // Stop while the next probe is queued: its answer, when it comes, is abandoned.
        dlg.ClickItem(FindSensorDlgIds::IDC_STOP);
        QVERIFY(!dlg.Scan().Running());
        QVERIFY(dlg.IsItemEnabled(FindSensorDlgIds::IDC_START));
        QVERIFY(!dlg.IsItemEnabled(FindSensorDlgIds::IDC_STOP));
        QVERIFY(dlg.IsItemEnabled(FindSensorDlgIds::IDC_PORT));
        StepBus(link, 2); // the probe of address 16, then the close
        QCOMPARE(Lines(progress), QStringList({ScanText(9600, 2, 15)}));
        QCOMPARE(dlg.ProgressBar()->value(), 16);
        QCOMPARE(results->count(), 2);
        QVERIFY2(ProbeAddress(2) == -1, "the port is closed");

        // Export: the result lines in GBK with CR LF, then shown on the desktop.
        dlg.ClickItem(FindSensorDlgIds::IDC_EXPORT);
        QCOMPARE(m_opened.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(m_opened[0]).startsWith(m_desktop.path() + "/查找记录"));
        QFile file(QString::fromStdString(m_opened[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::string expected =
            Utf8ToGbk(ScanLine(9600, 2, 2)) + "\r\n" + Utf8ToGbk(ScanLine(9600, 2, 4)) + "\r\n";
        QCOMPARE(file.readAll().toStdString(), expected);

        // A desktop that cannot take the file: a prompt naming it, and nothing is opened.
        m_paths.DesktopDir = m_desktop.path().toStdString() + "/missing";
        dlg.ClickItem(FindSensorDlgIds::IDC_EXPORT);
        QCOMPARE(m_opened.size(), std::size_t{1});
        QVERIFY(prompts.Last().find("查找记录") != std::string::npos);

        // Closing during a scan stops it and closes the port behind the probe under way.
        dlg.ClickItem(FindSensorDlgIds::IDC_START);
        StepBus(link, 2); // open, line setting
        QVERIFY(dlg.Scan().Running());
        link.Worker().Step(); // a probe on the line...
        dlg.close();          // ...when the close box is pressed
        QVERIFY(!dlg.Scan().Running());
        StepBus(link);
        QVERIFY2(ProbeAddress(2) == -1, "the port is closed");

        // A dialog that goes away with a probe on the line gets no result and leaves no port open.
        {
            CFindSensorDlg gone(link, m_paths);
            gone.ShowModeless();
            gone.ChooseItem(FindSensorDlgIds::IDC_PORT, kPort);
            gone.ChooseItem(FindSensorDlgIds::IDC_BAUD, 3);
            gone.ClickItem(FindSensorDlgIds::IDC_START);
            StepBus(link, 2);
            link.Worker().Step();
        }
        StepBus(link);
        QVERIFY2(ProbeAddress(2) == -1, "the port is closed");
    }

    // The adapter is pulled out during a scan: the scan ends and says so, rather than running
    // through every address without an answer.
    void scanEndsWhenTheLineIsLost() {
        StartSimulator({"--sensor", "2", "--unplug-after", "0.3"});
        PromptRecorder prompts;
        BusLink link;
        CFindSensorDlg dlg(link, m_paths);
        dlg.ShowModeless();
        dlg.ChooseItem(FindSensorDlgIds::IDC_PORT, kPort);
        dlg.ChooseItem(FindSensorDlgIds::IDC_BAUD, 3); // 9600
        dlg.ClickItem(FindSensorDlgIds::IDC_START);
        QTRY_VERIFY_WITH_TIMEOUT(!prompts.entries.empty(), kBusBoundMs);
        QCOMPARE(prompts.Texts(),
                 std::vector<std::string>{"串口连接已断开: " + m_sim->Link() + " Input/output error"});
        QVERIFY(!dlg.Scan().Running());
        QVERIFY(dlg.IsItemEnabled(FindSensorDlgIds::IDC_START));
        WaitBusIdle(link);
        QVERIFY2(ProbeAddress(2) == -1, "the port is closed");
    }

    void parameterDialogReadsAndWritesTheSensor() {
        StartSimulator({});
        OpenMainPort();
        PromptRecorder prompts;
        BusLink link;
        CSetSensorDlg dlg(link, m_acq);
        dlg.m_nSensorNo = 2;
        dlg.m_nAddr = 2;
        dlg.ShowModeless();
        WaitBusIdle(link);
        Screenshot(&dlg, "set-sensor");
        QCOMPARE(dlg.windowTitle(), QString("设置第2个传感器参数,当前传感器地址为2."));
        QCOMPARE(dlg.Item<QComboBox>(SetSensorDlgIds::IDC_BAUD)->currentText(), QString("9600"));
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_NEW_ADDR), QString("2"));
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BASE_FREQ), QString("25"));
        const BearingCoeffs c = BearingCoefficients(9, 7.94, 39.04, 0);
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BPFO),
                 QString::fromStdString(FormatCoefficient(c.BPFO)));
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_FTF),
                 QString::fromStdString(FormatCoefficient(c.FTF)));
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_LF), QString("0"));

        dlg.SetDlgItemText(SetSensorDlgIds::IDC_BASE_FREQ, "12.345");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_FREQ);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("修改基础转频值成功^_^"));
        QCOMPARE(ReadBack(2, 168), uint16_t{1234});

        // Out of range: refused with its prompt, nothing sent.
        dlg.SetDlgItemText(SetSensorDlgIds::IDC_BASE_FREQ, "100.01");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_FREQ);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("基础转频只能在【0.1 - 100.0 Hz】内，请修改重试!"));
        dlg.SetDlgItemText(SetSensorDlgIds::IDC_NEW_ADDR, "241");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_ADDR);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("地址只能在【1-240】内，请修改重试!"));
        QCOMPARE(ReadBack(2, 168), uint16_t{1234});
        QCOMPARE(ReadBack(2, 162), uint16_t{2});

        // "尺寸": the geometry of a 15 degree bearing, then its equivalent written to 188..192.
        OnModal([](QWidget* w) {
            auto* geo = qobject_cast<CSetBRParDlg*>(w);
            QVERIFY(geo);
            Screenshot(geo, "bearing-geometry");
            geo->SetDlgItemText(SetBRParDlgIds::IDC_PITCH_DIA, "52");
            geo->SetDlgItemText(SetBRParDlgIds::IDC_ROLL_DIA, "10");
            geo->SetDlgItemText(SetBRParDlgIds::IDC_ROLLERS, "12");
            geo->SetDlgItemText(SetBRParDlgIds::IDC_ANGLE, "15");
            geo->ClickItem(SetBRParDlgIds::IDC_SET);
        });
        dlg.ClickItem(SetSensorDlgIds::IDC_GEOMETRY);
        const BearingCoeffs entered = BearingCoefficients(12, 10.0f, 52.0f, DegreesToRadians(15.0f));
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BSF),
                 QString::fromStdString(FormatCoefficient(entered.BSF)));
        dlg.SetDlgItemText(SetSensorDlgIds::IDC_LF, "7");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_ROTATING);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("部件特征参数写入成功^_^"));
        const uint16_t expected[] = {12, 1857, 10000, 0, 7};
        for (uint16_t reg = 188; reg <= 192; ++reg) {
            QCOMPARE(ReadBack(2, reg), expected[reg - 188]);
        }

        // Reopened, the sensor gives the equivalent bearing back: BSF about 2.600.
        CSetSensorDlg again(link, m_acq);
        again.m_nSensorNo = 2;
        again.m_nAddr = 2;
        again.ShowModeless();
        WaitBusIdle(link);
        QVERIFY(std::fabs(again.GetDlgItemText(SetSensorDlgIds::IDC_BSF).toDouble() - 2.600) < 0.001);
        QVERIFY(std::fabs(again.GetDlgItemText(SetSensorDlgIds::IDC_BPFO).toDouble() - entered.BPFO) < 0.001);

        // "否" sends nothing and shows nothing more: the sensor was not restarted.
        prompts.Clear();
        prompts.answer = false;
        dlg.ClickItem(SetSensorDlgIds::IDC_RESTART);
        QVERIFY(link.Idle()); // the question comes first; nothing was queued
        QCOMPARE(prompts.Texts(), std::vector<std::string>{"是否重启传感器!"});
        QCOMPARE(ReadBack(2, 168), uint16_t{1234});
        prompts.answer = true;
        dlg.ClickItem(SetSensorDlgIds::IDC_SAVE);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("保存命令发送成功^_^"));

        // The baud rate and the station address move the sensor; the dialog keeps its address.
        dlg.Item<QComboBox>(SetSensorDlgIds::IDC_BAUD)->setCurrentIndex(3); // 19200
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_BAUD);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("修改波特率成功^_^"));
        SetComm(19200, 8, 0, 2);
        QCOMPARE(ReadBack(2, 163), uint16_t{4});
        dlg.SetDlgItemText(SetSensorDlgIds::IDC_NEW_ADDR, "240");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_ADDR);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("修改传感器地址成功^_^"));
        QCOMPARE(ReadBack(240, 162), uint16_t{240});
        dlg.SetDlgItemText(SetSensorDlgIds::IDC_BASE_FREQ, "30");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_FREQ);
        WaitBusIdle(link);
        QCOMPARE(prompts.Last(), std::string("修改基础转频值失败!_!"));
    }

    void silentSensorShowsEmptyFieldsAndWritesOnlyWhatWasEntered() {
        StartSimulator({"--fault", "2:silent"});
        OpenMainPort();
        PromptRecorder prompts;
        BusLink link;
        link.Worker().Hold();
        CSetSensorDlg dlg(link, m_acq);
        dlg.m_nSensorNo = 2;
        dlg.m_nAddr = 2;
        dlg.ShowModeless();
        auto* baud = dlg.Item<QComboBox>(SetSensorDlgIds::IDC_BAUD);
        const QStringList nothingRead(7, QString());
        // Up at once, nothing shown as read yet; its buttons wait for the reads.
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.IsItemEnabled(SetSensorDlgIds::IDC_SET_ROTATING));
        QVERIFY(!dlg.IsItemEnabled(SetSensorDlgIds::IDC_GEOMETRY));
        QCOMPARE(ReadFields(dlg), nothingRead);
        StepBus(link);
        QVERIFY(dlg.IsItemEnabled(SetSensorDlgIds::IDC_SET_ROTATING));
        Screenshot(&dlg, "set-sensor-silent");
        QCOMPARE(ReadFields(dlg), nothingRead);
        QCOMPARE(baud->currentIndex(), -1);
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_NEW_ADDR), QString("2"));
        QCOMPARE(prompts.Texts(), std::vector<std::string>{kReadFailedPrompt});

        // Fields neither read nor entered are refused, each with its own text.
        const std::pair<int, const char*> refusals[] = {
            {SetSensorDlgIds::IDC_SET_BAUD, "请先选择波特率"},
            {SetSensorDlgIds::IDC_SET_FREQ, "基础转频只能在【0.1 - 100.0 Hz】内，请修改重试!"},
            {SetSensorDlgIds::IDC_SET_ROTATING,
             "部件特征参数无效(系数须为有效数字且FTF大于0)，未写入，请修改重试!"},
        };
        for (const auto& [button, refusal] : refusals) {
            dlg.ClickItem(button);
            StepBus(link);
            QCOMPARE(prompts.Last(), std::string(refusal));
        }

        // The geometry example fills the coefficients and leaves the other fields empty.
        OnModal([](QWidget* w) {
            auto* geo = qobject_cast<CSetBRParDlg*>(w);
            QVERIFY(geo);
            geo->SetDlgItemText(SetBRParDlgIds::IDC_PITCH_DIA, "39.04");
            geo->SetDlgItemText(SetBRParDlgIds::IDC_ROLL_DIA, "7.94");
            geo->SetDlgItemText(SetBRParDlgIds::IDC_ROLLERS, "9");
            geo->SetDlgItemText(SetBRParDlgIds::IDC_ANGLE, "0");
            geo->ClickItem(SetBRParDlgIds::IDC_SET);
        });
        dlg.ClickItem(SetSensorDlgIds::IDC_GEOMETRY);
        QVERIFY(std::fabs(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BPFO).toDouble() - 3.585) < 0.001);
        QVERIFY(std::fabs(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BPFI).toDouble() - 5.415) < 0.001);
        QVERIFY(std::fabs(dlg.GetDlgItemText(SetSensorDlgIds::IDC_FTF).toDouble() - 0.398) < 0.001);
        QVERIFY(std::fabs(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BSF).toDouble() - 2.357) < 0.001);
        QCOMPARE(baud->currentIndex(), -1);
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BASE_FREQ), QString());
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_LF), QString());
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_ROTATING);
        StepBus(link);
        QCOMPARE(prompts.Last(), std::string(refusals[2].second)); // LF still empty

        // What the user enters goes out (to the silent sensor).
        dlg.SetDlgItemText(SetSensorDlgIds::IDC_LF, "0");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_ROTATING);
        StepBus(link);
        QCOMPARE(prompts.Last(), std::string("部件特征参数写入失败!_!"));
        baud->setCurrentIndex(3);
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_BAUD);
        StepBus(link);
        QCOMPARE(prompts.Last(), std::string("修改波特率失败!_!"));
        dlg.SetDlgItemText(SetSensorDlgIds::IDC_BASE_FREQ, "25");
        dlg.ClickItem(SetSensorDlgIds::IDC_SET_FREQ);
        StepBus(link);
        QCOMPARE(prompts.Last(), std::string("修改基础转频值失败!_!"));
        const std::vector<std::string> said = prompts.Texts();
        QCOMPARE(std::count(said.begin(), said.end(), std::string(kReadFailedPrompt)), std::ptrdiff_t{1});
    }

    void geometryDialogClosedChangesNothing() {
        PromptRecorder prompts;
        BusLink link;
        CSetSensorDlg dlg(link, m_acq); // port closed: no read answers
        dlg.ShowModeless();
        WaitBusIdle(link);
        OnModal([](QWidget* w) {
            auto* geo = qobject_cast<CSetBRParDlg*>(w);
            QVERIFY(geo);
            geo->SetDlgItemText(SetBRParDlgIds::IDC_PITCH_DIA, "52");
            static_cast<QDialog*>(geo)->reject(); // the close box
        });
        dlg.ClickItem(SetSensorDlgIds::IDC_GEOMETRY);
        QCOMPARE(dlg.GetDlgItemText(SetSensorDlgIds::IDC_BPFO), QString());
        QCOMPARE(prompts.Texts(), std::vector<std::string>{kReadFailedPrompt});
    }
};

QTEST_MAIN(SensorsUiTest)
#include "SensorsUiTest.moc"
