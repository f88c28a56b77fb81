// What the record benchmarks share: a clock in ms, a statement run with its failure said, and the
// delivered schema's scripts as text.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace recordbench {

using Clock = std::chrono::steady_clock;

inline double Millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline bool Exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), sqlite3_errmsg(db));
        return false;
    }
    return true;
}

inline std::string ReadText(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The tables, indexes and triggers of a new "DataRecord.mdb".
inline std::string DeliveredSchema() {
    return ReadText(KORVANE_RECORD_SCHEMA) + ReadText(KORVANE_RECORD_SUPPORT);
}

} // namespace recordbench
