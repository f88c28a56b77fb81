// One sensor's page: its live values refreshed from the acquisition state's SensorTable ("-" for
// a block the sensor did not send in its latest reads), the zone the session judged, its trend
// chart fed by the record tick's samples, and the chart's five buttons.
#pragma once

#include "AcquisitionState.h"
#include "AppPaths.h"
#include "ChartSettings.h"
#include "Dialog.h"
#include "IniFile.h"
#include "TrendSample.h"
#include "VibrationZones.h"
#include "XTPButton.h"

#include <array>

class CDxChartTrend;
class CDxPngCtl;

class CPannelDlg : public CDialog {
    Q_OBJECT

  public:
    enum Timer { kRefreshTimer = 0 };
    static constexpr int kRefreshMs = 350;

    // The page reads `acq` at every refresh; "Chart.ini" and exports are where `paths` says.
    // Both outlive the page.
    CPannelDlg(const AcquisitionState& acq, const AppPaths& paths, QWidget* parent = nullptr);

    // 0..5; set before the page is created.
    void SetSensorIndex(int index) { m_nSensorIndex = index; }
    int SensorIndex() const { return m_nSensorIndex; }
    // The sensor's sample of a record tick: a chart point when it carries values, else a gap
    // (no line across the time the sensor said nothing).
    void TakeSample(const TrendSample& sample);
    // Non-zero: the chart renders once per three samples while its history fills.
    void SetFastRefresh(int flag);

    // What this sensor's zone is judged against; the dialog of "报警设置" changes it.
    const AlarmSettings& Alarm() const { return m_alarm; }
    // The session's judgement: the zone label and its colours, the deciding axis's velocity cell
    // in the same colours, the temperature cell in its level's. The cells keep the raw values: a
    // value that crosses a boundary for a moment does not change a colour.
    void ShowJudgement(const SensorZone& zone, VibrationZone temperatureLevel);
    // What its settings files could not give when the page was made (a file not read, alarm
    // settings refused), for the window to say once it is up.
    const SettingsNotices& LoadNotices() const { return m_loadNotices; }

    CDxChartTrend* Chart() const { return m_pChart; }
    const ChartShowFlags& ShowFlags() const { return m_show; }

  signals:
    // The user took new alarm settings: the sensor is to be judged against them.
    void alarmSettingsChanged();

  protected:
    bool OnInitDialog() override;
    void OnTimer(int id) override;

  private:
    void RefreshValues();
    void OnSetAxes();
    void OnChooseCurves();
    void OnClearCurves();
    void OnExportImage();
    void OnExportData();
    void OnAlarmSettings();
    void ApplyAlarmSettings();
    std::string ExportPrefix(const char* kind) const;

    CIniFile m_iniChart;
    ChartShowFlags m_show{};
    const AcquisitionState& m_acq;
    const AppPaths& m_paths;
    int m_nSensorIndex = 1;
    CDxPngCtl* m_pPicture = nullptr;
    std::array<CXTPButton, 6> m_buttons;
    CIniFile m_iniConfig;
    AlarmSettings m_alarm;
    SettingsNotices m_loadNotices;
    // What each velocity cell, the zone label and the temperature cell were last styled for
    // (restyling is not free).
    std::array<std::optional<VibrationZone>, 5> m_styled{};
    CDxChartTrend* m_pChart = nullptr;
};
