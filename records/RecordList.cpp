/*
 * Turns the rows of a RecordPage into the text of the long-term list. It builds the column titles,
 * their widths, one row of cells per record, the page's first and last time and count, and a line
 * giving file size and time span. LongTermRecording::InsertRecord passes each sample set to the
 * recorder while recording is on, and tells the caller whether the list should be redrawn.
 */
#include "RecordList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Cells 0 and 1 have fixed titles. Sensor n from 1 fills ten cells starting at 2 + 10 * (n - 1),
// and cell j is titled with channel kRecordOrder[j] behind the prefix "[n]". For example, sensor 2
// with j = 0 lands in cell 12.
std::array<std::string, kRecordColumns> MakeTitles() {
    std::array<std::string, kRecordColumns> titles;
    titles[0] = "记录编号";
    titles[1] = "数据时间戳";
    for (int n = 1; n <= kRecordSensors; ++n) {
        for (int j = 0; j < kTrendChannels; ++j) {
            // Formatted rather than concatenated: GCC 12 at -O3 reports a false -Wrestrict
            // inside std::string's operator+ and assignment from a C string.
            char title[32];
            std::snprintf(title, sizeof title, "[%d]%s", n,
                          kTrendChannelTable[static_cast<std::size_t>(kRecordOrder[j])].listTitle);
            titles[static_cast<std::size_t>(2 + 10 * (n - 1) + j)] = std::string(title);
        }
    }
    return titles;
}

} // namespace

const std::array<std::string, kRecordColumns>& RecordListTitles() {
    // The titles are built once, on the first call. C++ initialises a function-local static only
    // once, even when several threads call at the same time.
    static const std::array<std::string, kRecordColumns> titles = MakeTitles();
    return titles;
}

int RecordListColumnWidth(int column) {
    // Column 0 (record number) is 70 wide, column 1 (time stamp) is 160, and every value column is
    // 72.
    return column == 0 ? 70 : column == 1 ? 160 : 72;
}

std::string FormatRecordTime(int32_t t) {
    return LocalTimeText(t, "%Y-%m-%d %H:%M:%S");
}

RecordListRow FormatRecordListRow(int64_t recordNumber, const RecordRow& row) {
    RecordListRow cells;
    cells[0] = std::to_string(recordNumber);
    cells[1] = SampleTimeText(row.Time, row.msTime);
    const auto& columns = RecordColumns();
    for (int c = 2; c < kRecordColumns; ++c) {
        const RecordColumn& col = columns[static_cast<std::size_t>(c)];
        // col.sensor counts from 1, so sensor 1 reads sensors[0]; Value(col.channel) then picks
        // the channel within that sensor.
        const float v = row.sensors[static_cast<std::size_t>(col.sensor - 1)].Value(col.channel);
        if (!HasValue(v)) {
            cells[static_cast<std::size_t>(c)] = "-";
            continue;
        }
        char buf[64];
        // A column with decimals == 1 gets one decimal place; any other setting gets two. The
        // width of 1 is only a minimum, so nothing is padded.
        std::snprintf(buf, sizeof buf, col.decimals == 1 ? "%1.1f" : "%1.2f", static_cast<double>(v));
        cells[static_cast<std::size_t>(c)] = buf;
    }
    return cells;
}

RecordListView BuildRecordListView(const RecordPage& page) {
    RecordListView view;
    // An empty page keeps the "-" texts and an empty rows vector, which is how the header marks an
    // empty table.
    if (page.count <= 0) {
        return view;
    }
    view.firstTime = FormatRecordTime(page.firstTime);
    view.lastTime = FormatRecordTime(page.lastTime);
    view.count = std::to_string(page.count);
    RecordListRow blank;
    blank[0] = std::string(1, ' '); // not = " ": the same false -Wrestrict as above
    // The view is padded with blank rows up to kRecordBlockRows, so the list always shows a full
    // block. Any page rows beyond that number are ignored.
    view.rows.assign(kRecordBlockRows, blank);
    for (std::size_t r = 0; r < page.rows.size() && r < view.rows.size(); ++r) {
        // Record numbers count from 1 after blockStart. For example, blockStart 44 numbers the
        // first row 45.
        view.rows[r] = FormatRecordListRow(page.blockStart + static_cast<int64_t>(r) + 1, page.rows[r]);
    }
    return view;
}

bool LongTermRecording::InsertRecord(int32_t t, uint16_t ms,
                                     const std::array<TrendSample, kRecordSensors>& samples) {
    // While not recording, the row is discarded, the counter stays unchanged, and no refresh is
    // asked for.
    if (!m_bRecording) {
        return false;
    }
    ++m_nInsertCount;
    RecordRow row;
    row.Time = t;
    row.msTime = ms;
    row.sensors = samples;
    m_recorder.AppendRow(row);
    // With m_nFastRefresh at 0, every insert asks for a refresh. Otherwise only every third insert
    // does, at counts 3, 6, 9 and so on.
    return m_nFastRefresh == 0 || m_nInsertCount % 3 == 0;
}

std::string RecordFileText(int64_t bytes, const RecordPage& page) {
    std::string size = "-";
    if (bytes >= 0) {
        char text[32];
        const auto b = static_cast<double>(bytes);
        // The thresholds are 2^30 and 2^20 bytes. Below 1 MiB the size is shown in KB rounded up,
        // so 1 byte shows as 1 KB and 0 bytes as 0 KB. 1.5 * 2^20 bytes shows as 1.5 MB.
        if (bytes >= (int64_t{1} << 30)) {
            std::snprintf(text, sizeof text, "%.2f GB", b / (1 << 30));
        } else if (bytes >= (int64_t{1} << 20)) {
            std::snprintf(text, sizeof text, "%.1f MB", b / (1 << 20));
        } else {
            std::snprintf(text, sizeof text, "%.0f KB", std::ceil(b / 1024));
        }
        size = text;
    }
    std::string span = "-";
    if (page.count > 0) {
        // The subtraction is done in 64 bits, so two int32 times cannot overflow. A last time
        // earlier than the first gives a span of 0.
        const int64_t s = std::max<int64_t>(0, int64_t{page.lastTime} - page.firstTime);
        const int64_t days = s / 86400;
        const int64_t hours = s % 86400 / 3600;
        const int64_t minutes = s % 3600 / 60;
        // A span of a day or more shows days, hours and minutes; under a day, hours and minutes;
        // under an hour, minutes and seconds. For example, s = 93900 gives 1 day, 2 hours and 5
        // minutes, and s = 125 gives 2 minutes and 5 seconds.
        span = days > 0 ? std::to_string(days) + "天" + std::to_string(hours) + "小时" +
                              std::to_string(minutes) + "分"
               : hours > 0 ? std::to_string(hours) + "小时" + std::to_string(minutes) + "分"
                           : std::to_string(minutes) + "分" + std::to_string(s % 60) + "秒";
    }
    return "文件 " + size + "，跨度 " + span;
}
