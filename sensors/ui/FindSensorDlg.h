// "查找传感器": scans a bus with a port of its own for sensors of unknown address and line
// settings. The port and every probe go through the bus worker; each probe follows the
// previous one as soon as it has ended, and the lists move while a probe waits.
#pragma once

#include "AppPaths.h"
#include "BusLink.h"
#include "BusScan.h"
#include "Dialog.h"
#include "PollingCycle.h"
#include "XTPButton.h"

class CPortCombo;
class QListWidget;
class QProgressBar;

class CFindSensorDlg : public CDialog {
    Q_OBJECT
  public:
    // "Config.ini" and exports are where `paths` says; `paths` outlives the dialog.
    CFindSensorDlg(BusLink& link, const AppPaths& paths, QWidget* parent = nullptr);
    ~CFindSensorDlg() override;

    int m_nPortIndex = 1;   // 0 "无", n = COMn
    int m_nBaudIndex = 0;   // 0 all rates, 1..6 one rate
    int m_nParityIndex = 0; // none, odd, even
    bool m_bPortOpened = false;

    const BusScan& Scan() const { return m_scan; }
    QProgressBar* ProgressBar() const { return m_progress; }

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnCancel() override;

  private:
    void OnStart();
    void OnOpened(const PortOpenResult& opened);
    void RunNextStep();
    void OnStepDone(const ScanStep& step, const ScanStepResult& result, const LineCheck& line);
    void OnStop();
    void ClosePort();
    void OnExport();
    void ShowProgress();
    QListWidget* ProgressList() const;
    QListWidget* ResultList() const;

    BusLink& m_link;
    const AppPaths& m_paths;
    BusScan m_scan;
    CPortCombo* m_pPortList = nullptr;
    PortTarget m_target;     // what the scan opened
    bool m_bOpening = false; // the worker is opening the port for a scan
    CXTPButton m_btnStart;
    CXTPButton m_btnStop;
    CXTPButton m_btnExport;
    QProgressBar* m_progress = nullptr;
};
