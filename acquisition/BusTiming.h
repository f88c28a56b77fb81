// Runtime bus timing shared by the main window, the polling cycle, the bus scan and the
// parameter dialog; the line-setting tables with the register map.
#pragma once

#include "RegisterMap.h"

extern int BusTimeout;        // ms a request waits for its reply (50..300)
extern int PollInterval;      // ms between polling ticks (at least 500)
extern double RecordInterval; // s between trend samples and database rows (0.3..1800)
extern bool PortOpen;         // the main window holds the serial port open; gates polling, sampling, recording
