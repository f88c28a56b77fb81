#include "ZoneColours.h"

ChartRgb ZoneColour(VibrationZone zone) {
    switch (zone) {
    case VibrationZone::A:
        return {0, 176, 80};
    case VibrationZone::B:
        return {170, 210, 40};
    case VibrationZone::C:
        return {255, 140, 0};
    case VibrationZone::D:
        return {220, 0, 0};
    case VibrationZone::None:
        break;
    }
    return kChartWhite;
}

// Black reads on green, yellow-green and orange; on red only white does.
ChartRgb ZoneTextColour(VibrationZone zone) {
    return zone == VibrationZone::D ? kChartWhite : kChartBlack;
}
