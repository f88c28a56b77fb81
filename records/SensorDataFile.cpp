/*
 * Builds the per-sensor export text and streams it to a file through a TextLinesWriter. The header
 * holds the column titles and each row holds one sample, both in kRecordOrder order: a 30-column
 * left-aligned time field, then one 10-column value field per channel. Open must run first,
 * because it writes the header; WriteRow then adds lines, and Finish writes the closing empty
 * line. WriteSensorDataFile drives that order, and it opens the file on the desktop only when
 * Finish reports success.
 */
#include "SensorDataFile.h"

#include <ctime>

namespace {

void AppendField(std::string& line, const char* text, int width) {
    char buf[64];
    // "%-*s" pads on the right up to width but never cuts, so "TimeStamp" at 30 gets 21 spaces,
    // and a longer text widens its column and shifts the later ones.
    std::snprintf(buf, sizeof buf, "%-*s", width, text);
    line += buf;
}

void AppendValue(std::string& line, float v) {
    if (!HasValue(v)) {
        AppendField(line, "-", 10); // the sensor was not online: said so, in the same column
        return;
    }
    char buf[64];
    // %g keeps six significant digits, so 12.5f becomes "12.5" followed by six spaces of padding.
    std::snprintf(buf, sizeof buf, "%-10g", static_cast<double>(v));
    line += buf;
}

} // namespace

std::string SensorDataHeader() {
    std::string line;
    AppendField(line, "TimeStamp", 30);
    for (int channel : kRecordOrder) {
        AppendField(line, kTrendChannelTable[static_cast<std::size_t>(channel)].exportTitle, 10);
    }
    return line;
}

std::string FormatSensorDataRow(const TrendSample& row) {
    std::string line;
    line.reserve(132);
    AppendField(line, SampleTimeText(row.Time, row.msTime).c_str(), 30);
    for (int channel : kRecordOrder) {
        AppendValue(line, row.Value(channel));
    }
    return line;
}

// The header and the rows are ASCII, so the export writer's GBK lines are these bytes.
ExportResult SensorDataFileWriter::Open(const std::string& path) {
    ExportResult made = m_out.Open(path);
    // The header is written only into a file that was actually made; a failed result goes back
    // with nothing written.
    if (made) {
        m_out.WriteLine(SensorDataHeader());
    }
    return made;
}

void SensorDataFileWriter::WriteRow(const TrendSample& row) {
    m_out.WriteLine(FormatSensorDataRow(row));
}

ExportResult SensorDataFileWriter::Finish() {
    m_out.WriteLine(""); // the closing empty line
    return m_out.Finish();
}

ExportResult WriteSensorDataFile(const std::string& path, const TrendSample* rows, int count) {
    SensorDataFileWriter writer;
    // A failed Open returns its result at once: no rows are written and nothing is opened.
    if (ExportResult r = writer.Open(path); !r) {
        return r;
    }
    for (int i = 0; i < count; ++i) {
        writer.WriteRow(rows[i]);
    }
    // The returned result is Finish's, so a failure while closing stops the file from being
    // opened.
    ExportResult r = writer.Finish();
    if (r) {
        OpenOnDesktop(r.path);
    }
    return r;
}

std::string ExportFailureText(const std::string& path, const std::string& reason) {
    return "导出文件失败: " + path + "\n" + reason;
}
