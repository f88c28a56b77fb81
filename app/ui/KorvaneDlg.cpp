#include "KorvaneDlg.h"

#include "AlarmLogDlg.h"
#include "Config.h"
#include "DatabaseLogDlg.h"
#include "DxAlarmStatic.h"
#include "FindSensorDlg.h"
#include "KorvaneDlgIds.h"
#include "LogMsgDlg.h"
#include "PannelDlg.h"
#include "PortCombo.h"
#include "PortMap.h"
#include "Prompt.h"
#include "ResourceIds.h"
#include "Resources.h"
#include "SetSensorDlg.h"
#include "SettingsCheck.h"
#include "XTabCtrl.h"

#include <QThread>
#include <QTimer>

namespace {

using namespace KorvaneDlgIds;

constexpr std::array<int, 6> kAddrEdits = {IDC_ADDR1, IDC_ADDR2, IDC_ADDR3, IDC_ADDR4, IDC_ADDR5, IDC_ADDR6};
constexpr std::array<int, 6> kSensorButtons = {IDC_SENSOR1, IDC_SENSOR2, IDC_SENSOR3,
                                               IDC_SENSOR4, IDC_SENSOR5, IDC_SENSOR6};

constexpr int kTrendSampleMsPerSecond = 1000;

constexpr const char* kAddressRangeText = "传感器地址只能在【0-247】内，请修改重试!";

// In single precision, so that 0.7 s gives 700 ms rather than 699.
int RecordPeriodMs(double seconds) {
    return static_cast<int>(static_cast<float>(seconds) * static_cast<float>(kTrendSampleMsPerSecond));
}

} // namespace

CKorvaneDlg::CKorvaneDlg(const AppPaths& paths, QWidget* parent)
    : CDialog(IDD, parent), m_paths(paths), m_poll(m_acq) {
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
    MapClick(IDC_CLOSE, [this] { OnClosePort(); });
    MapClick(IDC_SAVE_ADDR, [this] { OnSaveAddresses(); });
    MapClick(IDC_TIMING, [this] { OnApplyTiming(); });
    MapClick(IDC_FIND, [this] { OnFindSensors(); });

    m_poll.SetLogSink([this](std::string line) {
        if (m_pLogPage) {
            m_pLogPage->AddLogLine(std::move(line));
        }
    });
}

// The window does not close the port: the serial library does when the process ends. The bus
// worker stops with m_link; no result reaches the window after this.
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
        FollowAddresses(); // polling uses the fields' addresses from now on
    }
}

// A sensor whose address field changed is a new sensor: it has not answered yet.
void CKorvaneDlg::FollowAddresses() {
    m_acq.SensorStates.FollowAddresses(m_nSensorAddr);
    ShowSensorStates();
}

// Each sensor tab's image is grey while its sensor is not online.
void CKorvaneDlg::ShowSensorStates() {
    if (!m_pSensorPages[0]) {
        return; // before the tabs are made
    }
    for (int i = 0; i < kSensorCount; ++i) {
        Tabs()->SetItemImageGrey(i, !m_acq.SensorStates.Online(i));
    }
    JudgeZones();
}

// Every change of a sensor's zone becomes an alarm record; a tab in zone C or D takes its colour.
void CKorvaneDlg::JudgeZones() {
    if (!m_pAlarmPage) {
        return; // the tabs are still being made
    }
    int32_t seconds = 0;
    uint16_t ms = 0;
    CurrentTimeStamp(seconds, ms);
    std::vector<AlarmRecord> changes;
    for (int i = 0; i < kSensorCount; ++i) {
        const SensorZone zone = JudgeSensor(m_acq.SensorTable[static_cast<std::size_t>(i)],
                                            m_acq.SensorStates.BlockValid(i, PollBlockKind::Steady),
                                            SensorPage(i)->Alarm().Limits());
        if (const auto change = m_zones.Follow(i, zone)) {
            changes.push_back({seconds, ms, i + 1, change->axis, change->zone,
                               change->zone == VibrationZone::None ? kNoValue : change->value});
        }
        const bool alarm = zone.zone == VibrationZone::C || zone.zone == VibrationZone::D;
        const ChartRgb c = ZoneColour(zone.zone);
        Tabs()->SetItemImageTint(i, alarm ? QColor(c.r, c.g, c.b) : QColor());
    }
    if (!changes.empty()) {
        m_pAlarmPage->AddAlarms(changes);
    }
}

