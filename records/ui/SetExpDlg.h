// "导出指定传感器数据": picks the sensor whose recorded series is exported.
#pragma once

#include "Dialog.h"

class CSetExpDlg : public CDialog {
    Q_OBJECT
  public:
    explicit CSetExpDlg(QWidget* parent = nullptr);

    int m_nSensor = 1; // 1..6, valid when the dialog ended with IDOK
};
