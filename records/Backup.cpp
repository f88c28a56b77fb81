/*
 * Copies a live SQLite database with the online backup API into a fresh mkstemp file beside the
 * destination. The copy is then checked to hold table data, synced, and given the destination's
 * name by rename or hard link, after which the directory is synced. Session owns both connections,
 * the descriptor and the temporary name. Its destructor releases them on every return, and it
 * removes the temporary name unless a rename has consumed it. RunBackupCommand wraps
 * BackupDatabase for the command line, printing progress and the outcome.
 */
#include "Backup.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // For example, "db" gives ".", "/db" gives "/", and "a/b/db" gives "a/b".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string SqliteText(sqlite3* db, int rc) {
    // With a handle, this gives the handle's latest message; without one, the generic text for rc.
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// Closes both connections and removes the unfinished file, whatever happened.
struct Session {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    std::string tmp;
    int fd = -1;
    ~Session() {
        if (dst) {
            sqlite3_close(dst);
        }
        if (src) {
            // Ends the read transaction that BackupDatabase opened on the source before the
            // connection closes.
            sqlite3_exec(src, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(src);
        }
        if (fd >= 0) {
            close(fd);
        }
        if (!tmp.empty()) {
            // After a link, the temporary name is removed and the destination keeps the data.
            unlink(tmp.c_str());
        }
    }
};

BackupResult Failure(const std::string& words, const std::string& detail) {
    BackupResult r;
    r.reason = words + " (" + detail + ")";
    return r;
}

} // namespace

BackupResult BackupDatabase(const std::string& src, const std::string& dest, const BackupProgress& progress,
                            bool replace, int busyTimeoutMs) {
    Session s;
    int rc = sqlite3_open_v2(src.c_str(), &s.src, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        // BEGIN alone takes no lock; the read of sqlite_master that follows starts the snapshot,
        // waiting up to the timeout for a writer.
        sqlite3_busy_timeout(s.src, busyTimeoutMs);
        // One read snapshot for the whole copy: no commit of a writer lands in the middle of it,
        // which also keeps the backup from starting over after every commit.
        rc = sqlite3_exec(s.src, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        return Failure("无法读取数据库 " + src, SqliteText(s.src, rc));
    }
    // A private file beside the destination: made here, never an existing name or a link.
    std::string pattern = dest + ".XXXXXX";
    s.fd = mkstemp(pattern.data());
    if (s.fd < 0) {
        return Failure("无法创建备份文件 " + dest, std::strerror(errno));
    }
    s.tmp = pattern;
    // The umask can only be read by setting it, so it is put back at once. The file then gets the
    // mode a normal create would have: with umask 022, 0644 instead of mkstemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(s.fd, 0666 & ~mask);
    rc = sqlite3_open_v2(s.tmp.c_str(), &s.dst, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_backup* b = rc == SQLITE_OK ? sqlite3_backup_init(s.dst, "main", s.src, "main") : nullptr;
    if (!b) {
        return Failure("无法写入备份文件 " + dest, SqliteText(s.dst, rc));
    }
    do {
        // Copies 1024 pages per step, reporting progress after each. A result other than SQLITE_OK
        // ends the loop, and sqlite3_backup_finish reports whether it was an error.
        rc = sqlite3_backup_step(b, 1024);
        if (progress) {
            const int total = sqlite3_backup_pagecount(b);
            // Pages done are the total minus those remaining.
            progress(total - sqlite3_backup_remaining(b), total);
        }
    } while (rc == SQLITE_OK);
    rc = sqlite3_backup_finish(b);
    if (rc != SQLITE_OK) {
        return Failure("备份数据库失败", SqliteText(s.dst, rc));
    }
    sqlite3_stmt* st = nullptr;
    // A copy without table data fails to prepare here and is reported as a failure after the
    // block.
    if (sqlite3_prepare_v2(s.dst, "SELECT count(*) FROM data", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        BackupResult ok;
        ok.rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        // The copy is closed before the sync, so every page SQLite wrote is in the file being
        // synced.
        sqlite3_close(s.dst);
        s.dst = nullptr;
        // Complete on disk before it takes the name.
        if (fsync(s.fd) != 0) {
            return Failure("无法写入备份文件 " + dest, std::strerror(errno));
        }
        int err = 0;
        if (replace) {
            // rename replaces whatever entry holds the name, a symbolic link included, in one
            // step.
            err = rename(s.tmp.c_str(), dest.c_str()) == 0 ? 0 : errno;
        } else {
            // A hard link never replaces: an existing name stays as it is.
            err = link(s.tmp.c_str(), dest.c_str()) == 0 ? 0 : errno;
        }
        if (err) {
            // EEXIST here means the destination already exists and the link was refused.
            return Failure(err == EEXIST ? "备份文件已存在 " + dest : "无法写入备份文件 " + dest,
                           std::strerror(err));
        }
        if (replace) {
            s.tmp.clear(); // renamed: nothing to remove
        }
        // Syncing the directory makes the new name itself survive a crash; a directory that cannot
        // be opened is skipped.
        const int dir = open(DirectoryOf(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        ok.ok = true;
        ok.path = dest;
        return ok;
    }
    // The message is taken before finalize, since finalize can change it.
    const std::string detail = SqliteText(s.dst, SQLITE_ERROR);
    sqlite3_finalize(st);
    return Failure("备份的文件不含记录表", detail);
}

int RunBackupCommand(const char* program, const std::string& src, const std::string& dest) {
    int shown = -1;
    const BackupResult r = BackupDatabase(src, dest, [&](int done, int total) {
        // A total of 0 counts as 100 %. A line is printed only when the tens digit changes, so at
        // most eleven lines, with the first call always printing because shown starts at -1.
        const int percent = total > 0 ? done * 100 / total : 100;
        if (percent / 10 != shown) {
            shown = percent / 10;
            std::fprintf(stderr, "%s: backup %d%%\n", program, percent);
        }
    });
    if (!r) {
        std::fprintf(stderr, "%s: 数据库备份失败: %s\n", program, r.reason.c_str());
        return 1;
    }
    std::printf("%s -> %s: %lld rows\n", src.c_str(), r.path.c_str(), static_cast<long long>(r.rows));
    return 0;
}