bool CKorvaneDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    setWindowIcon(LoadIconResource(IDI_MAINFRAME));

    // What the settings files could not give: said in one prompt once the window is up.
    SettingsNotices notices;
    m_iniInfo.SetPath(m_paths.AppFile(ini::kInfoFile));
    setWindowTitle(QString::fromStdString(LoadTitle(m_iniInfo, notices)));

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
    ApplyBusTiming(cfg, m_acq);
    m_pPortList->Refresh();
    AddNotices(notices, m_pPortList->TakeNotices());
    UpdateData(false);

    JudgeAddresses();
    if (!m_bAddrInRange) {
        // Said once the window is up, or the user would only see polling never start.
        QTimer::singleShot(0, this, [] { ShowPrompt(kAddressRangeText); });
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
    if (!notices.empty()) {
        std::string text;
        for (const std::string& line : notices) {
            text += (text.empty() ? "" : "\n") + line;
        }
        QTimer::singleShot(0, this, [text] { ShowPrompt(text); });
    }
    FollowAddresses();
    SetFastRefresh();
    StartTimers();
    return true;
}

// The nine pages, in tab order. Pages of other folders plug in here.
void CKorvaneDlg::BuildTabs() {
    CXTabCtrl* tabs = Tabs();
    tabs->m_bBottomTabs = true;
    tabs->SetImageList(SplitImageStrip(LoadBitmapResource(IDB_TAB_IMAGES), 18, QColor(0, 255, 0)));

    for (int n = 1; n <= 6; ++n) {
        auto* page = new CPannelDlg(m_acq, m_paths, tabs);
        page->SetSensorIndex(n - 1);
        page->Create(tabs);
        tabs->AddPage(page, QStringLiteral("  传感器【%1】 ").arg(n), n - 1);
        m_pSensorPages[static_cast<std::size_t>(n - 1)] = page;
    }

    m_pLogPage = new CLogMsgDlg(m_paths, tabs);
    m_pLogPage->Create(tabs);
    tabs->AddPage(m_pLogPage, QStringLiteral("  Modbus消息  "), 6);

    // The long-term recording page takes the record tick's row of six samples.
    m_pRecordPage = new CDatabaseLogDlg(m_records, m_paths, tabs);
    m_pRecordPage->Create(tabs);
    tabs->AddPage(m_pRecordPage, QStringLiteral("  长时数据记录  "), 7);
    m_poll.SetRecordSink([this](int32_t seconds, uint16_t ms, const SensorSamples& samples) {
        m_pRecordPage->InsertRecord(seconds, ms, samples);
    });
    // The same row feeds the sensor pages' charts: a chart point and a record row share their instant.
    m_poll.SetSampleSink([this](const SensorSamples& samples) {
        for (std::size_t i = 0; i < m_pSensorPages.size(); ++i) {
            m_pSensorPages[i]->TakeSample(samples[i]);
        }
    });

    m_pAlarmPage = new CAlarmLogDlg(m_records, m_paths, tabs);
    m_pAlarmPage->Create(tabs);
    tabs->AddPage(m_pAlarmPage, QStringLiteral("  报警记录  "), 8);
    for (CPannelDlg* page : m_pSensorPages) {
        connect(page, &CPannelDlg::alarmSettingsChanged, this, [this] { JudgeZones(); });
    }
}

void CKorvaneDlg::SetFastRefresh() {
    const int fast = m_fDaqInterval < 1.0f ? 1 : 0;
    for (CPannelDlg* page : m_pSensorPages) {
        page->SetFastRefresh(fast);
    }
    m_pRecordPage->SetFastRefresh(fast);
}

void CKorvaneDlg::StartTimers() {
    SetTimer(kPollTimer, m_acq.PollInterval);
    m_nRecordPeriodMs = RecordPeriodMs(m_acq.RecordInterval);
    SetTimer(kRecordTimer, m_nRecordPeriodMs);
}

void CKorvaneDlg::OnTimer(int id) {
    if (id == kPollTimer) {
        OnPollTick();
    } else if (id == kRecordTimer) {
        m_poll.RecordTick();
    } else if (id == kReopenTimer) {
        OnReopenTick();
    }
}

