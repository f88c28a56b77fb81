/*
 * Checks CIniFile reads and writes against real files, and LoadConfig and LoadTitle on top of it.
 * The fixture points one CIniFile at Config.ini in a temporary directory per test. WriteRaw seeds
 * exact bytes before a read, and ReadRaw returns the whole file after a write, so every case
 * compares bytes on disk rather than parsed values. Parameterised suites cover integer parsing and
 * the defaults and clamps LoadConfig applies. The other tests cover case-insensitive lookups,
 * untouched lines surviving a write, GBK on disk, and value limits.
 */
#include "Config.h"
#include "GbkText.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class IniFixture : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name give each test its own directory, so runs and tests
        // do not share a Config.ini.
        m_dir = fs::temp_directory_path() / ("korvane-ini-" + std::to_string(getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing first clears whatever an earlier run with the same pid and name left behind, so
        // Config.ini always starts absent.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Every read and write in the test goes to this path, and no file exists there until a
        // test writes one.
        m_ini.SetPath((m_dir / "Config.ini").string());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Binary mode passes CR, LF and GBK bytes through unchanged. The temporary stream closes at
    // the end of the statement, so the bytes are on disk before the next read.
    void WriteRaw(const std::string& bytes) {
        std::ofstream(m_ini.Path(), std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, which lets tests compare against "" after a write
    // was refused.
    std::string ReadRaw() const {
        std::ifstream in(m_ini.Path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path m_dir;
    CIniFile m_ini;
};

// With no file, ReadString gives the default and ReadInt gives 0. Once the file exists, an unknown
// section and an unknown key in a known section still fall back.
TEST_F(IniFixture, MissingFileSectionOrKeyReadsDefault) {
    EXPECT_EQ(m_ini.ReadString("COMM", "PORT", "dflt"), "dflt");
    EXPECT_EQ(m_ini.ReadInt("COMM", "PORT"), 0);
    WriteRaw("[COMM]\r\nPORT=3\r\n");
    EXPECT_EQ(m_ini.ReadString("MB", "PORT", "x"), "x");
    EXPECT_EQ(m_ini.ReadString("COMM", "BAUD", "y"), "y");
}

TEST_F(IniFixture, SectionsAndKeysIgnoreCaseAndBlanks) {
    // One file combines a comment line, blanks inside the brackets and around key and value, mixed
    // case, LF ends and no final line end.
    WriteRaw("; comment\n[ comm ]\n  Port =  7  \nbaud=2\n[MB]\nINTERVAL=800");
    EXPECT_EQ(m_ini.ReadInt("COMM", "PORT"), 7);
    EXPECT_EQ(m_ini.ReadInt("Comm", "BAUD"), 2);
    EXPECT_EQ(m_ini.ReadInt("mb", "interval"), 800); // last line without a line end
}

struct IntCase {
    const char* value;
    int expected;
};

// Each IntCase runs in its own fresh fixture directory.
class ReadIntCases : public IniFixture, public testing::WithParamInterface<IntCase> {};

TEST_P(ReadIntCases, LeadingNumberOrZero) {
    WriteRaw(std::string("[S]\r\nK=") + GetParam().value + "\r\n");
    EXPECT_EQ(m_ini.ReadInt("S", "K"), GetParam().expected);
}

// Digits are read up to the first other character (12abc gives 12), no leading digit gives 0, and
// 99999999999 clamps to 2147483647.
INSTANTIATE_TEST_SUITE_P(Values, ReadIntCases,
                         testing::Values(IntCase{"42", 42}, IntCase{"-17", -17}, IntCase{"12abc", 12},
                                         IntCase{"abc", 0}, IntCase{"", 0}, IntCase{"99999999999", 2147483647}));

TEST_F(IniFixture, WriteKeepsEveryOtherLineByteForByte) {
    const std::string before = "; keep me\r\n[COMM]\r\nPORT=1\r\nBAUD=2   ; odd\r\n\r\n[SENSOR]\r\nID1=5\r\n";
    WriteRaw(before);
    // Only PORT's line changes, and it takes the caller's spelling "port". The header keeps
    // [COMM], and the BAUD line with its comment, the blank line and [SENSOR] come back byte for
    // byte.
    ASSERT_TRUE(m_ini.WriteInt("comm", "port", 4));
    EXPECT_EQ(ReadRaw(), "; keep me\r\n[COMM]\r\nport=4\r\nBAUD=2   ; odd\r\n\r\n[SENSOR]\r\nID1=5\r\n");
}

// With no file, the first write creates one with CRLF ends. A new key goes at the end of its
// section, and a new section is appended at the end of the file.
TEST_F(IniFixture, WriteCreatesFileSectionAndKey) {
    ASSERT_TRUE(m_ini.WriteString("DAQ", "INTERVAL", "0.3"));
    EXPECT_EQ(ReadRaw(), "[DAQ]\r\nINTERVAL=0.3\r\n");
    ASSERT_TRUE(m_ini.WriteInt("DAQ", "X", 1));
    ASSERT_TRUE(m_ini.WriteInt("MB", "OVERTIME", 100));
    EXPECT_EQ(ReadRaw(), "[DAQ]\r\nINTERVAL=0.3\r\nX=1\r\n[MB]\r\nOVERTIME=100\r\n");
}

// m lands after k and before the blank line, and y after z. The LF style holds, and a line end is
// added after the formerly unterminated last line.
TEST_F(IniFixture, NewKeyGoesAfterTheSectionsLastEntryAndKeepsLfFiles) {
    WriteRaw("[A]\nk=1\n\n[B]\nz=2");
    ASSERT_TRUE(m_ini.WriteInt("A", "m", 3));
    ASSERT_TRUE(m_ini.WriteInt("B", "y", 4));
    EXPECT_EQ(ReadRaw(), "[A]\nk=1\nm=3\n\n[B]\nz=2\ny=4\n");
}

TEST_F(IniFixture, ChineseTextIsGbkOnDiskAndUtf8InTheProgram) {
    ASSERT_TRUE(m_ini.WriteString("TITLE", "NAME", "监测站"));
    EXPECT_EQ(ReadRaw(), "[TITLE]\r\nNAME=" + Utf8ToGbk("监测站") + "\r\n");
    // Three characters in six bytes shows the on-disk form is two-byte GBK, while ReadString hands
    // back UTF-8.
    EXPECT_EQ(Utf8ToGbk("监测站").size(), 6u);
    EXPECT_EQ(m_ini.ReadString("TITLE", "NAME", ""), "监测站");
}

TEST_F(IniFixture, GbkTrailBytesAreNotCaseFolded) {
    // Two GBK characters whose trail bytes are the letters C and c.
    WriteRaw("[S]\r\n\xAA\x43=1\r\n\xAA\x63=2\r\n");
    // The lookup must find the second entry and return 2. If the trail byte were folded like
    // ASCII, both names would match and the first entry's 1 would win.
    EXPECT_EQ(m_ini.ReadInt("S", GbkToUtf8("\xAA\x63")), 2);
}

TEST_F(IniFixture, LongValuesAreCutAt259BytesAndBadBytesSurvive) {
    WriteRaw("[S]\r\nK=" + std::string(400, 'v') + "\r\nB=\xFF\xFE ok\r\n");
    // A 400-byte value reads back as its first 259 bytes. Each of the two invalid bytes comes back
    // as the same three-byte sequence rather than being dropped.
    EXPECT_EQ(m_ini.ReadString("S", "K", "").size(), 259u);
    EXPECT_EQ(m_ini.ReadString("S", "B", ""), "\xEF\xBF\xBD\xEF\xBF\xBD ok");
}

TEST_F(IniFixture, QuotedValueLosesItsQuotesAndFirstDuplicateWins) {
    WriteRaw("[S]\r\nK=\"a b\"\r\nK=second\r\n");
    // The surrounding quotes are stripped, and of two K lines in one section the first is the one
    // read.
    EXPECT_EQ(m_ini.ReadString("S", "K", ""), "a b");
}

// One settings file and the poll interval, bus timeout and trend interval LoadConfig should return
// for it.
struct ClampCase {
    const char* name;
    const char* file;
    int poll;
    int timeout;
    float daq;
};

class ConfigClamps : public IniFixture, public testing::WithParamInterface<ClampCase> {};

TEST_P(ConfigClamps, LoadAppliesDefaultsAndClamps) {
    WriteRaw(GetParam().file);
    const ConfigValues cfg = LoadConfig(m_ini);
    EXPECT_EQ(cfg.pollInterval, GetParam().poll);
    EXPECT_EQ(cfg.busTimeout, GetParam().timeout);
    EXPECT_FLOAT_EQ(cfg.daqInterval, GetParam().daq);
}

// The cases show the bounds. A poll interval of 100 becomes 500 and 100000 is kept. A timeout of
// 20 becomes 50 and 1000 becomes 300. A trend interval of 0.1 becomes 0.3 and 5000 becomes 1800.
// Text and nan give the defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigClamps,
    testing::Values(ClampCase{"Empty", "", 500, 50, 0.3f},
                    ClampCase{"Low", "[MB]\nINTERVAL=100\nOVERTIME=20\n[DAQ]\nINTERVAL=0.1\n", 500, 50, 0.3f},
                    ClampCase{"High", "[MB]\nINTERVAL=100000\nOVERTIME=1000\n[DAQ]\nINTERVAL=5000\n", 100000, 300, 1800.0f},
                    ClampCase{"InRange", "[MB]\nINTERVAL=800\nOVERTIME=120\n[DAQ]\nINTERVAL=2.5\n", 800, 120, 2.5f},
                    ClampCase{"NotANumber", "[DAQ]\nINTERVAL=fast\n", 500, 50, 0.3f},
                    ClampCase{"NanText", "[DAQ]\nINTERVAL=nan\n", 500, 50, 0.3f}),
    [](const auto& info) { return std::string(info.param.name); });

// With no file, port, baud, parity and all six sensor addresses read as 0.
TEST_F(IniFixture, MissingConfigGivesThePortlessDefaults) {
    const ConfigValues cfg = LoadConfig(m_ini);
    EXPECT_EQ(cfg.port, 0);
    EXPECT_EQ(cfg.baud, 0);
    EXPECT_EQ(cfg.parity, 0);
    for (int id : cfg.ids) {
        EXPECT_EQ(id, 0);
    }
}

TEST_F(IniFixture, ConfigReadsPortListsAndAddresses) {
    WriteRaw("[COMM]\nPORT=25\nBAUD=2\nPARITY=2\n[SENSOR]\nID1=1\nID3=247\nID6=12\n");
    const ConfigValues cfg = LoadConfig(m_ini);
    EXPECT_EQ(cfg.port, 25); // out of range stays, the list shows no selection
    EXPECT_EQ(cfg.baud, 2);
    EXPECT_EQ(cfg.parity, 2);
    // The absent ID2, ID4 and ID5 read as 0, so each address keeps its position in the array.
    EXPECT_EQ(cfg.ids, (std::array<int, 6>{1, 0, 247, 0, 0, 12}));
}

// FormatDaqInterval turns 1.26 into the text 1.3, and LoadConfig reads that text back as 1.3f, so
// the saved value is the one used.
TEST_F(IniFixture, TrendIntervalIsStoredWithOneDecimal) {
    ASSERT_TRUE(m_ini.WriteString(ini::kDaq, ini::kInterval, FormatDaqInterval(1.26)));
    EXPECT_EQ(m_ini.ReadString(ini::kDaq, ini::kInterval, ""), "1.3");
    EXPECT_FLOAT_EQ(LoadConfig(m_ini).daqInterval, 1.3f);
}

// Without a file the built-in title is returned. Once TITLE/NAME is written, it replaces that
// title.
TEST_F(IniFixture, TitleFromBrandingFileOrDefault) {
    EXPECT_EQ(LoadTitle(m_ini), "三轴振动温度智能传感器 V3.0");
    ASSERT_TRUE(m_ini.WriteString("TITLE", "NAME", "一号机组"));
    EXPECT_EQ(LoadTitle(m_ini), "一号机组");
}

} // namespace
