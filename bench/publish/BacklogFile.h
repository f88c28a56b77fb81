// A record database holding a backlog for the publisher to drain: rows of all six sensors at a
// fixed interval up to a given time, zone changes among them, and the publishing cursors at 0 (as
// after a long broker outage, or the first start with publishing on). Made by a bulk load in one
// transaction without sync, then connected once as the program connects, so that the file has all
// the program keeps beside `data` (count, alarm table, cursors). The summaries of these rows are
// not built: no publishing figure reads them.
#pragma once

#include <cstdint>
#include <string>

struct BacklogPlan {
    int64_t rows = 288000; // 24 h at 0.3 s
    int intervalMs = 300;
    int64_t endMs = 0; // the newest row's time, ms since 1970; 0: now
    int64_t alarms = 500;
    // This sensor (1..6; 0: none) sends nothing in one row of ten: its messages say "online": false.
    int silentSensor = 6;
};

struct BacklogFile {
    bool ok = false;
    std::string error;
    int64_t rows = 0; // as the cursors count them: rows and alarms not yet published
    int64_t alarms = 0;
    int64_t bytes = 0;
    double seconds = 0; // to make it
};

// Replaces whatever is at path.
BacklogFile MakeBacklogFile(const std::string& path, const BacklogPlan& plan = {});
