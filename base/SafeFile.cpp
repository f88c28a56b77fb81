/*
 * Reads settings only from regular files within a size limit, and writes files either by replacing
 * a name through a synced temporary file renamed over it, or by taking only names that were free.
 * ReadRegularFile checks the name with stat before opening it, then checks again on the open
 * descriptor, so a name swapped in between is still caught; the mode and owner in its FileContent
 * are what ReplaceFile gives the new file. ReplaceFile and PlaceNewFile share WriteTemporary and
 * differ only in whether the rename may take an existing name. The descriptor from CreateNewFile
 * must go through FinishNewFile.
 */
#include "SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// CreateNewFile tries path, then "(2)" up to "(100)", and then gives up with EEXIST.
constexpr int kMaxNameTries = 100;

// "a.ini" gives ".", "/a.ini" gives "/", "dir/a.ini" gives "dir"; the temporary file goes there so
// that rename stays on one file system.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The process's umask, read without changing it (another thread may be creating files).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // A line like "Umask:\t0022": strtoul skips the blanks and reads octal; without such a
            // line the result is 022.
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

bool WriteAll(int fd, std::string_view data, int& err) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            // An interrupted write is retried, and a short write only advances the view, so all
            // bytes go out or err is set.
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The rename itself is on disk only once its directory is.
void SyncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // A failed directory sync is not reported: the rename has already happened.
        fsync(fd);
        close(fd);
    }
}

} // namespace

FileResult FileFailure(const std::string& path, int err) {
    // An err of 0 becomes EIO, so a failure never carries the text for success.
    return {false, std::strerror(err ? err : EIO), path};
}

FileContent ReadRegularFile(const std::string& path, long long maxBytes) {
    FileContent content;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A missing file, or a missing directory on its path, stays Missing with no reason; any
        // other stat error is Failed.
        if (errno != ENOENT && errno != ENOTDIR) {
            content.state = FileContent::State::Failed;
            content.reason = std::strerror(errno);
        }
        return content;
    }
    // From here on each early return is a failure; only the end of a full read sets Ok.
    content.state = FileContent::State::Failed;
    content.type = st.st_mode & S_IFMT;
    content.size = static_cast<long long>(st.st_size);
    if (!S_ISREG(st.st_mode)) {
        content.reason = "not a regular file";
        return content;
    }
    const auto tooLarge = [&](const struct stat& s) {
        content.size = static_cast<long long>(s.st_size);
        // A negative maxBytes means no limit.
        content.tooLarge = maxBytes >= 0 && content.size > maxBytes;
        if (content.tooLarge) {
            content.reason = "larger than " + std::to_string(maxBytes) + " bytes";
        }
        return content.tooLarge;
    };
    if (tooLarge(st)) {
        return content;
    }
    // O_NONBLOCK: should the name turn into a FIFO after the check, opening it still returns.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        content.reason = std::strerror(errno);
        return content;
    }
    // The name may have been replaced between stat and open; st now describes what was opened, and
    // its mode and owner are the ones returned.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        content.type = st.st_mode & S_IFMT;
        content.reason = "not a regular file";
        close(fd);
        return content;
    }
    if (tooLarge(st)) {
        close(fd);
        return content;
    }
    content.data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            content.reason = std::strerror(errno);
            close(fd);
            return content;
        }
        if (n == 0) {
            break;
        }
        content.data.append(buf, static_cast<std::size_t>(n));
        // A file that grows while it is read stops at most one 64 KiB chunk past the limit; the
        // reason then gives the size read so far, and no data is returned.
        if (maxBytes >= 0 && static_cast<long long>(content.data.size()) > maxBytes) {
            st.st_size = static_cast<off_t>(content.data.size()); // grew while it was read
            tooLarge(st);
            content.data.clear();
            close(fd);
            return content;
        }
    }
    close(fd);
    content.state = FileContent::State::Ok;
    content.mode = st.st_mode & 07777;
    content.uid = st.st_uid;
    content.gid = st.st_gid;
    return content;
}

