// Reading the record database over long spans: the summaries beside table `data` (kept by the
// trigger of DataRecordSupport.sql, rebuilt here where they disagree with the rows) and the
// envelope of a time range, one minimum and maximum per pixel column, from at most a few rows per
// column whatever the size of the file. Each reader opens its own connection, so that it can run
// on a thread of its own beside the recording.
#pragma once

#include "Database.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Bucket lengths of the summaries in seconds, finest first; each divides the next, and all of
// them divide an hour, so that an hour is rebuilt on its own.
constexpr std::array<int, 4> kSummarySpans = {10, 60, 600, 3600};
// Column 0 of the summaries counts the rows of a bucket.
constexpr int kSummaryRowCount = 0;

// How a rebuild went: the hours walked and rebuilt, or why it stopped.
struct SummaryRepair {
    bool ok = true;
    bool cancelled = false;
    bool checkedOnly = false; // the totals agreed: nothing was walked
    int64_t hoursChecked = 0;
    int64_t hoursRebuilt = 0;
    std::string reason;
};

// Makes the summaries agree with `data`: when the row count of the summaries (from the first
// row's hour on) differs from the table's, every hour from the first row or summary to the last
// is recounted, and an hour whose count differs is rebuilt from its rows in one short
// transaction. Summaries before data_summary_kept.before are left alone: they outlive their rows
// on purpose. Runs on its own connection; `progress` gets the part done (0..1) and returns false
// to stop. Waits up to `busyTimeoutMs` for another connection's lock.
SummaryRepair RepairSummaries(const std::string& path, const std::function<bool(double done)>& progress,
                              int busyTimeoutMs = 5000);

// What the file holds: its rows' count and time span.
struct HistoryHead {
    int64_t count = 0;
    double first = 0; // seconds since 1970, with the milliseconds
    double last = 0;
};

// One pixel column of one series: the smallest and largest value of its rows, and the first and
// last value in time order (the mean of a summary bucket stands for both), so that neighbouring
// columns can be joined. `has` is false where the column holds no value.
struct EnvelopePoint {
    bool has = false;
    float lo = 0;
    float hi = 0;
    float first = 0;
    float last = 0;
    double firstTime = 0; // time of the first and last value it holds
    double lastTime = 0;
};

struct EnvelopeRequest {
    double from = 0; // [from, to) in seconds since 1970
    double to = 0;
    int columns = 0;         // pixel columns
    std::vector<int> series; // columns of table `data` (RecordColumns index, 2..61)
    int span = -1;           // summary to read (0: the rows); -1: EnvelopeSpan's choice
};

struct Envelope {
    EnvelopeRequest request;
    int span = 0;                                   // summary bucket read; 0: the rows themselves
    int64_t rowsRead = 0;                           // rows of `data` or of the summaries
    std::vector<std::vector<EnvelopePoint>> points; // per series, `columns` points
    bool ok = true;
    std::string reason;
};

// The summary read for a range: the longest span no longer than a pixel column (0: the rows).
int EnvelopeSpan(double from, double to, int columns);

// A read-only connection for history reads; not shared between threads.
class HistoryReader {
  public:
    HistoryReader();
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    DatabaseResult Open(const std::string& path);
    void Close();
    bool IsOpen() const;

    bool Head(HistoryHead& head, std::string* failure = nullptr);
    // The envelope of each series over the range, from one snapshot.
    Envelope ReadEnvelope(const EnvelopeRequest& request);

    struct Connection;

  private:
    std::unique_ptr<Connection> m_c;
};
