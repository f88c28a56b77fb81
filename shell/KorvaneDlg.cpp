#include "KorvaneDlg.h"
#include "ZoneColours.h"

#include "AlarmLogDlg.h"
#include "AlarmNotifier.h"
#include "BusTiming.h"
#include "Config.h"
#include "DatabaseLogDlg.h"
#include "DxAlarmStatic.h"
#include "FindSensorDlg.h"
#include "KorvaneDlgIds.h"
#include "LogMsgDlg.h"
#include "MqttSettings.h"
#include "PannelDlg.h"
#include "PortCombo.h"
#include "PortMap.h"
#include "Prompt.h"
#include "Publisher.h"
#include "ResourceIds.h"
#include "Resources.h"
#include "SetSensorDlg.h"
#include "SettingsCheck.h"
#include "XTabCtrl.h"

#include <QApplication>
#include <QTabBar>
#include <QTimer>

namespace {

using namespace KorvaneDlgIds;

constexpr std::array<int, 6> kAddrEdits = {IDC_ADDR1, IDC_ADDR2, IDC_ADDR3, IDC_ADDR4, IDC_ADDR5, IDC_ADDR6};
constexpr std::array<int, 6> kSensorButtons = {IDC_SENSOR1, IDC_SENSOR2, IDC_SENSOR3,
                                               IDC_SENSOR4, IDC_SENSOR5, IDC_SENSOR6};

constexpr const char* kAddressRangeText = "传感器地址只能在【0-247】内，请修改重试!";
constexpr const char* kProgram = "korvane";
// "测试连接" waits this long for the broker's answer, on the page's own thread.
constexpr int kConnectionTestMs = 5000;

constexpr int kAlarmTab = 8;

QString AlarmTabText(int64_t unacknowledged) {
    return unacknowledged > 0 ? QStringLiteral("  报警记录(%1)  ").arg(unacknowledged)
                              : QStringLiteral("  报警记录  ");
}

} // namespace

CKorvaneDlg::CKorvaneDlg(const AppPaths& paths, QWidget* parent) : CDialog(IDD, parent), m_paths(paths) {
    // What the recorder says reaches the pages on this thread, in the order it was said.
    connect(&m_session, &AcquisitionSession::recorderNotice, this, [this](const RecorderNotice& notice) {
        if (m_pRecordPage) {
            m_pRecordPage->TakeNotice(notice);
        }
        if (m_pAlarmPage) {
            m_pAlarmPage->TakeNotice(notice);
        }
    });
    m_pPortList = CPortCombo::AdoptIn(*this, IDC_PORT, m_paths.AppFile(ini::kConfigFile));
    m_pPortLed = Adopt<CDxAlarmStatic>(IDC_PORT_LED);
    m_pAddrLed = Adopt<CDxAlarmStatic>(IDC_ADDR_LED);
    for (std::size_t i = 0; i < kSensorButtons.size(); ++i) {
        m_btnSensor[i].Attach(Item<QPushButton>(kSensorButtons[i]));
        MapClick(kSensorButtons[i], [this, i] { OnSensorSettings(static_cast<int>(i) + 1); });
    }
    m_btnOpen.Attach(Item<QPushButton>(IDC_OPEN));
    m_btnClose.Attach(Item<QPushButton>(IDC_CLOSE));
    m_btnSaveAddr.Attach(Item<QPushButton>(IDC_SAVE_ADDR));
    m_btnTiming.Attach(Item<QPushButton>(IDC_TIMING));
    m_btnFind.Attach(Item<QPushButton>(IDC_FIND));

    for (int list : {IDC_PORT, IDC_BAUD, IDC_PARITY}) {
        MapSelChange(list, [this, list] { OnListChoice(list); });
    }
    MapClick(IDC_OPEN, [this] { OnOpenPort(); });
    MapClick(IDC_CLOSE, [this] { m_session.Close(); });
    MapClick(IDC_SAVE_ADDR, [this] { OnSaveAddresses(); });
    MapClick(IDC_TIMING, [this] { OnApplyTiming(); });
    MapClick(IDC_FIND, [this] { OnFindSensors(); });

    const auto toLogPage = [this](const std::string& line) {
        if (m_pLogPage) {
            m_pLogPage->AddLogLine(line);
        }
    };
    connect(&m_session, &AcquisitionSession::frameLogged, this, toLogPage);
    connect(&m_session, &AcquisitionSession::portEventLogged, this, toLogPage);
    connect(&m_session, &AcquisitionSession::portStateChanged, this,
            [this](PortState state) { ShowPortState(state); });
    connect(&m_session, &AcquisitionSession::portOpenFailed, this,
            [](const std::string& text) { ShowPrompt(text); });
    connect(&m_session, &AcquisitionSession::readingsChanged, this, [this] { ShowSensorStates(); });
    connect(&m_session, &AcquisitionSession::publisherStatusChanged, this,
            [this](const PublisherStatus& status) {
                if (m_pRecordPage) {
                    m_pRecordPage->ShowPublisherState(PublisherStatusText(status),
                                                      status.state != PublisherStatus::State::Off);
                }
                if (m_pAlarmPage) {
                    m_pAlarmPage->SetPublishing(status.state != PublisherStatus::State::Off);
                }
            });
    connect(&m_session, &AcquisitionSession::alarmsJudged, this,
            [this](const std::vector<AlarmRecord>& rows) {
                ShowZones();
                if (m_pNotifier) {
                    m_pNotifier->Take(rows);
                }
            });
}