namespace {

// Writes data into a new private file beside path, gives it the mode (and, where allowed, the
// owner) of `old` when that was read, else 0666 less the umask, and syncs it. Returns 0 with
// the file's name in tmp, or the error with the file removed.
int WriteTemporary(const std::string& path, std::string_view data, const FileContent& old, std::string& tmp) {
    const std::size_t slash = path.rfind('/');
    // For "dir/Config.ini" the template is "dir/.Config.ini.XXXXXX"; mkostemp fills in the Xs and
    // creates the file with mode 0600.
    tmp = DirectoryOf(path) + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const bool hadOld = old.state == FileContent::State::Ok;
    int err = 0;
    bool ok = WriteAll(fd, data, err);
    if (ok && hadOld && (old.uid != geteuid() || old.gid != getegid())) {
        // Only root may give a file away; anybody else keeps owning what they rewrite.
        [[maybe_unused]] const int owned = fchown(fd, old.uid, old.gid);
    }
    // After the chown, which clears set-id bits.
    if (ok && fchmod(fd, hadOld ? old.mode : (0666 & ~CurrentUmask())) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    // A close error counts only when nothing failed before it, so err holds the first failure.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
    }
    return ok ? 0 : err;
}

} // namespace

FileResult ReplaceFile(const std::string& path, std::string_view data, const FileContent& old) {
    std::string tmp;
    int err = WriteTemporary(path, data, old, tmp);
    if (err) {
        return FileFailure(path, err);
    }
    // When the rename fails, the temporary file is removed and the old file stays as it was.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(tmp.c_str());
        return FileFailure(path, err);
    }
    SyncDirectory(DirectoryOf(path));
    return {true, "", path};
}

FileResult PlaceNewFile(const std::string& path, std::string_view data) {
    std::string tmp;
    int err = WriteTemporary(path, data, FileContent{}, tmp);
    if (err) {
        return FileFailure(path, err);
    }
    // RENAME_NOREPLACE fails with EEXIST when the name is taken, leaving it untouched.
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EINVAL) { // a file system without the flag: a hard link cannot replace either
            err = link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
        }
        // The temporary name goes in every case: after a link the file would otherwise have two
        // names.
        unlink(tmp.c_str());
        // EEXIST is a success: the file already at path is kept.
        if (err && err != EEXIST) {
            return FileFailure(path, err);
        }
    }
    SyncDirectory(DirectoryOf(path));
    return {true, "", path};
}

NewFile CreateNewFile(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Only a dot inside the last name counts: "out/report.csv" gives "out/report(2).csv", while
    // "out.d/report" and ".bashrc" get "(2)" at the end.
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) {
        dot = path.size();
    }
    NewFile out;
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const std::string candidate =
            n == 1 ? path : path.substr(0, dot) + "(" + std::to_string(n) + ")" + path.substr(dot);
        // O_EXCL fails on any existing name, a link included; O_NOFOLLOW says so twice.
        const int fd =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.fd = fd;
            out.result = {true, "", candidate};
            return out;
        }
        // Any error but a taken name stops the search and is reported for the path asked for.
        if (errno != EEXIST) {
            out.result = FileFailure(path, errno);
            return out;
        }
    }
    out.result = FileFailure(path, EEXIST);
    return out;
}

void FinishNewFile(int fd, int& err) {
    // The first error of the write wins over those of fsync and close.
    if (fsync(fd) != 0 && !err) {
        err = errno;
    }
    if (close(fd) != 0 && !err) {
        err = errno;
    }
}

FileResult WriteNewFile(const std::string& path, std::string_view data) {
    NewFile file = CreateNewFile(path);
    if (!file.result) {
        return file.result;
    }
    int err = 0;
    // err holds the write's failure; FinishNewFile still runs so that the descriptor is closed.
    WriteAll(file.fd, data, err);
    FinishNewFile(file.fd, err);
    return err ? FileFailure(file.result.path, err) : file.result;
}
