// The main window: port, address and timing settings above, the eight tab pages below,
// and the two timers whose ticks run the polling cycle.
#pragma once

#include "AppPaths.h"
#include "BusLink.h"
#include "Database.h"
#include "Dialog.h"
#include "IniFile.h"
#include "PollingCycle.h"
#include "VibrationZones.h"
#include "XTPButton.h"

#include <array>

class CAlarmLogDlg;
class CDatabaseLogDlg;
class CDxAlarmStatic;
class CLogMsgDlg;
class CPannelDlg;
class CPortCombo;
class CXTabCtrl;

class CKorvaneDlg : public CDialog {
    Q_OBJECT
  public:
    // kReopenTimer runs while the port waits for its lost line to come back.
    enum Timer { kPollTimer = 0, kRecordTimer = 1, kReopenTimer = 2 };
    static constexpr int kReopenPeriodMs = 2000;

    // The port as this window holds it. Reconnecting: the line was lost (adapter pulled out);
    // nothing is polled, charted or recorded, and the same device is tried again every 2 s.
    enum class PortState { Closed, Opening, Open, Reconnecting };
    Q_ENUM(PortState)

    // `paths`: where this run's files are, resolved at start-up.
    explicit CKorvaneDlg(const AppPaths& paths, QWidget* parent = nullptr);
    ~CKorvaneDlg() override;

    // Settings as exchanged with the controls; LoadConfig replaces these start values.
    int m_nBaudIndex = 0;
    int m_nPortIndex = 0;
    int m_nParityIndex = 0;
    int m_nInterval = 500; // ms, polling
    int m_nOvertime = 300; // ms, bus time-out
    std::array<unsigned, 6> m_nSensorAddr{1, 2, 3, 4, 5, 6};
    float m_fDaqInterval = 0.3f; // s, trend record interval
    bool m_bAddrValid = false;
    bool m_bAddrInRange = true; // every address within 0..247 (false makes m_bAddrValid false)
    bool m_bPollEnabled = true; // false while a sensor's settings dialog has the bus

    CXTabCtrl* Tabs() const;
    CPannelDlg* SensorPage(int index) const { return m_pSensorPages[static_cast<std::size_t>(index)]; }
    CLogMsgDlg* LogPage() const { return m_pLogPage; }
    CDatabaseLogDlg* RecordPage() const { return m_pRecordPage; }
    CAlarmLogDlg* AlarmPage() const { return m_pAlarmPage; }
    const PollingCycle& Polling() const { return m_poll; }
    // The sensors' values and states, the port's state and the bus timing this window keeps.
    const AcquisitionState& Acquisition() const { return m_acq; }
    // ms between record ticks: the one sampling clock of the charts and the recording.
    int RecordPeriod() const { return m_nRecordPeriodMs; }
    // The bus worker's side here: every port and bus action of this window and its dialogs.
    BusLink& Bus() { return m_link; }
    // The record database the recording page reads and writes; connected by whoever starts the window.
    RecordDatabase& Records() { return m_records; }
    PortState State() const { return m_state; }

  signals:
    // Every change of the port's state, on the window's thread. Reconnecting means no sensor
    // value is current any more, all at once.
    void PortStateChanged(CKorvaneDlg::PortState state);

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnTimer(int id) override;

  private:
    void BuildTabs();
    void OnListChoice(int id);
    void OnOpenPort();
    void OnClosePort();
    void SetPortState(PortState state);
    void FollowAddresses();
    void ShowSensorStates();
    void JudgeZones();
    void JudgeAddresses();
    template <class Done> void RunOpen(Done done);
    void OnPortOpened(const PortOpenResult& result);
    void OnPollTick();
    void OnLineCheck(const LineCheck& line);
    void OnReopenTick();
    void OnReopened(int run, const PortOpenResult& result);
    void OnSaveAddresses();
    void OnApplyTiming();
    void OnSensorSettings(int sensor);
    void OnFindSensors();
    void SetFastRefresh();
    void StartTimers();

    CIniFile m_iniConfig;
    CIniFile m_iniInfo;
    AppPaths m_paths;
    AcquisitionState m_acq;
    RecordDatabase m_records;
    BusLink m_link;
    PollingCycle m_poll;
    int m_nRecordPeriodMs = 0;

    bool m_bRs485 = false; // [COMM] RS485: the driver's direction control when opening
    PortState m_state = PortState::Closed;
    // What the port was opened with; a lost line is opened again with the same.
    PortTarget m_target;
    uint32_t m_lineBaud = 0;
    uint8_t m_lineParity = 0;
    int m_reopenRun = 0;          // counts closes: an attempt begun before the last one is of no use
    bool m_bReopening = false;    // an attempt is with the bus worker
    bool m_bCheckingLine = false; // a tick without reads has its look at the line with the worker

    std::array<CPannelDlg*, 6> m_pSensorPages{};
    CLogMsgDlg* m_pLogPage = nullptr;
    CDatabaseLogDlg* m_pRecordPage = nullptr;
    CAlarmLogDlg* m_pAlarmPage = nullptr;
    ZoneWatch m_zones;

    std::array<CXTPButton, 6> m_btnSensor;
    CXTPButton m_btnOpen, m_btnClose, m_btnSaveAddr, m_btnTiming, m_btnFind;
    CPortCombo* m_pPortList = nullptr;
    CDxAlarmStatic* m_pPortLed = nullptr;
    CDxAlarmStatic* m_pAddrLed = nullptr;
};
