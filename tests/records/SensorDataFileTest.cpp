/*
 * Checks the fixed-width sensor data file. WriteSensorDataFile writes the rows, which are compared
 * byte for byte with a fixture file, and hands the path to the desktop opener only when the write
 * succeeded. The Export fixture fixes the time zone, makes a fresh directory per process and
 * records opened paths instead of opening them. Failures, including a full disk, must come back
 * with the system's reason text.
 */
#include "SensorDataFile.h"
#include "AppPaths.h"
#include "DesktopExport.h"
#include "FullDisk.h"
#include "SensorDataFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CR LF line ends intact for byte comparisons.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Export : public testing::Test {
  protected:
    void SetUp() override {
        // Times are written in local time, so the zone is fixed to keep the expected texts stable.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        m_dir = fs::temp_directory_path() / ("korvane-export-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        SetDesktopOpener([this](const std::string& p) { m_opened.push_back(p); });
    }
    void TearDown() override {
        // Resetting the opener keeps later tests from calling a lambda that holds this fixture.
        SetDesktopOpener(nullptr);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    std::vector<std::string> m_opened;
};

TEST_F(Export, MatchesTheFixtureByteForByteAndOpensTheFile) {
    const auto rows = SensorDataFixtureRows();
    const fs::path out = m_dir / "传感器1数据.txt";
    ASSERT_TRUE(WriteSensorDataFile(out.string(), rows.data(), 2));
    EXPECT_EQ(Slurp(out), Slurp(SensorDataFixturePath()));
    EXPECT_EQ(m_opened, std::vector<std::string>{out.string()});
}

TEST_F(Export, OneRowGivesHeaderRowAndEmptyLine) {
    TrendSample s;
    s.Time = 1741327509;
    const fs::path out = m_dir / "one.txt";
    ASSERT_TRUE(WriteSensorDataFile(out.string(), &s, 1));
    const std::string text = Slurp(out);
    // Header and data line are 130 characters each, each ended by CR LF, followed by one empty CR
    // LF line.
    EXPECT_EQ(text.size(), 130u + 2 + 130 + 2 + 2);
    EXPECT_EQ(text.substr(text.size() - 6), "  \r\n\r\n"); // data line ends in blanks
    EXPECT_NE(text.find("2025-03-07 14:05:09.000       0         "), std::string::npos);
}

TEST_F(Export, FailureReportsTheReasonAndOpensNothing) {
    TrendSample s;
    const fs::path out = m_dir / "no-such-desktop" / "x.txt";
    const ExportResult r = WriteSensorDataFile(out.string(), &s, 1);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.reason, "No such file or directory");
    EXPECT_TRUE(m_opened.empty());
    // The failure text must name the path that could not be written.
    EXPECT_NE(ExportFailureText(out.string(), r.reason).find(out.string()), std::string::npos);
}

TEST_F(Export, DiskFullIsReportedNotSwallowed) {
    // A disk of our own with no byte left: the header fits the file system's last block no more.
    const int result = fulldisk::RunOnOwnDisk(m_dir.string(), 64 * 1024, [this] {
        fulldisk::FillDisk(m_dir.string());
        TrendSample s;
        const ExportResult r = WriteSensorDataFile((m_dir / "x.txt").string(), &s, 1);
        // Returns zero only when the write failed with the disk-full reason and nothing was
        // opened.
        return !r && r.reason == "No space left on device" && m_opened.empty() ? 0 : 1;
    });
    // Where no file system can be filled, the test is skipped instead of failed.
    if (result == fulldisk::kUnavailable) {
        GTEST_SKIP() << "no file system of our own to fill here";
    }
    EXPECT_EQ(result, 0);
}

TEST_F(Export, DesktopNamesCarryTheLocalTimeStamp) {
    EXPECT_EQ(DesktopFileStamp(1741327509), "2025年03月07日14时05分09秒");
    const std::string path = DesktopExportPath(m_dir.string(), "查找记录", ".txt");
    // The name is the directory, then the prefix, then the stamp directly, with no separator
    // between them.
    EXPECT_EQ(path.rfind(m_dir.string() + "/查找记录20", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 7), "秒.txt");
}

} // namespace
