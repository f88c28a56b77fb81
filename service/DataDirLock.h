// One service per data directory: an flock on "korvaned.lock" in it, holding the holder's process
// id, released by the system when the process ends however it ends.
#pragma once

#include <string>

class DataDirLock {
  public:
    DataDirLock() = default;
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

    // Empty when taken; otherwise why not, in words (naming the process that holds it).
    std::string Acquire(const std::string& dir);

  private:
    int m_fd = -1;
};