// The session stops its bus worker with itself; no result reaches the window after this.
CKorvaneDlg::~CKorvaneDlg() = default;

CXTabCtrl* CKorvaneDlg::Tabs() const {
    return Item<CXTabCtrl>(IDC_TABS);
}

void CKorvaneDlg::DoDataExchange(CDataExchange& dx) {
    dx.CBIndex(IDC_BAUD, m_nBaudIndex);
    dx.CBIndex(IDC_PORT, m_nPortIndex);
    dx.CBIndex(IDC_PARITY, m_nParityIndex);
    dx.Text(IDC_INTERVAL, m_nInterval);
    dx.Text(IDC_OVERTIME, m_nOvertime);
    for (std::size_t i = 0; i < kAddrEdits.size(); ++i) {
        dx.Text(kAddrEdits[i], m_nSensorAddr[i]);
    }
    dx.Text(IDC_DAQ, m_fDaqInterval);
    if (dx.SaveAndValidate()) {
        m_session.SetAddresses(m_nSensorAddr); // polling uses the fields' addresses from now on
        ShowAddressState();
    }
}

// Each sensor tab's image is grey while its sensor is not online.
void CKorvaneDlg::ShowSensorStates() {
    if (!m_pSensorPages[0]) {
        return; // before the tabs are made
    }
    for (int i = 0; i < kSensorCount; ++i) {
        Tabs()->SetItemImageGrey(i, !Acquisition().SensorStates.Online(i));
    }
}

// The session's judgement on each sensor page; a tab in zone C or D takes its colour.
void CKorvaneDlg::ShowZones() {
    if (!m_pSensorPages[0]) {
        return;
    }
    for (int i = 0; i < kSensorCount; ++i) {
        m_pSensorPages[static_cast<std::size_t>(i)]->ShowJudgement(m_session.Zone(i),
                                                                   m_session.TemperatureLevel(i));
        const VibrationZone zone = m_session.Zone(i).zone;
        const bool alarm = zone == VibrationZone::C || zone == VibrationZone::D;
        const ChartRgb c = ZoneColour(zone);
        Tabs()->SetItemImageTint(i, alarm ? QColor(c.r, c.g, c.b) : QColor());
    }
}

