#include "PannelDlg.h"

#include "AppPaths.h"
#include "BusTiming.h"
#include "DxChartTrend.h"
#include "DxPngCtl.h"
#include "Prompt.h"
#include "SensorData.h"
#include "SensorDataFile.h"
#include "SensorReadings.h"
#include "SetChartDlg.h"
#include "SetShowDlg.h"

#include <QStringList>

#include <cstdio>

#include <vector>

namespace {

struct ButtonSetup {
    int id;
    int icon;
    const char* tooltip;
};

constexpr ButtonSetup kButtons[] = {
    {1053, 140, "调整坐标轴范围!"}, {1052, 139, "导出当前曲线为PNG图片!"}, {1054, 137, "导出数据到文本文件中!"},
    {1051, 141, "清除缓存，重新绘制!"}, {1056, 161, "设置曲线是否显示!"},
};

struct ValueCell {
    int id;
    const char* format;
    PollBlockKind block; // the read the value comes from
    float (*value)(const SensorData&);
};

constexpr PollBlockKind kSteady = PollBlockKind::Steady;
constexpr PollBlockKind kSpectrum = PollBlockKind::Spectrum;
constexpr PollBlockKind kOrder = PollBlockKind::MaxOrder;

constexpr ValueCell kCells[] = {
    {1015, "%1.2f", kSteady, [](const SensorData& d) { return d.Xacc; }},
    {1032, "%1.2f", kSteady, [](const SensorData& d) { return d.Yacc; }},
    {1040, "%1.2f", kSteady, [](const SensorData& d) { return d.Zacc; }},
    {1016, "%1.2f", kSteady, [](const SensorData& d) { return d.Xvel; }},
    {1034, "%1.2f", kSteady, [](const SensorData& d) { return d.Yvel; }},
    {1039, "%1.2f", kSteady, [](const SensorData& d) { return d.Zvel; }},
    {1018, "%1.0f", kSteady, [](const SensorData& d) { return d.Xdisp; }},
    {1035, "%1.0f", kSteady, [](const SensorData& d) { return d.Ydisp; }},
    {1038, "%1.0f", kSteady, [](const SensorData& d) { return d.Zdisp; }},
    {1037, "%1.1f", kSteady, [](const SensorData& d) { return d.Temp; }},
    {1041, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[0]; }},
    {1042, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[1]; }},
    {1043, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[2]; }},
    {1044, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[3]; }},
    {1045, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[4]; }},
    {1046, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[5]; }},
    {1047, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[6]; }},
    {1048, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[7]; }},
    {1050, "%1.1f", kOrder, [](const SensorData& d) { return d.MaxOrder; }},
    {1055, "%1.2f", kOrder, [](const SensorData& d) { return d.MaxOrderEnergy; }},
};

// Steady values blue, spectrum dark red, highest order orange; all over the page's own background.
QString CellStyleSheet() {
    const struct {
        std::initializer_list<int> ids;
        const char* colour;
    } groups[] = {
        {{1015, 1016, 1018, 1032, 1034, 1035, 1037, 1038, 1039, 1040}, "rgb(0, 0, 255)"},
        {{1041, 1042, 1043, 1044, 1045, 1046, 1047, 1048}, "rgb(128, 0, 0)"},
        {{1050, 1055}, "rgb(255, 128, 0)"},
    };
    QString sheet;
    for (const auto& g : groups) {
        QStringList selectors;
        for (int id : g.ids) {
            selectors << QStringLiteral("QLabel#ctl%1").arg(id);
        }
        sheet += selectors.join(QStringLiteral(", ")) +
                 QStringLiteral(" { color: %1; background-color: transparent; }\n").arg(QLatin1String(g.colour));
    }
    return sheet;
}

} // namespace

CPannelDlg::CPannelDlg(QWidget* parent) : CDialog(1000, parent) {
    m_pChart = Adopt<CDxChartTrend>(1049);
    m_pPicture = Adopt<CDxPngCtl>(1084);
    setStyleSheet(CellStyleSheet());
    MapClick(1053, [this] { OnSetAxes(); });
    MapClick(1056, [this] { OnChooseCurves(); });
    MapClick(1051, [this] { OnClearCurves(); });
    MapClick(1052, [this] { OnExportImage(); });
    MapClick(1054, [this] { OnExportData(); });
    // A click on the chart shows (or removes) the read-out at the next paint.
    connect(m_pChart, &CDxChartTrend::clicked, m_pChart, qOverload<>(&QWidget::update));
}

