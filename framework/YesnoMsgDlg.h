// The question dialog behind AskYesNo: a read-only text, "是" (OK) and "否" (cancel).
#pragma once

#include "Dialog.h"

class CYesnoMsgDlg : public CDialog {
    Q_OBJECT
  public:
    explicit CYesnoMsgDlg(QWidget* parent = nullptr);
    QString m_strText = QStringLiteral("-");

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
};
