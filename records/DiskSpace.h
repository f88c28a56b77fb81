// Room left for recording on the database's file system. Below kDiskWarnBytes recording says so;
// below kDiskFloorBytes it stops writing rows, which then wait in the recorder's bounded queue
// (and the side file at exit) as for any refused write, until there is room again. The floor
// keeps room for the rollback journal of a write, that side file and the rest of the system.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int64_t kDiskWarnBytes = int64_t{1} << 30;    // 1 GiB
inline constexpr int64_t kDiskFloorBytes = int64_t{256} << 20; // 256 MiB
// Space must come back this far above a limit before the state goes back, so that a disk
// hovering at a limit is not said again at every write.
inline constexpr int64_t kDiskHysteresisBytes = int64_t{64} << 20;

enum class DiskState { Ok, Low, Full };

// Bytes an unprivileged writer may still use on the file system holding path; -1 when it cannot
// be told (then nothing is judged).
int64_t FreeDiskBytes(const std::string& path);

class DiskSpaceWatch {
  public:
    // Judges the free bytes of path's file system; true when the state changed, with the words
    // for it in Text(): "磁盘空间不足: <path> 剩余 <n> MB", and what recording does about it.
    bool Judge(const std::string& path, int64_t freeBytes);
    DiskState State() const { return m_state; }
    bool RowsAllowed() const { return m_state != DiskState::Full; }
    const std::string& Text() const { return m_text; }

  private:
    DiskState m_state = DiskState::Ok;
    std::string m_text;
};
