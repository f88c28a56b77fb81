// Single-instance guard: an flock on a lock file named after the program's mutex,
// held for the life of the process and released by the system when it dies.
#pragma once

#include <string>

class InstanceLock {
public:
    explicit InstanceLock(std::string name = "QuorvelExt");
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Result { Acquired, AlreadyRunning, Failed };
    // Lock file in $XDG_RUNTIME_DIR, else /tmp.
    Result Acquire();
    void Release();
    const std::string& Path() const { return m_path; }
    // Reason of a Failed acquisition.
    const std::string& Error() const { return m_error; }

private:
    std::string m_path;
    std::string m_error;
    int m_fd = -1;
};
