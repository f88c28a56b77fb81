/*
 * Edits which trend curves are shown, one check box per channel. DoDataExchange pairs entry i of
 * m_show with the control id at position i of kChecks. The IDC_SET button runs OnOK, which copies
 * the boxes into m_show and closes the dialog.
 */
#include "SetShowDlg.h"

#include "SetShowDlgIds.h"

#include <array>

using namespace SetShowDlgIds;

namespace {

// In trend channel order (0 T_Shell ... 9 Disp_Z).
constexpr std::array<int, kTrendChannels> kChecks = {
    IDC_SHOW_TEMP,  IDC_SHOW_ACC_X, IDC_SHOW_ACC_Y,  IDC_SHOW_ACC_Z,  IDC_SHOW_VEL_X,
    IDC_SHOW_VEL_Y, IDC_SHOW_VEL_Z, IDC_SHOW_DISP_X, IDC_SHOW_DISP_Y, IDC_SHOW_DISP_Z};

} // namespace

CSetShowDlg::CSetShowDlg(QWidget* parent) : CDialog(IDD, parent) {
    MapClick(IDC_SET, [this] { OnOK(); });
}

void CSetShowDlg::DoDataExchange(CDataExchange& dx) {
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        dx.Check(kChecks[static_cast<std::size_t>(ch)], m_show[static_cast<std::size_t>(ch)]);
    }
}
