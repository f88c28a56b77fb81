// Waiting for a child process the test started, without blocking on it forever.
#pragma once

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>

// Waits for `pid` to end, at most `bound`; true when it ended (and was reaped).
inline bool WaitForChildExit(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        poll(nullptr, 0, 5);
    }
}
