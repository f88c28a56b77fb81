// The alarm settings dialog (166) of one sensor page: its machine group and, for "自定义", its
// own zone boundaries, taken over only through "确定" and only when they rise strictly.
#pragma once

#include "Dialog.h"
#include "VibrationZones.h"

class CSetAlarmDlg : public CDialog {
    Q_OBJECT

  public:
    explicit CSetAlarmDlg(int sensorIndex, QWidget* parent = nullptr);

    AlarmSettings m_settings;

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;

  private:
    void OnGroupChosen();
    void ShowLimits(const ZoneLimits& limits, bool editable);

    int m_nGroup = 0;
    ZoneLimits m_entered;
};
