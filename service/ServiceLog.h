// The service's log: one line each on standard error, with the priority prefix journald reads
// ("<3>" errors, "<4>" warnings, "<6>" notices).
#pragma once

#include <string>

enum class LogPriority { Error = 3, Warning = 4, Notice = 6 };

// Writes "<p>text\n" in one write, so that lines of two threads never interleave.
void ServiceLog(LogPriority priority, const std::string& text);

// Says something once per change: a reason repeated every 2 s is written only when it differs
// from the last one; Clear() lets the next one through.
class LogOnce {
  public:
    void Say(LogPriority priority, const std::string& text);
    void Clear() { m_last.clear(); }

  private:
    std::string m_last;
};
