/*
 * Reads free space with statvfs and sorts it into Ok, Low and Full against fixed limits. A state
 * is left only once space has moved past the limit by the hysteresis margin. Judge keeps the state
 * and writes the message only when the state changes.
 */
#include "DiskSpace.h"

#include <sys/statvfs.h>

int64_t FreeDiskBytes(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) {
        return -1;
    }
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

bool DiskSpaceWatch::Judge(const std::string& path, int64_t freeBytes) {
    // A failed measurement (-1) leaves the state and the text as they were.
    if (freeBytes < 0) {
        return false;
    }
    DiskState next = m_state;
    // Example: in Full, 300 MiB free stays Full because it is below 256 + 64 MiB, while 330 MiB
    // goes to Low.
    if (freeBytes < kDiskFloorBytes) {
        next = DiskState::Full;
    } else if (freeBytes < kDiskWarnBytes) {
        // Out of Full only with room to spare; into Low from Ok at once.
        if (m_state == DiskState::Ok || freeBytes >= kDiskFloorBytes + kDiskHysteresisBytes) {
            next = DiskState::Low;
        }
    } else if (m_state == DiskState::Ok || freeBytes >= kDiskWarnBytes + kDiskHysteresisBytes) {
        next = DiskState::Ok;
    } else if (m_state == DiskState::Full && freeBytes >= kDiskFloorBytes + kDiskHysteresisBytes) {
        next = DiskState::Low;
    }
    if (next == m_state) {
        return false;
    }
    m_state = next;
    // Whole MiB, rounded down.
    const std::string mb = std::to_string(freeBytes >> 20);
    switch (next) {
    case DiskState::Low:
        m_text = "磁盘空间不足: " + path + " 剩余 " + mb + " MB";
        break;
    case DiskState::Full:
        m_text = "磁盘空间不足: " + path + " 剩余 " + mb + " MB，低于" +
                 std::to_string(kDiskFloorBytes >> 20) + " MB，已暂停写入数据库，新数据暂存待写";
        break;
    case DiskState::Ok:
        m_text = "磁盘空间已恢复: " + path + " 剩余 " + mb + " MB";
        break;
    }
    return true;
}
