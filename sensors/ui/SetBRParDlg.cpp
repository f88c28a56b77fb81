#include "SetBRParDlg.h"

#include "SetBRParDlgIds.h"

using namespace SetBRParDlgIds;

CSetBRParDlg::CSetBRParDlg(QWidget* parent) : CDialog(IDD, parent) {
    // "设置" takes the fields and ends with OK; a field that does not parse keeps it open
    // (one validation message, not one for the take and another for the OK).
    MapClick(IDC_SET, [this] { OnOK(); });
}

void CSetBRParDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(IDC_PITCH_DIA, m_fPitchDia);
    dx.Text(IDC_ROLL_DIA, m_fRollDia);
    dx.Text(IDC_ROLLERS, m_nRollers);
    dx.Text(IDC_ANGLE, m_fAngle);
}
