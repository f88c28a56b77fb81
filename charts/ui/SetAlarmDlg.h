// The alarm settings dialog (166) of one sensor page: its machine group and, for "自定义", its
// own zone boundaries; the dead band and the delays of the judgement; the temperature limits
// (empty: off). Taken over only through "确定", and only as the file will hold them and when the
// judgement can use them; anything else is refused in words and the dialog stays.
#pragma once

#include "Dialog.h"
#include "VibrationZones.h"

#include <optional>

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
    void TemperatureLimit(CDataExchange& dx, int id, std::optional<float>& limit);

    int m_nGroup = 0;
    ZoneLimits m_entered;
    AlarmSettings m_judgement; // dead band, delays and temperature limits as entered
};
