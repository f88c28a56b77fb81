#include "MessageDlg.h"

CMessageDlg::CMessageDlg(QWidget* parent) : CDialog(146, parent) {}

void CMessageDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(1055, m_strText);
}
