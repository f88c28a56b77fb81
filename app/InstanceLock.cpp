/*
 * Guards against a second instance with an exclusive, non-blocking flock on a lock file private to
 * the user. The descriptor is kept until Release or destruction, and closing it drops the lock.
 * Acquire reports AlreadyRunning when another process holds it, and Failed, with the reason kept
 * in m_error, otherwise.
 */
#include "InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::InstanceLock(std::string name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        m_path = std::string(runtime) + "/" + name + ".lock";
    } else {
        // /tmp is shared by every user: a name of our own, so nobody else's lock stops us.
        m_path = "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
    }
}

InstanceLock::~InstanceLock() {
    Release();
}

InstanceLock::Result InstanceLock::Acquire() {
    // A second Acquire while the lock is held does nothing.
    if (m_fd >= 0) {
        return Result::Acquired;
    }
    const auto fail = [this](const std::string& reason) {
        m_error = m_path + ": " + reason;
        return Result::Failed;
    };
    // O_NOFOLLOW refuses a link at that path, and O_CLOEXEC keeps programs it starts from
    // inheriting the descriptor and with it the lock.
    const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    struct stat st {};
    // The file must be a regular file owned by the effective user; when fstat fails, st stays
    // zeroed and the reason given is "not a regular file".
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        const bool regular = S_ISREG(st.st_mode);
        close(fd);
        return fail(regular ? "owned by user " + std::to_string(st.st_uid) : "not a regular file");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        // EWOULDBLOCK means another process holds the lock.
        if (err == EWOULDBLOCK) {
            return Result::AlreadyRunning;
        }
        return fail(std::strerror(err));
    }
    m_fd = fd;
    return Result::Acquired;
}

void InstanceLock::Release() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