bool CKorvaneDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    setWindowIcon(LoadIconResource(IDI_MAINFRAME));

    // What the settings files could not give: said in one prompt once the window is up.
    SettingsNotices notices;
    m_iniInfo.SetPath(m_paths.AppFile(ini::kInfoFile));
    setWindowTitle(QString::fromStdString(LoadTitle(m_iniInfo, notices)));
    // Alarms that call for a look go to the desktop under the window's title, and its taskbar
    // entry asks for attention.
    m_pNotifier = new AlarmNotifier(windowTitle(), {}, this);
    connect(m_pNotifier, &AlarmNotifier::attentionWanted, this, [this] { QApplication::alert(this); });

    m_iniConfig.SetPath(m_paths.AppFile(ini::kConfigFile));
    const ConfigValues cfg = LoadConfig(m_iniConfig);
    AddNotices(notices, cfg.notices);
    m_nPortIndex = cfg.port;
    m_nBaudIndex = cfg.baud;
    m_nParityIndex = cfg.parity;
    m_bRs485 = cfg.rs485;
    m_nInterval = cfg.pollInterval;
    m_nOvertime = cfg.busTimeout;
    m_fDaqInterval = cfg.daqInterval;
    for (std::size_t i = 0; i < m_nSensorAddr.size(); ++i) {
        m_nSensorAddr[i] = static_cast<unsigned>(cfg.ids[i]);
    }
    m_session.SetTiming(cfg.busTimeout, cfg.pollInterval, cfg.daqInterval);
    m_session.Records().SetRetentionDays(cfg.keepDays, cfg.keepSummaryDays);
    m_pPortList->Refresh();
    AddNotices(notices, m_pPortList->TakeNotices());
    UpdateData(false);

    m_session.SetAddresses(m_nSensorAddr);
    ShowAddressState();
    if (!m_session.AddressesInRange()) {
        // Said once the window is up, or the user would only see polling never start.
        QTimer::singleShot(0, this, [] { ShowPrompt(kAddressRangeText); });
    }
    // A reply wait too short for the line loses every long reply without another word.
    if (const std::string hint = BusTimeoutHint(Acquisition().BusTimeout, m_nBaudIndex, m_nParityIndex);
        !hint.empty()) {
        AddNotices(notices, {hint});
    }

    EnableItem(IDC_OPEN, true);
    EnableItem(IDC_CLOSE, false);
    EnableItem(IDC_FIND, true);

    for (std::size_t i = 0; i < m_btnSensor.size(); ++i) {
        m_btnSensor[i].SetIconAndTooltip(IDI_SET, QStringLiteral("设置第%1个传感器的参数!").arg(i + 1));
        EnableItem(kSensorButtons[i], false);
    }
    m_btnOpen.SetIconAndTooltip(IDI_OPEN, QStringLiteral("打开串口!"));
    m_btnClose.SetIconAndTooltip(IDI_CLOSE, QStringLiteral("关闭串口!"));
    m_btnSaveAddr.SetIconAndTooltip(IDI_SAVE_ADDR, QStringLiteral("设置传感器地址!"));
    m_btnTiming.SetIconAndTooltip(IDI_TIMING, QStringLiteral("设置通信与采集参数!"));
    m_btnFind.SetIconAndTooltip(IDI_FIND, QStringLiteral("查找传感器!"));

    BuildTabs();
    for (const CPannelDlg* page : m_pSensorPages) {
        AddNotices(notices, page->LoadNotices());
    }
    ShowSensorStates();
    ShowZones();
    SetFastRefresh();
    // Publishing starts from the file the recorder has open, whatever the recording page does:
    // what is published is what was recorded.
    LoadedMqttSettings mqtt = LoadMqttSettings(m_iniConfig);
    AddNotices(notices, mqtt.refused);
    m_session.SetPublishing(mqtt.settings, kProgram, KORVANE_VERSION);
    if (!notices.empty()) {
        std::string text;
        for (const std::string& line : notices) {
            text += (text.empty() ? "" : "\n") + line;
        }
        QTimer::singleShot(0, this, [text] { ShowPrompt(text); });
    }
    m_session.Start();
    return true;
}

