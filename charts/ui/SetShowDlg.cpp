#include "SetShowDlg.h"

CSetShowDlg::CSetShowDlg(QWidget* parent) : CDialog(1004, parent) {
    MapClick(1062, [this] { OnOK(); });
}

void CSetShowDlg::DoDataExchange(CDataExchange& dx) {
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        dx.Check(kFirstCheck + ch, m_show[static_cast<std::size_t>(ch)]);
    }
}
