// Makes a record database with a publishing backlog, says what it holds, and reads the backlog
// back through the publisher's outbox in batches, as the publisher reads it: its share of a drain.
// Usage: publish_backlog_file PATH [ROWS [ALARMS]]   (default 288000 rows, 500 alarms, ending now)
#include "BacklogFile.h"
#include "PublishOutbox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [ROWS [ALARMS]]\n", argv[0]);
        return 2;
    }
    BacklogPlan plan;
    // Only rows and alarms come from the command line; every other plan field keeps its default,
    // so the rows end now.
    if (argc > 2) {
        plan.rows = std::atoll(argv[2]);
    }
    if (argc > 3) {
        plan.alarms = std::atoll(argv[3]);
    }
    const BacklogFile file = MakeBacklogFile(argv[1], plan);
    if (!file.ok) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error.c_str());
        return 1;
    }
    std::printf("%s: %lld rows and %lld alarms to publish, %.1f MiB, made in %.1f s\n", argv[1],
                static_cast<long long>(file.rows), static_cast<long long>(file.alarms),
                static_cast<double>(file.bytes) / (1024.0 * 1024.0), file.seconds);

    // The file is read 500 rows at a time, as the publisher reads it.
    constexpr int kBatch = 500;
    PublishOutbox outbox;
    const DatabaseResult opened = outbox.Open(argv[1]);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.reason.c_str());
        return 1;
    }
    const auto began = std::chrono::steady_clock::now();
    double longestMs = 0;
    // The rowid of the last row seen is the cursor, so each read asks only for rows after it. The
    // loop ends on the first empty batch; 288000 rows take 576 full reads and one empty read.
    int64_t after = 0;
    int64_t read = 0;
    std::vector<OutboxRow> rows;
    for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        const DatabaseResult got = outbox.ReadRows(after, kBatch, rows);
        // The longest read is updated before the failure check, so a failing read and the final
        // empty read both count.
        longestMs = std::max(
            longestMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!got) {
            std::fprintf(stderr, "%s\n", got.reason.c_str());
            return 1;
        }
        if (rows.empty()) {
            break;
        }
        read += static_cast<int64_t>(rows.size());
        after = rows.back().rowid;
    }
    // The total time covers every read, the empty last one included.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf(
        "read back through the outbox, %d rows a read: %lld rows in %.2f s, %.0f rows/s, longest read "
        "%.1f ms\n",
        kBatch, static_cast<long long>(read), s, static_cast<double>(read) / s, longestMs);
    return 0;
}
