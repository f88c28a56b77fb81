#include "SetExpDlg.h"

CSetExpDlg::CSetExpDlg(QWidget* parent) : CDialog(160, parent) {
    // Buttons 1081..1086 choose sensors 1..6 and end the dialog; the close box cancels.
    for (int sensor = 1; sensor <= 6; ++sensor) {
        MapClick(1080 + sensor, [this, sensor] {
            m_nSensor = sensor;
            EndDialog(IDOK);
        });
    }
}
