// Single-instance guard, per user: an flock on a lock file named after the program's mutex,
// held for the life of the process and released by the system when it dies.
#pragma once

#include <string>

// Where the lock lives: $XDG_RUNTIME_DIR, else $XDG_STATE_HOME/korvane, else
// ~/.local/state/korvane (relative values ignored, as the XDG rules say); never a directory
// shared with other users. "" without any home directory.
std::string InstanceLockDir();

class InstanceLock {
  public:
    explicit InstanceLock(std::string name = "QuorvelExt");
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Result { Acquired, AlreadyRunning, Failed };
    // Lock file "<name>.lock" in InstanceLockDir(): one per user. A lock directory that others
    // may write, and a lock file that is a link, no regular file or another user's, fail rather
    // than letting anybody else decide whether this user's program may start.
    Result Acquire();
    void Release();
    const std::string& Path() const { return m_path; }
    // "<lock file>: <reason>" of a Failed acquisition.
    const std::string& Error() const { return m_error; }

  private:
    std::string m_dir;
    std::string m_path;
    std::string m_error;
    int m_fd = -1;
};
