#include "ServiceLog.h"

#include <unistd.h>

void ServiceLog(LogPriority priority, const std::string& text) {
    std::string line = "<" + std::to_string(static_cast<int>(priority)) + ">";
    // A text of several lines is one entry per line, each with its priority.
    for (char c : text) {
        line += c;
        if (c == '\n') {
            line += "<" + std::to_string(static_cast<int>(priority)) + ">";
        }
    }
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, p, left);
        if (n <= 0) {
            return; // nowhere to say it
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void LogOnce::Say(LogPriority priority, const std::string& text) {
    if (text == m_last) {
        return;
    }
    m_last = text;
    ServiceLog(priority, text);
}
