#include "BusTiming.h"

// Values before "Config.ini" is loaded.
int BusTimeout = 300;
int PollInterval = 500;
double RecordInterval = 1.0;
bool PortOpen = false;
