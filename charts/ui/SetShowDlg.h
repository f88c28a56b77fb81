// The curve-visibility dialog: one check box per trend channel, taken over only through "设置".
#pragma once

#include "ChartLayout.h"
#include "Dialog.h"

class CSetShowDlg : public CDialog {
    Q_OBJECT

  public:
    explicit CSetShowDlg(QWidget* parent = nullptr);

    ChartShowFlags m_show{};

  protected:
    void DoDataExchange(CDataExchange& dx) override;
};
