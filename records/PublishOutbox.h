// The record database as the publisher's outbox: what was recorded is read back in rowid order
// after a cursor kept in the same file (table `publish_cursor`, one row per stream), and the
// cursor is moved once the broker has acknowledged a row and every row before it. The reads and
// the cursor's save are short, on a connection of the publisher's own, beside the recorder's.
//
// Rows have no key column; rowid is their order: a new row takes the largest rowid plus one, and
// nothing here or in the program VACUUMs the file (which could renumber them). A clear puts the
// table aside and starts a new one from rowid 1, so it resets the stream's cursor and raises its
// generation in the same transaction; a save that still carries the old generation (a late
// acknowledgement of a row of the old table) never moves the new table's cursor.
#pragma once

#include "Database.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Data: rows of `data` by rowid. Alarm: rows of `alarm` by rowid. Ack: acknowledgements of alarm
// rows by the number each acknowledgement gives the rows it acknowledges (column AckSeq), which
// stands in for the rowid everywhere below: the cursor holds the last number published.
enum class PublishStream { Data, Alarm, Ack };

// Topics whose sequence numbers the cursor keeps: one per sensor topic of the data stream; the
// alarm and acknowledgement streams use the first only.
constexpr int kPublishSeqs = kRecordSensors;

struct PublishCursor {
    int64_t rowid = 0;      // the last row acknowledged together with every earlier one
    int64_t generation = 0; // the file's own at first, raised by every clear of the stream's table
    // Last sequence number used on each topic: data sensor n at [n - 1], the alarm topic at [0].
    // They only ever rise, across clears and restarts.
    std::array<int64_t, kPublishSeqs> seq{};
    bool operator==(const PublishCursor&) const = default;
};

// Rows and alarms recorded after the cursors, i.e. not yet acknowledged by the broker.
struct PublishBacklog {
    int64_t rows = 0;
    int64_t alarms = 0;
    int64_t acks = 0; // acknowledgements
    bool operator==(const PublishBacklog&) const = default;
};

struct OutboxRow {
    int64_t rowid = 0;
    RecordRow row;
};

// An alarm row; for an acknowledgement `rowid` is its number, `alarm` the row it acknowledged.
struct OutboxAlarm {
    int64_t rowid = 0;
    AlarmRecord alarm;
};

// How a cursor save went: `stale` when the stream was cleared since the cursor was loaded; its
// rowid was then left alone (the sequence numbers still rise) and the caller loads it again.
struct CursorSave {
    bool ok = true;
    bool stale = false;
    std::string reason;
    explicit operator bool() const { return ok; }
};

// A connection for the publisher's thread; not shared between threads.
class PublishOutbox {
  public:
    PublishOutbox();
    ~PublishOutbox();
    PublishOutbox(const PublishOutbox&) = delete;
    PublishOutbox& operator=(const PublishOutbox&) = delete;

    // Opens the existing file read-write and makes the cursor table when the file lacks it. Each
    // call waits up to busyTimeoutMs for the recorder's commit rather than failing. A file replaced
    // or deleted under it is opened again at the path by the next call (its cursors have another
    // generation: the caller loads them again).
    DatabaseResult Open(const std::string& path, int busyTimeoutMs = 2000);
    void Close();
    bool IsOpen() const;

    // The stream's cursor. A cursor past the last row of its table (its newest rows were deleted
    // by hand or the file was put back from a copy) is read as that last row, so that the rows
    // recorded next, which take the rowids after it, are not passed over.
    DatabaseResult LoadCursor(PublishStream stream, PublishCursor& out);
    // At most `max` rows (alarms) after the rowid, in rowid order. A file without an alarm table
    // has no alarms.
    DatabaseResult ReadRows(int64_t afterRowid, int max, std::vector<OutboxRow>& out);
    DatabaseResult ReadAlarms(int64_t afterRowid, int max, std::vector<OutboxAlarm>& out);
    // At most `max` acknowledgements numbered after `afterNumber`, in number order.
    DatabaseResult ReadAcks(int64_t afterNumber, int max, std::vector<OutboxAlarm>& out);
    // Saves the cursor in one short transaction: the sequence numbers always (never lowered),
    // the rowid only when the generation is still the stored one.
    CursorSave SaveCursor(PublishStream stream, const PublishCursor& cursor);
    DatabaseResult Backlog(PublishBacklog& out);

    struct Connection;

  private:
    DatabaseResult Reopen();
    DatabaseResult ReadAlarmStream(PublishStream stream, int64_t after, int max,
                                   std::vector<OutboxAlarm>& out);
    DatabaseResult Ready();
    void Drop();
    std::unique_ptr<Connection> m_c;
};
