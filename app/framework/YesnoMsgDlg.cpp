#include "YesnoMsgDlg.h"

CYesnoMsgDlg::CYesnoMsgDlg(QWidget* parent) : CDialog(1002, parent) {
    MapClick(1071, [this] { OnOK(); });
}

void CYesnoMsgDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(1055, m_strText);
}
