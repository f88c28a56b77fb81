// One sensor's page: its live values refreshed from SensorTable ("-" for a block the sensor
// did not send in its latest reads), its trend chart fed on the sampling timer while the
// sensor is online, and the chart's five buttons.
#pragma once

#include "ChartSettings.h"
#include "Dialog.h"
#include "IniFile.h"
#include "XTPButton.h"

#include <array>

class CDxChartTrend;
class CDxPngCtl;

class CPannelDlg : public CDialog {
    Q_OBJECT

public:
    enum Timer { kRefreshTimer = 0, kSampleTimer = 1 };
    static constexpr int kRefreshMs = 350;

    explicit CPannelDlg(QWidget* parent = nullptr);

    // 0..5; set before the page is created.
    void SetSensorIndex(int index) { m_nSensorIndex = index; }
    int SensorIndex() const { return m_nSensorIndex; }
    // Restarts the sampling timer with the trend record interval (seconds, fractions kept to the millisecond).
    void SetRecordInterval(float seconds);
    int SamplePeriod() const { return m_nSamplePeriodMs; }
    // Non-zero: the chart renders once per three samples while its history fills.
    void SetFastRefresh(int flag);

    CDxChartTrend* Chart() const { return m_pChart; }
    const ChartShowFlags& ShowFlags() const { return m_show; }

protected:
    bool OnInitDialog() override;
    void OnTimer(int id) override;

private:
    void RefreshValues();
    void TakeSample();
    void OnSetAxes();
    void OnChooseCurves();
    void OnClearCurves();
    void OnExportImage();
    void OnExportData();
    std::string ExportPrefix(const char* kind) const;

    CIniFile m_iniChart;
    ChartShowFlags m_show{};
    int m_nSensorIndex = 1;
    int m_nSamplePeriodMs = 0;
    CDxPngCtl* m_pPicture = nullptr;
    std::array<CXTPButton, 5> m_buttons;
    CDxChartTrend* m_pChart = nullptr;
};