// The nine pages, in tab order. Pages of other folders plug in here.
void CKorvaneDlg::BuildTabs() {
    CXTabCtrl* tabs = Tabs();
    tabs->m_bBottomTabs = true;
    tabs->SetImageList(SplitImageStrip(LoadBitmapResource(IDB_TAB_IMAGES), 18, QColor(0, 255, 0)));

    for (int n = 1; n <= 6; ++n) {
        auto* page = new CPannelDlg(m_session.Acquisition(), m_paths, tabs);
        page->SetSensorIndex(n - 1);
        page->Create(tabs);
        tabs->AddPage(page, QStringLiteral("  传感器【%1】 ").arg(n), n - 1);
        m_pSensorPages[static_cast<std::size_t>(n - 1)] = page;
    }

    m_pLogPage = new CLogMsgDlg(m_paths, tabs);
    m_pLogPage->Create(tabs);
    tabs->AddPage(m_pLogPage, QStringLiteral("  Modbus消息  "), 6);

    // The long-term recording page switches the session's recording and shows what it recorded.
    m_pRecordPage = new CDatabaseLogDlg(m_session.Records(), m_paths, tabs);
    m_pRecordPage->Create(tabs);
    tabs->AddPage(m_pRecordPage, QStringLiteral("  长时数据记录  "), 7);
    m_pRecordPage->SetConnectionTest(
        [](const MqttSettings& settings) { return Publisher::TestConnection(settings, kConnectionTestMs); });
    connect(m_pRecordPage, &CDatabaseLogDlg::publishSettingsSaved, this,
            [this](const MqttSettings& settings) {
                m_session.SetPublishing(settings, kProgram, KORVANE_VERSION);
            });
    connect(m_pRecordPage, &CDatabaseLogDlg::recordingSwitched, &m_session,
            &AcquisitionSession::SetRecording);
    connect(m_pRecordPage, &CDatabaseLogDlg::recordsCleared, &m_session, &AcquisitionSession::PurgeCleared);
    connect(&m_session, &AcquisitionSession::rowRecorded, m_pRecordPage, &CDatabaseLogDlg::RowRecorded);
    connect(&m_session, &AcquisitionSession::upkeepProgress, m_pRecordPage, &CDatabaseLogDlg::ShowUpkeep);
    // The same row feeds the sensor pages' charts: a chart point and a record row share their instant.
    connect(&m_session, &AcquisitionSession::samplesTaken, this, [this](const SensorSamples& samples) {
        for (std::size_t i = 0; i < m_pSensorPages.size(); ++i) {
            m_pSensorPages[i]->TakeSample(samples[i]);
        }
    });

    m_pAlarmPage = new CAlarmLogDlg(m_session.Records(), m_paths, tabs);
    // The tab says how many rows wait for acknowledgement.
    connect(m_pAlarmPage, &CAlarmLogDlg::unacknowledgedChanged, this,
            [this](int64_t count) { Tabs()->TabBar()->setTabText(kAlarmTab, AlarmTabText(count)); });
    m_pAlarmPage->Create(tabs);
    tabs->AddPage(m_pAlarmPage, AlarmTabText(m_pAlarmPage->Unacknowledged()), kAlarmTab);
    for (CPannelDlg* page : m_pSensorPages) {
        // The page keeps the sensor's alarm settings; the session judges with them.
        m_session.SetAlarmSettings(page->SensorIndex(), page->Alarm());
        connect(page, &CPannelDlg::alarmSettingsChanged, this,
                [this, page] { m_session.SetAlarmSettings(page->SensorIndex(), page->Alarm()); });
    }
}

void CKorvaneDlg::SetFastRefresh() {
    const int fast = m_fDaqInterval < 1.0f ? 1 : 0;
    for (CPannelDlg* page : m_pSensorPages) {
        page->SetFastRefresh(fast);
    }
    m_pRecordPage->SetFastRefresh(fast);
}

void CKorvaneDlg::OnListChoice(int id) {
    UpdateData(true);
    FileResult saved;
    if (id == IDC_PORT) {
        saved = m_iniConfig.WriteInt(ini::kComm, ini::kPort, m_nPortIndex);
    } else if (id == IDC_BAUD) {
        saved = m_iniConfig.WriteInt(ini::kComm, ini::kBaud, m_nBaudIndex);
    } else {
        saved = m_iniConfig.WriteInt(ini::kComm, ini::kParity, m_nParityIndex);
    }
    if (!saved) {
        ShowPrompt(SaveFailureText(saved));
    }
}

// The controls follow the session's port.
void CKorvaneDlg::ShowPortState(PortState state) {
    const bool open = state == PortState::Open;
    const bool closed = state == PortState::Closed;
    // While reconnecting only "关闭" is offered: the settings stay those the port was opened with.
    for (int id : {IDC_PORT, IDC_BAUD, IDC_PARITY, IDC_OPEN, IDC_FIND}) {
        EnableItem(id, closed);
    }
    EnableItem(IDC_CLOSE, open || state == PortState::Reconnecting);
    m_pPortLed->SetState(open ? 1 : 0);
    for (int id : kSensorButtons) {
        EnableItem(id, open);
    }
}

