// The main window: port, address and timing settings above, the nine tab pages below; a view of
// the acquisition session, which polls, judges and records.
#pragma once

#include "AcquisitionSession.h"
#include "AppPaths.h"
#include "Dialog.h"
#include "IniFile.h"
#include "Recorder.h"
#include "XTPButton.h"

#include <array>

class AlarmNotifier;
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

    CXTabCtrl* Tabs() const;
    CPannelDlg* SensorPage(int index) const { return m_pSensorPages[static_cast<std::size_t>(index)]; }
    CLogMsgDlg* LogPage() const { return m_pLogPage; }
    CDatabaseLogDlg* RecordPage() const { return m_pRecordPage; }
    CAlarmLogDlg* AlarmPage() const { return m_pAlarmPage; }
    AlarmNotifier* Notifier() const { return m_pNotifier; }
    // What this window is a view of: the port, the polling, the clocks and the zones.
    AcquisitionSession& Session() { return m_session; }
    const AcquisitionSession& Session() const { return m_session; }
    const PollingCycle& Polling() const { return m_session.Polling(); }
    const AcquisitionState& Acquisition() const { return m_session.Acquisition(); }
    BusLink& Bus() { return m_session.Bus(); }
    // The writer of the record database the recording and alarm pages use; opened by whoever
    // starts the window, finished by it at the end.
    Recorder& Records() { return m_session.Records(); }
    PortState State() const { return m_session.State(); }

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;

  private:
    void BuildTabs();
    void OnListChoice(int id);
    void OnOpenPort();
    void ShowPortState(PortState state);
    void ShowSensorStates();
    void ShowZones();
    void ShowAddressState();
    void OnSaveAddresses();
    void OnApplyTiming();
    void OnSensorSettings(int sensor);
    void OnFindSensors();
    void SetFastRefresh();

    CIniFile m_iniConfig;
    CIniFile m_iniInfo;
    AppPaths m_paths;
    AcquisitionSession m_session;
    bool m_bRs485 = false; // [COMM] RS485: the driver's direction control when opening

    std::array<CPannelDlg*, 6> m_pSensorPages{};
    CLogMsgDlg* m_pLogPage = nullptr;
    CDatabaseLogDlg* m_pRecordPage = nullptr;
    CAlarmLogDlg* m_pAlarmPage = nullptr;
    AlarmNotifier* m_pNotifier = nullptr;

    std::array<CXTPButton, 6> m_btnSensor;
    CXTPButton m_btnOpen, m_btnClose, m_btnSaveAddr, m_btnTiming, m_btnFind;
    CPortCombo* m_pPortList = nullptr;
    CDxAlarmStatic* m_pPortLed = nullptr;
    CDxAlarmStatic* m_pAddrLed = nullptr;
};