// The walk happens here; the three reads run on the bus worker and come back as one result.
// Every tick of an open port also looks at the line, reads or not.
void CKorvaneDlg::OnPollTick() {
    if (m_link.PollWaiting()) {
        return; // a tick already waits behind the running one: this one is not queued twice
    }
    const auto request = m_poll.NextRequest(m_nSensorAddr, m_bAddrValid, m_bPollEnabled);
    if (m_state != PortState::Open) {
        return;
    }
    if (!request) {
        // Not a polling job: a look that waits must not make the next tick's reads be dropped.
        if (!m_bCheckingLine) {
            m_bCheckingLine = true;
            m_link.Run(
                this, [](BusTransport& bus) { return PollingCycle::CheckLine(bus); },
                [this](const LineCheck& line) {
                    m_bCheckingLine = false;
                    OnLineCheck(line);
                });
        }
        return;
    }
    BusLink* link = &m_link;
    m_link.RunPoll(
        this,
        [request = *request, link](BusTransport& bus) {
            return PollingCycle::ReadSensor(bus, request, [link](int ms) { link->Pause(ms); });
        },
        [this](const PollResult& result) {
            m_poll.Apply(result);
            ShowSensorStates();
            OnLineCheck(result.line);
        });
}

// The line is gone: said once, the dead device let go at once (so the adapter can come back
// under its old name), and the same device tried again every 2 s.
void CKorvaneDlg::OnLineCheck(const LineCheck& line) {
    if (!line.lost || m_state != PortState::Open) {
        return; // a tick that was on its way when the port was closed or already found lost
    }
    m_pLogPage->AddLogLine(LineLostText(m_target.device, line.reason));
    m_link.CancelPoll();
    m_link.Run([](BusTransport& bus) { bus.ClosePort(); });
    SetPortState(PortState::Reconnecting);
}

void CKorvaneDlg::OnReopenTick() {
    if (m_state != PortState::Reconnecting || m_bReopening) {
        return;
    }
    m_bReopening = true;
    RunOpen([this, run = m_reopenRun](const PortOpenResult& result) { OnReopened(run, result); });
}

void CKorvaneDlg::OnReopened(int run, const PortOpenResult& result) {
    m_bReopening = false;
    if (run != m_reopenRun || m_state != PortState::Reconnecting || !result.ok) {
        return; // closed meanwhile (the close behind it on the worker closes it again), or not back yet
    }
    m_pLogPage->AddLogLine(LineBackText(m_target.device));
    SetPortState(PortState::Open);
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

void CKorvaneDlg::SetPortState(PortState state) {
    const bool open = state == PortState::Open;
    const bool closed = state == PortState::Closed;
    // While reconnecting only "关闭" is offered: the settings stay those the port was opened with.
    for (int id : {IDC_PORT, IDC_BAUD, IDC_PARITY, IDC_OPEN, IDC_FIND}) {
        EnableItem(id, closed);
    }
    EnableItem(IDC_CLOSE, open || state == PortState::Reconnecting);
    m_pPortLed->SetState(open ? 1 : 0);
    m_acq.PortOpen = open;
    for (int id : kSensorButtons) {
        EnableItem(id, open);
    }
    if (state == m_state) {
        return;
    }
    if (state == PortState::Open) {
        m_acq.SensorStates.Restart(); // nothing read before counts: sampling starts with the first answer
    } else if (m_state == PortState::Open) {
        // No sensor can be heard any more; a reply still on its way from the running poll is ignored.
        m_acq.SensorStates.MarkAllOffline();
    }
    m_state = state;
    ShowSensorStates();
    if (state == PortState::Reconnecting) {
        SetTimer(kReopenTimer, kReopenPeriodMs);
    } else {
        KillTimer(kReopenTimer);
    }
    emit PortStateChanged(state);
}

// Opens m_target with the line settings it was opened with, on the bus worker.
template <class Done> void CKorvaneDlg::RunOpen(Done done) {
    m_link.Run(
        this,
        [target = m_target, baud = m_lineBaud, parity = m_lineParity](BusTransport& bus) {
            const PortOpenResult opened = bus.OpenPort(target);
            if (opened.ok) {
                bus.ConfigureLine(baud, parity);
            }
            return opened;
        },
        std::move(done));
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
        SetPortState(PortState::Closed);
        ShowPrompt("通信速率或校验方式无效，请重新选择!");
        return;
    }
    // The device the number maps to now, not when the list last dropped down.
    const PortTarget target = PortTargetOf(m_pPortList->Refresh(), m_nPortIndex, m_bRs485);
    if (target.device.empty()) {
        SetPortState(PortState::Closed);
        ShowPrompt(PortOpenFailureText(NoPortDevice(m_nPortIndex)));
        return;
    }
    m_target = target;
    m_lineBaud = static_cast<uint32_t>(BaudTable[static_cast<std::size_t>(m_nBaudIndex)]);
    m_lineParity = ParityTable[static_cast<std::size_t>(m_nParityIndex)];
    // Nothing of the port can be used until the worker has opened it.
    SetPortState(PortState::Opening);
    RunOpen([this](const PortOpenResult& opened) { OnPortOpened(opened); });
}

