// One writer per data directory, whichever program it is: an flock on "korvaned.lock" in it,
// holding the holder's process id and program name, released by the system when the process
// ends however it ends.
#pragma once

#include <string>

class DataDirLock {
  public:
    DataDirLock() = default;
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

    // Takes the lock of `dir` for `program` ("korvane", "korvaned"). Empty when taken; otherwise
    // why not, in words, naming the program and process that hold it.
    std::string Acquire(const std::string& dir, const std::string& program);

  private:
    int m_fd = -1;
};
