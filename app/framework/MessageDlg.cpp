/*
 * A prompt dialog whose control bound to m_strText grows to fit the text when the dialog opens.
 */
#include "MessageDlg.h"

#include "PromptLayout.h"

CMessageDlg::CMessageDlg(QWidget* parent) : CDialog(146, parent) {}

void CMessageDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(1055, m_strText);
}

bool CMessageDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    GrowPromptToText(*this, 1055);
    return true;
}
