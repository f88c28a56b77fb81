#include "SetChartDlg.h"

#include "SetChartDlgIds.h"

#include <charconv>

using namespace SetChartDlgIds;

namespace {

struct RangeEdit {
    int id;
    float CSetChartDlg::*value;
};

constexpr RangeEdit kEdits[] = {
    {IDC_T_MIN, &CSetChartDlg::m_fTMin}, {IDC_T_MAX, &CSetChartDlg::m_fTMax},
    {IDC_A_MAX, &CSetChartDlg::m_fAMax}, {IDC_V_MAX, &CSetChartDlg::m_fVMax},
    {IDC_D_MAX, &CSetChartDlg::m_fDMax},
};

// The shortest text that reads back as the same float, so confirming unchanged
// edits never alters a range (six significant digits would, from 100000.1 up).
QString ShortestText(float v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? QString::fromLatin1(buf, static_cast<qsizetype>(end - buf)) : QString();
}

} // namespace

CSetChartDlg::CSetChartDlg(QWidget* parent) : CDialog(IDD, parent) {
    MapClick(IDC_SET, [this] { OnOK(); });
}

void CSetChartDlg::SetRanges(const ChartRanges& r) {
    m_fTMin = r.TMin;
    m_fTMax = r.TMax;
    m_fAMax = r.AMax;
    m_fVMax = r.VMax;
    m_fDMax = r.DMax;
}

void CSetChartDlg::DoDataExchange(CDataExchange& dx) {
    for (const RangeEdit& e : kEdits) {
        if (dx.SaveAndValidate()) {
            dx.Text(e.id, this->*e.value);
        } else {
            SetDlgItemText(e.id, ShortestText(this->*e.value));
        }
    }
}
