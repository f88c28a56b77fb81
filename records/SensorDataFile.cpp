#include "SensorDataFile.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace {

void AppendField(std::string& line, const char* text, int width) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-*s", width, text);
    line += buf;
}

void AppendValue(std::string& line, float v) {
    if (!HasValue(v)) {
        AppendField(line, "-", 10); // the sensor was not online: said so, in the same column
        return;
    }
    char buf[64];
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

SensorDataFileWriter::~SensorDataFileWriter() {
    if (m_file) {
        std::fclose(m_file);
    }
}

ExportResult SensorDataFileWriter::Open(const std::string& path) {
    m_errno = 0;
    NewFile made = CreateNewFile(path);
    m_path = made.result.path;
    if (!made.result) {
        return made.result;
    }
    m_file = fdopen(made.fd, "wb");
    if (!m_file) {
        const int err = errno;
        close(made.fd);
        return FileFailure(m_path, err);
    }
    const std::string header = SensorDataHeader() + "\r\n";
    if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
        m_errno = errno;
    }
    return made.result;
}

void SensorDataFileWriter::WriteRow(const TrendSample& row) {
    if (!m_file || m_errno) {
        return;
    }
    const std::string line = FormatSensorDataRow(row) + "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size()) {
        m_errno = errno ? errno : EIO;
    }
}

ExportResult SensorDataFileWriter::Finish() {
    if (!m_file) {
        return FileFailure(m_path, m_errno);
    }
    if (!m_errno && std::fwrite("\r\n", 1, 2, m_file) != 2) {
        m_errno = errno ? errno : EIO;
    }
    if (std::fflush(m_file) != 0 && !m_errno) {
        m_errno = errno ? errno : EIO;
    }
    if (fsync(fileno(m_file)) != 0 && !m_errno) {
        m_errno = errno;
    }
    if (std::fclose(m_file) != 0 && !m_errno) {
        m_errno = errno ? errno : EIO;
    }
    m_file = nullptr;
    return m_errno ? FileFailure(m_path, m_errno) : ExportResult{true, "", m_path};
}

ExportResult WriteSensorDataFile(const std::string& path, const TrendSample* rows, int count) {
    SensorDataFileWriter writer;
    if (ExportResult r = writer.Open(path); !r) {
        return r;
    }
    for (int i = 0; i < count; ++i) {
        writer.WriteRow(rows[i]);
    }
    ExportResult r = writer.Finish();
    if (r) {
        OpenOnDesktop(r.path);
    }
    return r;
}

std::string ExportFailureText(const std::string& path, const std::string& reason) {
    return "导出文件失败: " + path + "\n" + reason;
}
