// The axis-range dialog (151): the temperature range and the upper ends of the three
// vibration axes, taken over only through "设置".
#pragma once

#include "ChartLayout.h"
#include "Dialog.h"

class CSetChartDlg : public CDialog {
    Q_OBJECT

  public:
    explicit CSetChartDlg(QWidget* parent = nullptr);

    void SetRanges(const ChartRanges& r);
    ChartRanges Ranges() const { return {m_fTMin, m_fTMax, m_fAMax, m_fVMax, m_fDMax}; }

    float m_fTMin = 0;
    float m_fTMax = 0;
    float m_fAMax = 0;
    float m_fVMax = 0;
    float m_fDMax = 0;

  protected:
    void DoDataExchange(CDataExchange& dx) override;
};