void CKorvaneDlg::OnOpenPort() {
    if (m_nPortIndex <= 0) {
        return;
    }
    // A list index loaded from "Config.ini" may lie outside the tables (the list then
    // shows nothing); opening with it would read past them.
    const bool lineValid = m_nBaudIndex >= 0 && m_nBaudIndex < static_cast<int>(BaudTable.size()) &&
                           m_nParityIndex >= 0 && m_nParityIndex < static_cast<int>(ParityTable.size());
    if (!lineValid) {
        ShowPortState(State());
        ShowPrompt("通信速率或校验方式无效，请重新选择!");
        return;
    }
    // The device the number maps to now, not when the list last dropped down.
    const PortTarget target = PortTargetOf(m_pPortList->Refresh(), m_nPortIndex, m_bRs485);
    if (target.device.empty()) {
        ShowPortState(State());
        ShowPrompt(PortOpenFailureText(NoPortDevice(m_nPortIndex)));
        return;
    }
    m_session.Open({target, static_cast<uint32_t>(BaudTable[static_cast<std::size_t>(m_nBaudIndex)]),
                    ParityTable[static_cast<std::size_t>(m_nParityIndex)]});
}

void CKorvaneDlg::ShowAddressState() {
    m_pAddrLed->SetState(m_session.AddressesValid());
}

void CKorvaneDlg::OnSaveAddresses() {
    UpdateData(true);
    if (!m_session.AddressesInRange()) {
        ShowPrompt(kAddressRangeText);
    } else if (!m_session.AddressesValid()) {
        ShowPrompt("传感器地址存在相同的非零项，请修改重复项地址为0或其它不相同的地址!");
    } else {
        std::vector<IniEntry> ids;
        for (std::size_t i = 0; i < m_nSensorAddr.size(); ++i) {
            ids.push_back({ini::kSensor, SensorIdKey(static_cast<int>(i)), std::to_string(m_nSensorAddr[i])});
        }
        const FileResult saved = m_iniConfig.WriteEntries(ids);
        ShowPrompt(saved ? "保存成功!" : SaveFailureText(saved));
    }
}

void CKorvaneDlg::OnApplyTiming() {
    UpdateData(true);
    switch (CheckTiming(m_nOvertime, m_nInterval, m_fDaqInterval)) {
    case TimingCheck::BusTimeout:
        ShowPrompt("超时时间只能设置在50 - 300ms内,请重新设置");
        m_nOvertime = Acquisition().BusTimeout;
        UpdateData(false);
        return;
    case TimingCheck::PollInterval:
        ShowPrompt("单只传感器轮询间隔不能低于500ms,请重新设置");
        m_nInterval = Acquisition().PollInterval;
        UpdateData(false);
        return;
    case TimingCheck::RecordInterval:
        ShowPrompt("趋势记录只能设置在1-1800s内，请重新设置");
        m_fDaqInterval = static_cast<float>(Acquisition().RecordInterval);
        UpdateData(false);
        return;
    case TimingCheck::Ok:
        break;
    }
    m_session.SetTiming(m_nOvertime, m_nInterval, m_fDaqInterval);
    const FileResult saved =
        m_iniConfig.WriteEntries({{ini::kMb, ini::kInterval, std::to_string(m_nInterval)},
                                  {ini::kMb, ini::kOvertime, std::to_string(m_nOvertime)},
                                  {ini::kDaq, ini::kInterval, FormatDaqInterval(m_fDaqInterval)}});
    SetFastRefresh();

    // The new timing runs either way; only the saving can have failed.
    std::string text = saved ? "修改成功，已立即生效!" : SaveFailureText(saved);
    if (const std::string hint = BusTimeoutHint(m_nOvertime, m_nBaudIndex, m_nParityIndex); !hint.empty()) {
        text += "\n" + hint;
    }
    ShowPrompt(text);
}

void CKorvaneDlg::OnSensorSettings(int sensor) {
    if (!m_session.AddressesValid()) {
        ShowPrompt(m_session.AddressesInRange() ? "传感器总线地址不能有非0的重复项，请修改地址后重试!"
                                                : kAddressRangeText);
        return;
    }
    if (m_nSensorAddr[static_cast<std::size_t>(sensor - 1)] == 0) {
        ShowPrompt("传感器地址为0,设置无效!");
        return;
    }
    // The dialog has the bus to itself: polling pauses until it is returned.
    CSetSensorDlg dlg(m_session.Borrow(), m_session.Acquisition(), this);
    dlg.m_nSensorNo = sensor;
    dlg.m_nAddr = static_cast<int>(m_nSensorAddr[static_cast<std::size_t>(sensor - 1)]);
    dlg.DoModal();
    m_session.Return();
}

void CKorvaneDlg::OnFindSensors() {
    // Offered only while the port is closed; the scan opens the line through the session's link.
    CFindSensorDlg dlg(m_session.Borrow(), m_paths, this);
    dlg.DoModal();
    m_session.Return();
}
