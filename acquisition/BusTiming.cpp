#include "BusTiming.h"

// Values before "Config.ini" is loaded.
int BusTimeout = 300;
int PollInterval = 500;
double RecordInterval = 1.0;
bool PortOpen = false;

const std::array<int, 6> BaudTable = {2400, 4800, 9600, 19200, 38400, 115200};
const std::array<uint8_t, 3> ParityTable = {0, 1, 2};
