/*
 * Builds the notice dialog from template IDD, passes m_strText to the template's text item by data
 * exchange, and then grows the dialog to fit that text.
 */
#include "MessageDlg.h"

#include "MessageDlgIds.h"
#include "PromptLayout.h"

using namespace MessageDlgIds;

CMessageDlg::CMessageDlg(QWidget* parent) : CDialog(IDD, parent) {}

void CMessageDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(IDC_TEXT, m_strText);
}

bool CMessageDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    GrowPromptToText(*this, IDC_TEXT);
    return true;
}
