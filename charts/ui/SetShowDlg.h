// The curve-visibility dialog (1004): one check box per trend channel, taken over only through "设置".
#pragma once

#include "ChartLayout.h"
#include "Dialog.h"

class CSetShowDlg : public CDialog {
    Q_OBJECT

public:
    static constexpr int kFirstCheck = 1082; // channel i is check box 1082 + i

    explicit CSetShowDlg(QWidget* parent = nullptr);

    ChartShowFlags m_show{};

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
