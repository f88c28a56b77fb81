// One sensor's page: its live values refreshed from SensorTable ("-" for a block the sensor
// did not send in its latest reads), its trend chart fed by the record tick's samples, and the
// chart's five buttons.
#pragma once

#include "ChartSettings.h"
#include "Dialog.h"
#include "IniFile.h"
#include "TrendSample.h"
#include "XTPButton.h"

#include <array>

class CDxChartTrend;
class CDxPngCtl;

class CPannelDlg : public CDialog {
    Q_OBJECT

public:
    enum Timer { kRefreshTimer = 0 };
    static constexpr int kRefreshMs = 350;

    explicit CPannelDlg(QWidget* parent = nullptr);

    // 0..5; set before the page is created.
    void SetSensorIndex(int index) { m_nSensorIndex = index; }
    int SensorIndex() const { return m_nSensorIndex; }
    // The sensor's sample of a record tick: a chart point when it carries values, else a gap
    // (no line across the time the sensor said nothing).
    void TakeSample(const TrendSample& sample);
    // Non-zero: the chart renders once per three samples while its history fills.
    void SetFastRefresh(int flag);

    CDxChartTrend* Chart() const { return m_pChart; }
    const ChartShowFlags& ShowFlags() const { return m_show; }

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
    std::string ExportPrefix(const char* kind) const;

    CIniFile m_iniChart;
    ChartShowFlags m_show{};
    int m_nSensorIndex = 1;
    CDxPngCtl* m_pPicture = nullptr;
    std::array<CXTPButton, 5> m_buttons;
    CDxChartTrend* m_pChart = nullptr;
};
