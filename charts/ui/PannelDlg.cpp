/*
 * Runs one sensor's page. A 350 ms timer rewrites the value cells from the shared SensorTable,
 * ShowJudgement colours the velocity cells, zone label and temperature cell, and TakeSample feeds
 * the chart. The buttons open the axis, curve and alarm dialogs or export the chart. OnInitDialog
 * loads the sensor's chart and alarm settings before the first render, so the sensor index must be
 * set first. Each dialog's result is applied and redrawn before it is saved, so a failed save
 * brings only a prompt.
 */
#include "PannelDlg.h"
#include "ZoneColours.h"

#include "Config.h"
#include "DxChartTrend.h"
#include "DxPngCtl.h"
#include "PannelDlgIds.h"
#include "Prompt.h"
#include "ResourceIds.h"
#include "SensorDataFile.h"
#include "SetAlarmDlg.h"
#include "SetChartDlg.h"
#include "SetShowDlg.h"

#include <QStringList>

#include <cstdio>

#include <vector>

namespace {

using namespace PannelDlgIds;

struct ButtonSetup {
    int id;
    int icon;
    const char* tooltip;
};

// OnInitDialog takes this table by index, so entry i sets up m_buttons[i]; the table needs at
// least as many entries as m_buttons has, in the same order.
constexpr ButtonSetup kButtons[] = {
    {IDC_SET_AXES, IDI_AXES, "调整坐标轴范围!"},
    {IDC_EXPORT_IMAGE, IDI_EXPORT_IMAGE, "导出当前曲线为PNG图片!"},
    {IDC_EXPORT_DATA, IDI_EXPORT, "导出数据到文本文件中!"},
    {IDC_CLEAR_CURVES, IDI_CLEAR, "清除缓存，重新绘制!"},
    {IDC_CHOOSE_CURVES, IDI_CHOOSE_CURVES, "设置曲线是否显示!"},
    {IDC_ALARM_SETTINGS, IDI_ALARM, "设置机器分组与振动报警界限!"},
};

// The X, Y and Z velocity cells, the zone label and the temperature cell: what a judgement colours.
constexpr int kJudgedCells[5] = {IDC_X_VEL, IDC_Y_VEL, IDC_Z_VEL, IDC_ZONE, IDC_TEMP};

// For None, an empty sheet removes the cell's own styling, so the page's sheet from CellStyleSheet
// applies again.
QString ZoneStyle(VibrationZone zone) {
    if (zone == VibrationZone::None) {
        return {};
    }
    const ChartRgb bg = ZoneColour(zone), fg = ZoneTextColour(zone);
    // The text colour comes first and the background second: the first three arguments fill color,
    // the last three fill background-color.
    return QStringLiteral("color: rgb(%1, %2, %3); background-color: rgb(%4, %5, %6);")
        .arg(fg.r)
        .arg(fg.g)
        .arg(fg.b)
        .arg(bg.r)
        .arg(bg.g)
        .arg(bg.b);
}

// Describes one value cell: its label, how its number is formatted, and the function that takes
// the number out of SensorData. The block decides both whether the cell shows a number and which
// colour group it falls in.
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
    {IDC_X_ACC, "%1.2f", kSteady, [](const SensorData& d) { return d.Xacc; }},
    {IDC_Y_ACC, "%1.2f", kSteady, [](const SensorData& d) { return d.Yacc; }},
    {IDC_Z_ACC, "%1.2f", kSteady, [](const SensorData& d) { return d.Zacc; }},
    {IDC_X_VEL, "%1.2f", kSteady, [](const SensorData& d) { return d.Xvel; }},
    {IDC_Y_VEL, "%1.2f", kSteady, [](const SensorData& d) { return d.Yvel; }},
    {IDC_Z_VEL, "%1.2f", kSteady, [](const SensorData& d) { return d.Zvel; }},
    {IDC_X_DISP, "%1.0f", kSteady, [](const SensorData& d) { return d.Xdisp; }},
    {IDC_Y_DISP, "%1.0f", kSteady, [](const SensorData& d) { return d.Ydisp; }},
    {IDC_Z_DISP, "%1.0f", kSteady, [](const SensorData& d) { return d.Zdisp; }},
    {IDC_TEMP, "%1.1f", kSteady, [](const SensorData& d) { return d.Temp; }},
    {IDC_Z_0_5X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[0]; }},
    {IDC_Z_1X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[1]; }},
    {IDC_Z_1_5X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[2]; }},
    {IDC_Z_2X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[3]; }},
    {IDC_Z_3X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[4]; }},
    {IDC_Z_4X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[5]; }},
    {IDC_Z_5X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[6]; }},
    {IDC_Z_6X, "%1.2f", kSpectrum, [](const SensorData& d) { return d.Spectrum[7]; }},
    {IDC_MAX_ORDER, "%1.1f", kOrder, [](const SensorData& d) { return d.MaxOrder; }},
    {IDC_MAX_ORDER_ENERGY, "%1.2f", kOrder, [](const SensorData& d) { return d.MaxOrderEnergy; }},
};

