// "查找传感器": scans a bus with a port of its own for sensors of unknown address and line settings.
#pragma once

#include "BusScan.h"
#include "Dialog.h"
#include "LinkPortTransport.h"
#include "XTPButton.h"

class QListWidget;
class QProgressBar;

class CFindSensorDlg : public CDialog {
    Q_OBJECT
public:
    explicit CFindSensorDlg(QWidget* parent = nullptr);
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
    void OnTimer(int id) override;
    void OnCancel() override;

private:
    void OnStart();
    void OnStop();
    void OnExport();
    void ShowProgress();
    QListWidget* ProgressList() const;
    QListWidget* ResultList() const;

    LinkPortTransport m_bus;
    BusScan m_scan;
    CXTPButton m_btnStart;
    CXTPButton m_btnStop;
    CXTPButton m_btnExport;
    QProgressBar* m_progress = nullptr;
};
