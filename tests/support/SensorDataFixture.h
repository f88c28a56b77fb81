// The two samples behind tests/records/fixtures/sensor-data-2rows.txt, the reference
// export file that the export writer and the sensor page's data export are compared with.
#pragma once

#include "TrendSample.h"

#include <array>
#include <cstdlib>
#include <string>

// Times are local to Asia/Shanghai, as korvane_test sets TZ.
inline std::array<TrendSample, 2> SensorDataFixtureRows() {
    TrendSample a;
    a.Time = 1741327509; // 2025-03-07 14:05:09
    a.msTime = 7;
    a.T_Shell = 23.5f;
    a.Acc_X = 0.13f;
    a.Vel_X = 2.25f;
    a.Disp_X = 120;
    a.Disp_Z = -5.25f;
    TrendSample b;
    b.Time = 1741327510;
    b.T_Shell = -327.68f;
    b.Acc_X = 1234567.0f; // wider than its field: the rest of the line moves right
    b.Vel_X = 655.35f;
    b.Disp_X = 65535;
    b.Acc_Y = 1, b.Vel_Y = 2, b.Disp_Y = 3, b.Acc_Z = 4, b.Vel_Z = 5, b.Disp_Z = 6;
    return {a, b};
}

inline std::string SensorDataFixturePath() {
    const char* source = std::getenv("KORVANE_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/records/fixtures/sensor-data-2rows.txt";
}
