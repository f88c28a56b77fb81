/*
 * Builds the yes/no question dialog: the yes button closes it as OK, the text comes from
 * m_strText, and the prompt grows to fit that text.
 */
#include "YesnoMsgDlg.h"

#include "PromptLayout.h"
#include "YesnoMsgDlgIds.h"

using namespace YesnoMsgDlgIds;

CYesnoMsgDlg::CYesnoMsgDlg(QWidget* parent) : CDialog(IDD, parent) {
    MapClick(IDC_YES, [this] { OnOK(); });
}

void CYesnoMsgDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(IDC_TEXT, m_strText);
}

bool CYesnoMsgDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    GrowPromptToText(*this, IDC_TEXT);
    return true;
}
