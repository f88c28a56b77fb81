// The notice dialog behind ShowPrompt: a read-only text and "OK".
#pragma once

#include "Dialog.h"

class CMessageDlg : public CDialog {
    Q_OBJECT
  public:
    explicit CMessageDlg(QWidget* parent = nullptr);
    QString m_strText;

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
};