bool CPannelDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i].Attach(Item<QPushButton>(kButtons[i].id));
        m_buttons[i].SetIcon(QSize(16, 16), kButtons[i].icon);
        m_buttons[i].SetTooltip(QString::fromUtf8(kButtons[i].tooltip));
    }
    m_iniChart.SetPath(AppFile(chartini::kFile));
    m_pPicture->SetImagePath(QString::fromStdString(DeliveredFile("vela_logo.png")));

    const ChartSettings settings = LoadChartSettings(m_iniChart, m_nSensorIndex);
    m_pChart->SetRanges(settings.ranges);
    m_show = settings.show;
    m_pChart->SetShowFlags(m_show);
    m_pChart->PrepareImage();

    SetTimer(kRefreshTimer, kRefreshMs);
    SetRecordInterval(static_cast<float>(RecordInterval));
    return true;
}

void CPannelDlg::SetRecordInterval(float seconds) {
    KillTimer(kSampleTimer);
    // In single precision, so that 0.7 s samples every 700 ms rather than 699.
    m_nSamplePeriodMs = static_cast<int>(seconds * 1000.0f);
    SetTimer(kSampleTimer, m_nSamplePeriodMs);
}

void CPannelDlg::SetFastRefresh(int flag) { m_pChart->SetFastRefresh(flag); }

void CPannelDlg::OnTimer(int id) {
    if (id == kRefreshTimer) {
        RefreshValues();
    } else if (id == kSampleTimer) {
        TakeSample();
    }
}

void CPannelDlg::RefreshValues() {
    if (m_nSensorIndex < 0 || m_nSensorIndex >= kSensorCount) {
        return;
    }
    const SensorData& d = SensorTable[static_cast<std::size_t>(m_nSensorIndex)];
    for (const ValueCell& c : kCells) {
        // A block the sensor did not send in its latest reads shows no number, not its last one.
        if (!SensorStates.BlockValid(m_nSensorIndex, c.block)) {
            SetDlgItemText(c.id, QStringLiteral("-"));
            continue;
        }
        // The C library's rounding (half to even), as in the chart labels and export files.
        char text[64];
        std::snprintf(text, sizeof text, c.format, static_cast<double>(c.value(d)));
        SetDlgItemText(c.id, QString::fromLatin1(text));
    }
}

void CPannelDlg::TakeSample() {
    if (m_nSensorIndex < 0 || m_nSensorIndex >= kSensorCount) {
        return;
    }
    if (!PortOpen || !SensorStates.Online(m_nSensorIndex)) {
        m_pChart->MarkGap(); // nothing the sensor said: no point, and no line across the time
        return;
    }
    int32_t seconds = 0;
    uint16_t ms = 0;
    CurrentTimeStamp(seconds, ms);
    const SensorData& d = SensorTable[static_cast<std::size_t>(m_nSensorIndex)];
    m_pChart->AddPoint(TrendSample::FromSensor(d, seconds, ms));
}

void CPannelDlg::OnSetAxes() {
    CSetChartDlg dlg(this);
    dlg.SetRanges(m_pChart->Ranges());
    if (dlg.DoModal() != IDOK) {
        return;
    }
    m_pChart->SetRanges(dlg.Ranges());
    m_pChart->Redraw();
    if (const FileResult saved = SaveChartRanges(m_iniChart, m_nSensorIndex, dlg.Ranges()); !saved) {
        ShowPrompt(SaveFailureText(saved));
    }
}

void CPannelDlg::OnChooseCurves() {
    CSetShowDlg dlg(this);
    dlg.m_show = m_show;
    if (dlg.DoModal() != IDOK) {
        return;
    }
    m_show = dlg.m_show;
    m_pChart->SetShowFlags(m_show);
    m_pChart->Redraw();
    if (const FileResult saved = SaveChartShowFlags(m_iniChart, m_nSensorIndex, m_show); !saved) {
        ShowPrompt(SaveFailureText(saved));
    }
}

void CPannelDlg::OnClearCurves() {
    m_pChart->ClearPoints();
    m_pChart->Redraw();
}

std::string CPannelDlg::ExportPrefix(const char* kind) const {
    return "传感器" + std::to_string(m_nSensorIndex + 1) + kind;
}

void CPannelDlg::OnExportImage() {
    const ExportResult r = m_pChart->SaveImage(DesktopExportPath(ExportPrefix("趋势"), ".png"));
    if (!r) {
        ShowPrompt(ExportFailureText(r.path, r.reason));
        return;
    }
    OpenOnDesktop(r.path);
}

void CPannelDlg::OnExportData() {
    std::vector<TrendSample> rows(TrendHistory::kCapacity);
    const int n = m_pChart->CopyPoints(rows.data());
    if (n == 0) {
        return;
    }
    if (const ExportResult r = WriteSensorDataFile(DesktopExportPath(ExportPrefix("数据"), ".txt"), rows.data(), n);
        !r) {
        ShowPrompt(ExportFailureText(r.path, r.reason));
    }
}