void CKorvaneDlg::OnPortOpened(const PortOpenResult& result) {
    SetPortState(result.ok ? PortState::Open : PortState::Closed);
    if (!result.ok) {
        ShowPrompt(PortOpenFailureText(result));
    }
}

// Shown closed at once; a polling job already on the line ends first, a waiting one is dropped,
// and so are the retries of a lost line.
void CKorvaneDlg::OnClosePort() {
    ++m_reopenRun;
    m_link.CancelPoll();
    m_link.Run([](BusTransport& bus) { bus.ClosePort(); });
    SetPortState(PortState::Closed);
}

void CKorvaneDlg::JudgeAddresses() {
    m_bAddrInRange = AddressesInRange(m_nSensorAddr);
    m_bAddrValid = m_bAddrInRange && CheckAddresses(m_nSensorAddr);
    m_pAddrLed->SetState(m_bAddrValid);
}

void CKorvaneDlg::OnSaveAddresses() {
    UpdateData(true);
    JudgeAddresses();
    if (!m_bAddrInRange) {
        ShowPrompt(kAddressRangeText);
    } else if (!m_bAddrValid) {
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
        m_nOvertime = m_acq.BusTimeout;
        UpdateData(false);
        return;
    case TimingCheck::PollInterval:
        ShowPrompt("单只传感器轮询间隔不能低于500ms,请重新设置");
        m_nInterval = m_acq.PollInterval;
        UpdateData(false);
        return;
    case TimingCheck::RecordInterval:
        ShowPrompt("趋势记录只能设置在1-1800s内，请重新设置");
        m_fDaqInterval = static_cast<float>(m_acq.RecordInterval);
        UpdateData(false);
        return;
    case TimingCheck::Ok:
        break;
    }
    m_acq.BusTimeout = m_nOvertime;
    m_acq.PollInterval = m_nInterval;
    m_acq.RecordInterval = m_fDaqInterval;
    const FileResult saved =
        m_iniConfig.WriteEntries({{ini::kMb, ini::kInterval, std::to_string(m_nInterval)},
                                  {ini::kMb, ini::kOvertime, std::to_string(m_nOvertime)},
                                  {ini::kDaq, ini::kInterval, FormatDaqInterval(m_fDaqInterval)}});
    SetFastRefresh();

    KillTimer(kPollTimer);
    QThread::msleep(30);
    SetTimer(kPollTimer, m_nInterval);
    KillTimer(kRecordTimer);
    QThread::msleep(30);
    m_nRecordPeriodMs = RecordPeriodMs(m_fDaqInterval);
    SetTimer(kRecordTimer, m_nRecordPeriodMs);

    // The new timing runs either way; only the saving can have failed.
    ShowPrompt(saved ? "修改成功，已立即生效!" : SaveFailureText(saved));
}

void CKorvaneDlg::OnSensorSettings(int sensor) {
    if (!m_bAddrValid) {
        ShowPrompt(m_bAddrInRange ? "传感器总线地址不能有非0的重复项，请修改地址后重试!" : kAddressRangeText);
        return;
    }
    if (m_nSensorAddr[static_cast<std::size_t>(sensor - 1)] == 0) {
        ShowPrompt("传感器地址为0,设置无效!");
        return;
    }
    CSetSensorDlg dlg(m_link, m_acq, this);
    dlg.m_nSensorNo = sensor;
    dlg.m_nAddr = static_cast<int>(m_nSensorAddr[static_cast<std::size_t>(sensor - 1)]);
    m_bPollEnabled = false; // the dialog has the bus to itself
    dlg.DoModal();
    m_bPollEnabled = true;
}

void CKorvaneDlg::OnFindSensors() {
    CFindSensorDlg dlg(m_link, m_paths, this);
    dlg.DoModal();
}
