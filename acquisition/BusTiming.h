// Runtime bus timing and the index-to-line-setting tables shared by the main window,
// the polling cycle, the bus scan and the parameter dialog.
#pragma once

#include <array>
#include <cstdint>

extern int BusTimeout;        // ms a request waits for its reply (50..300)
extern int PollInterval;      // ms between polling ticks (at least 500)
extern double RecordInterval; // s between trend samples and database rows (0.3..1800)
extern bool PortOpen;         // the main window holds the serial port open; gates polling, sampling, recording

extern const std::array<int, 6> BaudTable;         // 2400 .. 115200 by list index
extern const std::array<uint8_t, 3> ParityTable;   // none, odd, even as the serial library's codes
