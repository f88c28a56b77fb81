// Command line of korvane-sensorsim.
#pragma once

#include "SimBus.h"

#include <optional>
#include <string>
#include <vector>

struct SimOptions {
    std::string link;                 // pty mode: the symbolic link to create
    std::string device;               // device mode: a real serial device to serve
    std::optional<uint32_t> lineBaud; // device mode: line settings (default: the first sensor's)
    std::optional<SimParity> lineParity;
    std::vector<SensorConfig> sensors;
    bool pace = false; // reply bytes at the line's rate instead of all at once
    int latencyMs = 0; // before a reply's first byte; 5 by default with --pace
    // pty mode: the link goes (the pty closed) this long after the first request, and comes
    // back under the same name, to a new pty, this long after that.
    std::optional<int> unplugAfterMs;
    std::optional<int> replugAfterMs;
    bool verbose = false;
    bool help = false;
};

// Parses the command line (argv[0] excluded). On failure returns false with a message.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);
const char* SimUsage();