// Steady values blue, spectrum dark red, highest order orange; all over the page's own background.
QString CellStyleSheet() {
    const struct {
        PollBlockKind block;
        const char* colour;
    } groups[] = {
        {kSteady, "rgb(0, 0, 255)"},
        {kSpectrum, "rgb(128, 0, 0)"},
        {kOrder, "rgb(255, 128, 0)"},
    };
    QString sheet;
    for (const auto& g : groups) {
        QStringList selectors;
        for (const ValueCell& cell : kCells) {
            if (cell.block == g.block) {
                // Selects a label by its object name, ctl followed by the id. For the orange group
                // this yields the two highest-order cells, joined into one rule.
                selectors << QStringLiteral("QLabel#ctl%1").arg(cell.id);
            }
        }
        sheet +=
            selectors.join(QStringLiteral(", ")) +
            QStringLiteral(" { color: %1; background-color: transparent; }\n").arg(QLatin1String(g.colour));
    }
    return sheet;
}

} // namespace

CPannelDlg::CPannelDlg(const AcquisitionState& acq, const AppPaths& paths, QWidget* parent)
    : CDialog(IDD, parent), m_acq(acq), m_paths(paths) {
    m_pChart = Adopt<CDxChartTrend>(IDC_CHART);
    m_pPicture = Adopt<CDxPngCtl>(IDC_LOGO);
    setStyleSheet(CellStyleSheet());
    MapClick(IDC_SET_AXES, [this] { OnSetAxes(); });
    MapClick(IDC_CHOOSE_CURVES, [this] { OnChooseCurves(); });
    MapClick(IDC_CLEAR_CURVES, [this] { OnClearCurves(); });
    MapClick(IDC_EXPORT_IMAGE, [this] { OnExportImage(); });
    MapClick(IDC_EXPORT_DATA, [this] { OnExportData(); });
    MapClick(IDC_ALARM_SETTINGS, [this] { OnAlarmSettings(); });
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
    m_iniChart.SetPath(m_paths.AppFile(chartini::kFile));
    m_pPicture->SetImagePath(QString::fromStdString(DeliveredFile("vela_logo.png")));

    // Chart settings are read for m_nSensorIndex, so SetSensorIndex must come before the page is
    // initialised. Anything that could not be loaded is kept as a notice, and the refused alarm
    // settings are added below.
    const ChartSettings settings = LoadChartSettings(m_iniChart, m_nSensorIndex);
    m_loadNotices = settings.notices;
    m_pChart->SetRanges(settings.ranges);
    m_show = settings.show;
    m_pChart->SetShowFlags(m_show);
    m_iniConfig.SetPath(m_paths.AppFile(ini::kConfigFile));
    const LoadedAlarmSettings alarm = LoadAlarmSettings(m_iniConfig, m_nSensorIndex);
    m_alarm = alarm.settings;
    AddNotices(m_loadNotices, alarm.refused);
    ApplyAlarmSettings();
    // The first render comes only after ranges, show flags and velocity marks are all set, so it
    // already uses them.
    m_pChart->PrepareImage();

    SetTimer(kRefreshTimer, kRefreshMs);
    return true;
}

void CPannelDlg::SetFastRefresh(int flag) {
    m_pChart->SetFastRefresh(flag);
}

void CPannelDlg::OnTimer(int id) {
    if (id == kRefreshTimer) {
        RefreshValues();
    }
}

void CPannelDlg::RefreshValues() {
    // An index outside the table leaves every cell as it is.
    if (m_nSensorIndex < 0 || m_nSensorIndex >= kSensorCount) {
        return;
    }
    const SensorData& d = m_acq.SensorTable[static_cast<std::size_t>(m_nSensorIndex)];
    for (const ValueCell& c : kCells) {
        // A block the sensor did not send in its latest reads shows no number, not its last one.
        if (!m_acq.SensorStates.BlockValid(m_nSensorIndex, c.block)) {
            SetDlgItemText(c.id, QStringLiteral("-"));
            continue;
        }
        // The C library's rounding (half to even), as in the chart labels and export files.
        char text[64];
        // For example, Xdisp 12.6 with %1.0f gives 13, and Temp 21.04 with %1.1f gives 21.0.
        std::snprintf(text, sizeof text, c.format, static_cast<double>(c.value(d)));
        SetDlgItemText(c.id, QString::fromLatin1(text));
    }
}

