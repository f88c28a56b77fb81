// "输入轴承结构(尺寸)参数": the dimensions of a rolling bearing, turned into its coefficients by the caller.
#pragma once

#include "Dialog.h"

class CSetBRParDlg : public CDialog {
    Q_OBJECT
  public:
    explicit CSetBRParDlg(QWidget* parent = nullptr);

    float m_fPitchDia = 0;   // D, mm
    float m_fRollDia = 0;    // d, mm
    unsigned m_nRollers = 0; // Z
    float m_fAngle = 0;      // contact angle, degrees

  protected:
    void DoDataExchange(CDataExchange& dx) override;
};
