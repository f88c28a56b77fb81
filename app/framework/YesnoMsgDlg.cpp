/*
 * A prompt dialog like CMessageDlg, except that one more control accepts it through OnOK when
 * clicked.
 */
#include "YesnoMsgDlg.h"

#include "PromptLayout.h"

CYesnoMsgDlg::CYesnoMsgDlg(QWidget* parent) : CDialog(1002, parent) {
    MapClick(1071, [this] { OnOK(); });
}

void CYesnoMsgDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(1055, m_strText);
}

bool CYesnoMsgDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    GrowPromptToText(*this, 1055);
    return true;
}
