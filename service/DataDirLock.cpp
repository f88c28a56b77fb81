/*
 * Takes an exclusive, non-blocking flock on a lock file in the data directory and keeps the
 * descriptor for the object's lifetime; the destructor's close releases it. On success it writes
 * its own process id into the file. When another process holds the lock, it reads back that
 * holder's id for the message.
 */
#include "DataDirLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

DataDirLock::~DataDirLock() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

std::string DataDirLock::Acquire(const std::string& dir) {
    const std::string path = dir + "/korvaned.lock";
    // Never through a link somebody planted: the lock file is ours or nothing.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return "无法打开锁文件 " + path + ": " + std::strerror(errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "锁文件 " + path + " 不是普通文件";
    }
    // With LOCK_NB a second instance gets EWOULDBLOCK at once instead of waiting for the first to
    // end.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        char buf[32] = {};
        // Reads up to 31 bytes of the holder's line before closing. Trailing newlines and spaces
        // are then stripped, e.g. "1234\n" becomes "1234".
        const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
        close(fd);
        if (err != EWOULDBLOCK) {
            return "无法锁定 " + path + ": " + std::strerror(err);
        }
        std::string holder = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) {
            holder.pop_back();
        }
        return "数据目录 " + dir + " 已由另一个 korvaned 使用" +
               (holder.empty() ? std::string() : " (进程 " + holder + ")");
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Truncating first ensures a longer id left by an earlier holder leaves no trailing digits
    // behind the new one.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds anyway; only a second instance's message lacks the process id.
    }
    m_fd = fd;
    return {};
}
