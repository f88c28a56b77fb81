#include "InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An absolute path from the environment, as the XDG rules take it; "" otherwise.
std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeDir() {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
            home = pw->pw_dir;
        }
    }
    return home;
}

// Makes each missing directory of `dir` with mode 0700; the system's reason when one cannot be made.
std::string MakeDirs(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return part + ": " + std::strerror(errno);
        }
        if (slash == std::string::npos) {
            return {};
        }
    }
}

// A directory of this user's that nobody else may write into.
bool PrivateDir(const std::string& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string InstanceLockDir() {
    const std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty() && PrivateDir(runtime)) {
        return runtime;
    }
    const std::string state = AbsoluteEnv("XDG_STATE_HOME");
    if (!state.empty()) {
        return state + "/korvane";
    }
    const std::string home = HomeDir();
    return home.empty() ? std::string() : home + "/.local/state/korvane";
}

InstanceLock::InstanceLock(std::string name) : m_dir(InstanceLockDir()) {
    m_path = (m_dir.empty() ? std::string("~/.local/state/korvane") : m_dir) + "/" + name + ".lock";
}

InstanceLock::~InstanceLock() {
    Release();
}

InstanceLock::Result InstanceLock::Acquire() {
    if (m_fd >= 0) {
        return Result::Acquired;
    }
    const auto fail = [this](const std::string& reason) {
        m_error = m_path + ": " + reason;
        return Result::Failed;
    };
    if (m_dir.empty()) {
        return fail("没有主目录(HOME)");
    }
    // Only a directory nobody else can write keeps anybody else from deciding whether this
    // user's program may start. The state directory is made here, private.
    if (std::string problem = MakeDirs(m_dir); !problem.empty()) {
        m_error = problem;
        return Result::Failed;
    }
    if (!PrivateDir(m_dir)) {
        m_error = m_dir + ": 不是只有当前用户可写的目录";
        return Result::Failed;
    }
    const int fd =
        open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        const bool regular = S_ISREG(st.st_mode);
        close(fd);
        return fail(regular ? "owned by user " + std::to_string(st.st_uid) : "not a regular file");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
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