void CPannelDlg::ShowJudgement(const SensorZone& zone, VibrationZone temperatureLevel) {
    SetDlgItemText(IDC_ZONE, QString::fromUtf8(ZoneLabel(zone.zone)));
    for (std::size_t i = 0; i < m_styled.size(); ++i) {
        // Cells 0 to 2 are the X, Y and Z velocities: only the one whose index equals zone.axis
        // takes the zone, and the others take None. Cell 3, the zone label, always takes the zone,
        // and cell 4 takes the temperature level. With axis 1 and zone z, only the Y velocity cell
        // and the label get the colours of z.
        const VibrationZone z = i < 3 ? (zone.axis == static_cast<int>(i) ? zone.zone : VibrationZone::None)
                                : i == 3 ? zone.zone
                                         : temperatureLevel;
        // m_styled starts with every entry empty, so the first judgement styles all five cells;
        // later calls touch only the cells whose zone changed.
        if (m_styled[i] == z) {
            continue;
        }
        m_styled[i] = z;
        // The cell's own sheet wins over the page's, which keeps the blue text without a zone.
        if (QWidget* cell = GetDlgItem(kJudgedCells[i])) {
            cell->setStyleSheet(ZoneStyle(z));
        }
    }
}

void CPannelDlg::TakeSample(const TrendSample& sample) {
    // A sample carries all its values or none (the sensor was not online).
    if (HasValue(sample.T_Shell)) {
        m_pChart->AddPoint(sample);
    } else {
        m_pChart->MarkGap();
    }
}

void CPannelDlg::OnSetAxes() {
    CSetChartDlg dlg(this);
    dlg.SetRanges(m_pChart->Ranges());
    if (dlg.DoModal() != IDOK) {
        return;
    }
    // The new ranges are applied and drawn before the save, so the chart uses them even when
    // saving fails.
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

// The chart marks where zone C and zone D begin.
void CPannelDlg::ApplyAlarmSettings() {
    const ZoneLimits l = m_alarm.Limits();
    m_pChart->SetVelocityMarks({{l.bc, "B/C"}, {l.cd, "C/D"}});
}

void CPannelDlg::OnAlarmSettings() {
    CSetAlarmDlg dlg(m_nSensorIndex, this);
    dlg.m_settings = m_alarm;
    if (dlg.DoModal() != IDOK) {
        return;
    }
    m_alarm = dlg.m_settings;
    // The marks are set before the redraw and the signal, so the chart and the judgement both move
    // to the new settings before the save is tried.
    ApplyAlarmSettings();
    m_pChart->Redraw();
    emit alarmSettingsChanged();
    if (const FileResult saved = SaveAlarmSettings(m_iniConfig, m_nSensorIndex, m_alarm); !saved) {
        ShowPrompt(SaveFailureText(saved));
    }
}

void CPannelDlg::OnClearCurves() {
    m_pChart->ClearPoints();
    m_pChart->Redraw();
}

std::string CPannelDlg::ExportPrefix(const char* kind) const {
    // The sensor is numbered from 1 here, so index 0 gives a prefix beginning with 传感器1.
    return "传感器" + std::to_string(m_nSensorIndex + 1) + kind;
}

void CPannelDlg::OnExportImage() {
    const ExportResult r =
        m_pChart->SaveImage(DesktopExportPath(m_paths.DesktopDir, ExportPrefix("趋势"), ".png"));
    if (!r) {
        ShowPrompt(ExportFailureText(r.path, r.reason));
        return;
    }
    OpenOnDesktop(r.path);
}

void CPannelDlg::OnExportData() {
    // The buffer is sized to the history's capacity so CopyPoints has room for a full history; n
    // is how many rows it filled.
    std::vector<TrendSample> rows(TrendHistory::kCapacity);
    const int n = m_pChart->CopyPoints(rows.data());
    // An empty history writes no file and shows no prompt.
    if (n == 0) {
        return;
    }
    if (const ExportResult r = WriteSensorDataFile(
            DesktopExportPath(m_paths.DesktopDir, ExportPrefix("数据"), ".txt"), rows.data(), n);
        !r) {
        ShowPrompt(ExportFailureText(r.path, r.reason));
    }
}
