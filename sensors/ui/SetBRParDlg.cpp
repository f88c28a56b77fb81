#include "SetBRParDlg.h"

CSetBRParDlg::CSetBRParDlg(QWidget* parent) : CDialog(162, parent) {
    // "设置" takes the fields and ends with OK; a field that does not parse keeps it open
    // (one validation message, not one for the take and another for the OK).
    MapClick(1085, [this] { OnOK(); });
}

void CSetBRParDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(1086, m_fPitchDia);
    dx.Text(1077, m_fRollDia);
    dx.Text(1078, m_nRollers);
    dx.Text(1079, m_fAngle);
}
