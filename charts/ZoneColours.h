// How a vibration zone looks: the background of a cell or the tint of a tab in the zone, and the
// text colour that reads on it.
#pragma once

#include "ChartLayout.h"
#include "VibrationZones.h"

ChartRgb ZoneColour(VibrationZone zone);
ChartRgb ZoneTextColour(VibrationZone zone);
