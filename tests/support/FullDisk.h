// A really full disk for a test: a forked child mounts a small tmpfs of its own (in a private
// mount namespace, and a user namespace when not root) and runs the test body there, where
// FillDisk() takes the last free byte. Header only, no Qt.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace fulldisk {

// The exit code of a child that could not get its own tmpfs: the caller skips.
constexpr int kUnavailable = 77;

inline bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Runs body() in a child that has an empty tmpfs of `bytes` mounted at dir (an existing
// directory). Returns body's result, kUnavailable when no mount was possible, or 128 + signal.
inline int RunOnOwnDisk(const std::string& dir, long bytes, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        const bool root = uid == 0;
        if (unshare(root ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS)) != 0) {
            _exit(kUnavailable);
        }
        if (!root && !(WriteProcFile("/proc/self/setgroups", "deny") &&
                       WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                       WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
            _exit(kUnavailable);
        }
        // Private first, so that the mount never shows outside this child.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
            _exit(kUnavailable);
        }
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return kUnavailable;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Fills the file system of dir to the last byte with a file whose path it returns.
inline std::string FillDisk(const std::string& dir) {
    const std::string path = dir + "/filler";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static const char block[4096] = {};
    for (std::size_t size = sizeof block; size > 0; size /= 2) {
        while (write(fd, block, size) == static_cast<ssize_t>(size)) {
        }
    }
    close(fd);
    return path;
}

} // namespace fulldisk
