#include "DataDirLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

DataDirLock::~DataDirLock() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

std::string DataDirLock::Acquire(const std::string& dir, const std::string& program) {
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
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        char buf[128] = {};
        const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
        close(fd);
        if (err != EWOULDBLOCK) {
            return "无法锁定 " + path + ": " + std::strerror(err);
        }
        // "<pid> <program>\n"; a holder that wrote no name is the service of earlier versions.
        std::istringstream holder(n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string());
        std::string pid;
        std::string name;
        holder >> pid >> name;
        if (name.empty()) {
            name = "korvaned";
        }
        return "数据目录 " + dir + " 已由 " + name + (pid.empty() ? std::string() : " (进程 " + pid + ")") +
               " 使用";
    }
    const std::string holder = std::to_string(getpid()) + " " + program + "\n";
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
        // The lock holds anyway; only the refusal of a second writer lacks the holder's name.
    }
    m_fd = fd;
    return {};
}
