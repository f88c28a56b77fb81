#include "SetExpDlg.h"

#include "SetExpDlgIds.h"

#include <array>

using namespace SetExpDlgIds;

CSetExpDlg::CSetExpDlg(QWidget* parent) : CDialog(IDD, parent) {
    // The six buttons choose sensors 1..6 and end the dialog; the close box cancels.
    constexpr std::array<int, 6> kSensorButtons = {IDC_SENSOR1, IDC_SENSOR2, IDC_SENSOR3,
                                                   IDC_SENSOR4, IDC_SENSOR5, IDC_SENSOR6};
    for (int sensor = 1; sensor <= 6; ++sensor) {
        MapClick(kSensorButtons[static_cast<std::size_t>(sensor - 1)], [this, sensor] {
            m_nSensor = sensor;
            EndDialog(IDOK);
        });
    }
}
