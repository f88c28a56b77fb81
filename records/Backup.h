// A consistent copy of the record database while it is being written. A plain copy of the file
// is not one: a copy that spans a commit holds half of it. SQLite's online backup copies the pages
// of one read snapshot into a private file beside the destination, which is synced and then
// takes the destination's name at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct BackupResult {
    bool ok = false;
    std::string reason; // in words, on failure
    std::string path;   // the file made
    int64_t rows = 0;   // rows of table `data` in the copy
    explicit operator bool() const { return ok; }
};

// Called as pages are copied: done of total.
using BackupProgress = std::function<void(int done, int total)>;

// Copies the database at src to dest. `replace`: an existing file (or link) at dest is replaced
// (never written through); otherwise it is kept and the backup fails with the reason. Waits at
// most busyTimeoutMs for a writer's commit to end before it takes its snapshot.
BackupResult BackupDatabase(const std::string& src, const std::string& dest, const BackupProgress& progress,
                            bool replace = true, int busyTimeoutMs = 5000);

// The command line's backup: BackupDatabase with its progress on standard error in steps of 10 %
// and the outcome said ("<src> -> <file>: <n> rows" on standard output, the reason on standard
// error, each prefixed with `program`). Returns the exit code, 0 or 1.
int RunBackupCommand(const char* program, const std::string& src, const std::string& dest);
