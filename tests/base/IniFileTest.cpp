/*
 * Checks CIniFile and the settings built on it against real files. It covers lookups by section
 * and key, how GBK, UTF-8 and byte-order-marked files are recognised, and how writes keep the rest
 * of a file in its own encoding and line ends. It also covers refusing oversized, non-regular or
 * unwritable paths, keeping file modes, and not following planted links. IniFixture gives each
 * test its own temporary directory, seeds exact bytes with WriteRaw and checks exact bytes with
 * ReadRaw. Writes return a FileResult that tests as bool and carries a reason, which
 * SaveFailureText turns into user text; LoadConfig gathers notices for files it would not read.
 */
#include "IniFile.h"
#include "Config.h"
#include "GbkText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class IniFixture : public testing::Test {
  protected:
    void SetUp() override {
        // A parameterised test's name holds a slash: one directory per test, not a tree.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        // The pid separates concurrent runs of the binary. With the slash replaced, TearDown's
        // remove_all deletes the test's whole directory.
        m_dir = fs::temp_directory_path() / ("korvane-ini-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_ini.SetPath((m_dir / "Config.ini").string());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Binary mode keeps CR, LF and every encoded byte exactly as given.
    void WriteRaw(const std::string& bytes) { std::ofstream(m_ini.Path(), std::ios::binary) << bytes; }
    // A missing file gives an empty string, which refusal checks compare against.
    std::string ReadRaw() const {
        std::ifstream in(m_ini.Path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path m_dir;
    CIniFile m_ini;
};

// With no file, ReadString gives the default and ReadInt gives 0. With a file, an unknown section
// or an unknown key still falls back.
TEST_F(IniFixture, MissingFileSectionOrKeyReadsDefault) {
    EXPECT_EQ(m_ini.ReadString("COMM", "PORT", "dflt"), "dflt");
    EXPECT_EQ(m_ini.ReadInt("COMM", "PORT"), 0);
    WriteRaw("[COMM]\r\nPORT=3\r\n");
    EXPECT_EQ(m_ini.ReadString("MB", "PORT", "x"), "x");
    EXPECT_EQ(m_ini.ReadString("COMM", "BAUD", "y"), "y");
}

TEST_F(IniFixture, SectionsAndKeysIgnoreCaseAndBlanks) {
    // Mixes case, blanks inside the brackets and around key and value, a comment line, LF ends and
    // no final line end.
    WriteRaw("; comment\n[ comm ]\n  Port =  7  \nbaud=2\n[MB]\nINTERVAL=800");
    EXPECT_EQ(m_ini.ReadInt("COMM", "PORT"), 7);
    EXPECT_EQ(m_ini.ReadInt("Comm", "BAUD"), 2);
    EXPECT_EQ(m_ini.ReadInt("mb", "interval"), 800); // last line without a line end
}

struct IntCase {
    const char* value;
    int expected;
};

class ReadIntCases : public IniFixture, public testing::WithParamInterface<IntCase> {};

TEST_P(ReadIntCases, LeadingNumberOrZero) {
    WriteRaw(std::string("[S]\r\nK=") + GetParam().value + "\r\n");
    EXPECT_EQ(m_ini.ReadInt("S", "K"), GetParam().expected);
}

// Digits are read up to the first other character, no leading digit gives 0, and 99999999999
// clamps to 2147483647.
INSTANTIATE_TEST_SUITE_P(Values, ReadIntCases,
                         testing::Values(IntCase{"42", 42}, IntCase{"-17", -17}, IntCase{"12abc", 12},
                                         IntCase{"abc", 0}, IntCase{"", 0},
                                         IntCase{"99999999999", 2147483647}));

TEST_F(IniFixture, WriteKeepsEveryOtherLineByteForByte) {
    const std::string before = "; keep me\r\n[COMM]\r\nPORT=1\r\nBAUD=2   ; odd\r\n\r\n[SENSOR]\r\nID1=5\r\n";
    WriteRaw(before);
    ASSERT_TRUE(m_ini.WriteInt("comm", "port", 4));
    // Only PORT's line is rewritten, in the caller's spelling. The header's case and every other
    // line, including the odd BAUD comment, stay byte for byte.
    EXPECT_EQ(ReadRaw(), "; keep me\r\n[COMM]\r\nport=4\r\nBAUD=2   ; odd\r\n\r\n[SENSOR]\r\nID1=5\r\n");
}

// A new file starts with CRLF. A new key joins the end of its section, and a new section goes at
// the end of the file.
TEST_F(IniFixture, WriteCreatesFileSectionAndKey) {
    ASSERT_TRUE(m_ini.WriteString("DAQ", "INTERVAL", "0.3"));
    EXPECT_EQ(ReadRaw(), "[DAQ]\r\nINTERVAL=0.3\r\n");
    ASSERT_TRUE(m_ini.WriteInt("DAQ", "X", 1));
    ASSERT_TRUE(m_ini.WriteInt("MB", "OVERTIME", 100));
    EXPECT_EQ(ReadRaw(), "[DAQ]\r\nINTERVAL=0.3\r\nX=1\r\n[MB]\r\nOVERTIME=100\r\n");
}

TEST_F(IniFixture, NewKeyGoesAfterTheSectionsLastEntryAndKeepsLfFiles) {
    // m goes after k but before the blank line, and y after z. The file keeps LF, and a line end
    // is added after the formerly unterminated last line.
    WriteRaw("[A]\nk=1\n\n[B]\nz=2");
    ASSERT_TRUE(m_ini.WriteInt("A", "m", 3));
    ASSERT_TRUE(m_ini.WriteInt("B", "y", 4));
    EXPECT_EQ(ReadRaw(), "[A]\nk=1\nm=3\n\n[B]\nz=2\ny=4\n");
}

TEST_F(IniFixture, ChineseTextIsGbkOnDiskAndUtf8InTheProgram) {
    ASSERT_TRUE(m_ini.WriteString("TITLE", "NAME", "监测站"));
    EXPECT_EQ(ReadRaw(), "[TITLE]\r\nNAME=" + Utf8ToGbk("监测站") + "\r\n");
    // Six bytes for three characters shows the stored form is two-byte GBK, while reads return
    // UTF-8.
    EXPECT_EQ(Utf8ToGbk("监测站").size(), 6u);
    EXPECT_EQ(m_ini.ReadString("TITLE", "NAME", ""), "监测站");
}

TEST_F(IniFixture, GbkTrailBytesAreNotCaseFolded) {
    // Two GBK characters whose trail bytes are the letters C and c.
    WriteRaw("[S]\r\n\xAA\x43=1\r\n\xAA\x63=2\r\n");
    // Must return the second entry's 2. Folding the trail byte like ASCII would match both names,
    // and the first entry's 1 would win.
    EXPECT_EQ(m_ini.ReadInt("S", GbkToUtf8("\xAA\x63")), 2);
}

TEST_F(IniFixture, LongValuesAreCutAt259BytesAndBadBytesSurvive) {
    WriteRaw("[S]\r\nK=" + std::string(400, 'v') + "\r\nB=\xFF\xFE ok\r\n");
    // 400 bytes read back as 259. Each invalid byte comes back as the same three-byte sequence
    // instead of vanishing.
    EXPECT_EQ(m_ini.ReadString("S", "K", "").size(), 259u);
    EXPECT_EQ(m_ini.ReadString("S", "B", ""), "\xEF\xBF\xBD\xEF\xBF\xBD ok");
}

TEST_F(IniFixture, QuotedValueLosesItsQuotesAndFirstDuplicateWins) {
    WriteRaw("[S]\r\nK=\"a b\"\r\nK=second\r\n");
    // Quotes around a value are stripped, and the first of two K lines is the one read.
    EXPECT_EQ(m_ini.ReadString("S", "K", ""), "a b");
}

// Concatenates text the given number of times; zero or a negative count gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// What other editors write: a byte-order mark, UTF-8 without one, or GBK as the program does.
struct EncodingCase {
    const char* name;
    // Exact file content, seeded raw.
    std::string bytes;
    const char* section;
    const char* key;
    // The UTF-8 text the read must return.
    std::string expected;
};

// gtest prints only the case name when a check fails, not the struct's raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

class Encodings : public IniFixture, public testing::WithParamInterface<EncodingCase> {};

TEST_P(Encodings, ReadAsTheirEditorWroteThem) {
    WriteRaw(GetParam().bytes);
    EXPECT_EQ(m_ini.ReadString(GetParam().section, GetParam().key, "-"), GetParam().expected);
}

// A UTF-8 section name still matches case-insensitively. The four bytes that are valid UTF-8 are
// read as GBK without a byte-order mark, and come back unchanged with one. For the cut, each 中 is
// 2 GBK bytes: 129 of them make 258 bytes and a 130th would pass 259, so the cut falls between
// characters.
INSTANTIATE_TEST_SUITE_P(
    Files, Encodings,
    testing::Values(
        EncodingCase{"BomBeforeTheFirstSection", "\xEF\xBB\xBF[COMM]\r\nPORT=3\r\n", "COMM", "PORT", "3"},
        EncodingCase{"BomAndUtf8Title", "\xEF\xBB\xBF[TITLE]\nNAME=一号机组 V2\n", "TITLE", "NAME",
                     "一号机组 V2"},
        EncodingCase{"Utf8Title", "[TITLE]\nNAME=一号机组 V2\n", "TITLE", "NAME", "一号机组 V2"},
        EncodingCase{"GbkTitle", "[TITLE]\r\nNAME=" + Utf8ToGbk("一号机组 V2") + "\r\n", "TITLE", "NAME",
                     "一号机组 V2"},
        // "水站" in GBK is also valid UTF-8 ("ˮվ"), of two-byte characters only: GBK.
        EncodingCase{"GbkThatLooksLikeUtf8", "[TITLE]\r\nNAME=\xCB\xAE\xD5\xBE 1#\r\n", "TITLE", "NAME",
                     "水站 1#"},
        EncodingCase{"Utf8Station", "[TITLE]\nNAME=\xE6\xB0\xB4\xE7\xAB\x99 1#\n", "TITLE", "NAME",
                     "水站 1#"},
        EncodingCase{"BomAndTwoByteUtf8", "\xEF\xBB\xBF[TITLE]\nNAME=\xCB\xAE\xD5\xBE\n", "TITLE", "NAME",
                     "\xCB\xAE\xD5\xBE"},
        EncodingCase{"Utf8NamesIgnoreCase", "[标题]\nName=x\n", "标题", "NAME", "x"},
        // 200 characters: cut where their GBK form reaches 259 bytes, that is after 129 of them.
        EncodingCase{"Utf8CutAsGbk", "[S]\nK=" + Repeat("中", 200) + "\n", "S", "K", Repeat("中", 129)}),
    [](const auto& info) { return std::string(info.param.name); });

// A write keeps what it does not change, byte for byte, in the file's own encoding and line
// ends; text GBK cannot hold makes the file UTF-8 with a byte-order mark, never "?"; a value that
// would not read back as given is refused and the file stays as it was.
struct SaveCase {
    const char* name;
    std::optional<std::string> before; // none: no file yet
    // The one section, key and value given to WriteEntries.
    IniEntry entry;
    std::optional<std::string> after; // none: refused, the file unchanged
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SavedEncoding : public IniFixture, public testing::WithParamInterface<SaveCase> {};

// Without before, no file is seeded, so a refusal is checked against the empty read of a missing
// file.
TEST_P(SavedEncoding, KeptOrRefused) {
    if (GetParam().before) {
        WriteRaw(*GetParam().before);
    }
    const FileResult r = m_ini.WriteEntries({GetParam().entry});
    // A refused write must leave the seeded bytes exactly, or no file at all.
    if (!GetParam().after) {
        EXPECT_FALSE(r);
        EXPECT_EQ(ReadRaw(), GetParam().before.value_or(""));
        return;
    }
    ASSERT_TRUE(r) << r.reason;
    EXPECT_EQ(ReadRaw(), *GetParam().after);
    // Reading back must give the value as passed, the same condition under which a value is
    // refused.
    EXPECT_EQ(m_ini.ReadString(GetParam().entry.section, GetParam().entry.key, "-"), GetParam().entry.value);
}

// "; 水站" in GBK: valid UTF-8 too, which once had it read as UTF-8 and saved as "; ??".
const std::string kGbkComment = "; \xCB\xAE\xD5\xBE\r\n";

// An ASCII-only file takes a new Chinese value as GBK and keeps LF, while a file already in UTF-8
// stays UTF-8. A check mark GBK cannot hold rewrites the whole file, old comment included, as
// UTF-8 with a byte-order mark and CRLF kept. Values with LF, CR, surrounding quotes or invalid
// UTF-8 are refused because they would not read back as given.
INSTANTIATE_TEST_SUITE_P(
    Files, SavedEncoding,
    testing::Values(SaveCase{"GbkCommentKept",
                             kGbkComment + "[COMM]\r\nPORT=1\r\n",
                             {"COMM", "PORT", "2"},
                             kGbkComment + "[COMM]\r\nPORT=2\r\n"},
                    SaveCase{"GbkTitleKept",
                             "[TITLE]\r\nNAME=\xCB\xAE\xD5\xBE 1#\r\n",
                             {"COMM", "PORT", "2"},
                             "[TITLE]\r\nNAME=\xCB\xAE\xD5\xBE 1#\r\n[COMM]\r\nPORT=2\r\n"},
                    SaveCase{"GbkValueWritten",
                             "[COMM]\nPORT=1\n",
                             {"TITLE", "NAME", "水站 1#"},
                             "[COMM]\nPORT=1\n[TITLE]\nNAME=\xCB\xAE\xD5\xBE 1#\n"},
                    SaveCase{"Utf8StaysUtf8",
                             "[TITLE]\nNAME=水站 1#\n",
                             {"TITLE", "NAME", "一号机组"},
                             "[TITLE]\nNAME=一号机组\n"},
                    SaveCase{"BomStays",
                             "\xEF\xBB\xBF[COMM]\r\nPORT=1\r\n",
                             {"COMM", "PORT", "3"},
                             "\xEF\xBB\xBF[COMM]\r\nPORT=3\r\n"},
                    SaveCase{"CheckMarkMakesGbkUtf8",
                             kGbkComment + "[TITLE]\r\nNAME=x\r\n",
                             {"TITLE", "NAME", "✓ 水站"},
                             "\xEF\xBB\xBF; 水站\r\n[TITLE]\r\nNAME=✓ 水站\r\n"},
                    SaveCase{"EmojiInANewFile",
                             std::nullopt,
                             {"TITLE", "NAME", "🙂"},
                             "\xEF\xBB\xBF[TITLE]\r\nNAME=🙂\r\n"},
                    // Bytes that are no GBK cannot be carried into UTF-8 unchanged.
                    SaveCase{"NotGbkCannotBecomeUtf8",
                             "; \xFF\r\n[TITLE]\r\nNAME=x\r\n",
                             {"TITLE", "NAME", "✓"},
                             std::nullopt},
                    SaveCase{"LineEndInValue",
                             "[PORTS]\r\nCOM1=/dev/ttyS0\r\n",
                             {"PORTS", "COM2", "/dev/x\nCOM1=/dev/evil"},
                             std::nullopt},
                    SaveCase{
                        "CarriageReturnInValue", std::nullopt, {"PORTS", "COM2", "/dev/x\r"}, std::nullopt},
                    SaveCase{"QuotedValue", std::nullopt, {"TITLE", "NAME", "\"a\""}, std::nullopt},
                    SaveCase{"InvalidUtf8Value", std::nullopt, {"TITLE", "NAME", "\xFF"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that are not ours by their size: not read (defaults, said with the file and its size),
// and not rewritten.
TEST_F(IniFixture, SettingsFileOverOneMebibyteIsNotLoaded) {
    const std::string head = "[MB]\r\nINTERVAL=800\r\n";
    // '; ' and the CRLF add 4 bytes around the x run, so head plus padding is exactly
    // kMaxSettingsFileBytes. The message below shows 1048577 for one byte more, so the limit is
    // 1048576 and a file of exactly that size still loads.
    const std::string padding = "; " + std::string(kMaxSettingsFileBytes - head.size() - 4, 'x') + "\r\n";
    WriteRaw(head + padding);
    ASSERT_EQ(fs::file_size(m_ini.Path()), static_cast<std::uintmax_t>(kMaxSettingsFileBytes));
    EXPECT_EQ(LoadConfig(m_ini).pollInterval, 800);
    // At the limit the file is read normally and no notice is produced.
    EXPECT_TRUE(LoadConfig(m_ini).notices.empty());

    // One byte over, LoadConfig skips the file, returns the 500 default and gives one notice
    // naming the path and size.
    WriteRaw(head + padding + "x");
    const ConfigValues cfg = LoadConfig(m_ini);
    EXPECT_EQ(cfg.pollInterval, 500);
    EXPECT_EQ(cfg.notices, SettingsNotices{"设置文件 " + m_ini.Path() +
                                           " 有 1048577 字节，超过 1 MiB 的上限，未读取，已使用默认设置"});
    // The write is refused too, and the file keeps its 1048577 bytes.
    const FileResult r = m_ini.WriteInt("COMM", "PORT", 1);
    EXPECT_FALSE(r);
    EXPECT_EQ(SaveFailureText(r), "保存失败: " + m_ini.Path() + " 有 1048577 字节，超过 1 MiB 的上限");
    EXPECT_EQ(fs::file_size(m_ini.Path()), static_cast<std::uintmax_t>(kMaxSettingsFileBytes + 1));
}

TEST_F(IniFixture, OneLoadAnswersEveryReadWithoutTheFile) {
    WriteRaw("[COMM]\r\nPORT=7\r\n[MB]\r\nINTERVAL=800\r\n");
    // Load reads the file once. Removing it afterwards shows the snapshot answers from memory,
    // with the same case-insensitive names and defaults.
    const IniSnapshot snapshot = m_ini.Load();
    fs::remove(m_ini.Path());
    EXPECT_EQ(snapshot.ReadInt("COMM", "PORT"), 7);
    EXPECT_EQ(snapshot.ReadInt("mb", "interval"), 800);
    EXPECT_EQ(snapshot.ReadString("MB", "MISSING", "d"), "d");
}

// A FIFO would block the reader for good, a directory has no lines: both read as empty, are
// said in words for the user and are never written over.
struct NotRegularCase {
    const char* name;
    // Creates the object at the path and returns 0 on success, as mkfifo and mkdir do.
    int (*make)(const char*);
    // Words the notice and the save failure use to say what the path is.
    const char* said;
};

class NotARegularFile : public IniFixture, public testing::WithParamInterface<NotRegularCase> {};

TEST_P(NotARegularFile, ReadsAsEmptyAndRefusesTheWrite) {
    ASSERT_EQ(GetParam().make(m_ini.Path().c_str()), 0);
    // Stderr is captured and dropped so anything LoadConfig prints there stays out of the test
    // output.
    testing::internal::CaptureStderr();
    const ConfigValues cfg = LoadConfig(m_ini);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cfg.pollInterval, 500);
    EXPECT_EQ(cfg.notices, SettingsNotices{"设置文件 " + m_ini.Path() + " " + GetParam().said +
                                           "，未读取，已使用默认设置"});
    const FileResult r = m_ini.WriteInt("COMM", "PORT", 1);
    EXPECT_FALSE(r);
    EXPECT_EQ(SaveFailureText(r), "保存失败: " + m_ini.Path() + " " + GetParam().said);
    // The FIFO or directory is still there and has not been replaced by a file.
    EXPECT_FALSE(fs::is_regular_file(m_ini.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    testing::Values(NotRegularCase{"Fifo", +[](const char* p) { return mkfifo(p, 0600); },
                                   "是一个FIFO(命名管道)，不是文件"},
                    NotRegularCase{"Directory", +[](const char* p) { return mkdir(p, 0700); },
                                   "是一个目录，不是文件"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFixture, AFailedWriteSaysWhereAndWhy) {
    m_ini.SetPath((m_dir / "missing" / "Config.ini").string());
    // A missing parent directory makes the write fail, and the reason is the system's error text
    // after the path.
    const FileResult r = m_ini.WriteString("COMM", "PORT", "1");
    EXPECT_FALSE(r);
    EXPECT_EQ(SaveFailureText(r), "保存失败: " + m_ini.Path() + " No such file or directory");
}

// The rewritten file keeps the old one's mode; a new one gets what the umask allows.
struct ModeCase {
    const char* name;
    // Octal permission bits given to the seeded file.
    int oldMode; // -1: no file yet
    // The mask in force during the write only.
    mode_t umask;
    int expected;
};

class WriteMode : public IniFixture, public testing::WithParamInterface<ModeCase> {};

TEST_P(WriteMode, KeptOrFromTheUmask) {
    if (GetParam().oldMode >= 0) {
        WriteRaw("[COMM]\r\nPORT=1\r\n");
        ASSERT_EQ(chmod(m_ini.Path().c_str(), static_cast<mode_t>(GetParam().oldMode)), 0);
    }
    // umask is process-wide and returns the previous mask, which is restored right after the
    // write.
    const mode_t before = umask(GetParam().umask);
    const FileResult r = m_ini.WriteInt("COMM", "PORT", 2);
    umask(before);
    ASSERT_TRUE(r) << r.reason;
    EXPECT_EQ(static_cast<int>(fs::status(m_ini.Path()).permissions()), GetParam().expected);
    // Only Config.ini may remain in the directory, so whatever temporary the write used is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1)
        << "no temporary left";
}

// An existing file's mode ignores the umask: 0600 stays 0600 even under 000. A new file gets 0666
// less the mask, so 022 gives 0644.
INSTANTIATE_TEST_SUITE_P(Cases, WriteMode,
                         testing::Values(ModeCase{"Private", 0600, 022, 0600},
                                         ModeCase{"PrivateUmask000", 0600, 0, 0600},
                                         ModeCase{"GroupRead", 0640, 077, 0640},
                                         ModeCase{"NewUmask022", -1, 022, 0644},
                                         ModeCase{"NewUmask000", -1, 0, 0666}),
                         [](const auto& info) { return std::string(info.param.name); });

// Links planted at the names a write might use (the old fixed temporary name, the file itself)
// are never written through: their targets stay as they were.
TEST_F(IniFixture, PlantedLinksAreNeverWrittenThrough) {
    const fs::path victim = m_dir / "victim";
    const fs::path other = m_dir / "other";
    std::ofstream(victim) << "victim";
    std::ofstream(other) << "[COMM]\r\nPORT=9\r\n";
    fs::create_symlink(victim, m_ini.Path() + ".tmp");
    fs::create_symlink(other, m_ini.Path());
    // The write reads the current content through the link to other and replaces the link with a
    // regular file. Neither other nor victim is changed.
    ASSERT_TRUE(m_ini.WriteInt("COMM", "BAUD", 3));
    EXPECT_EQ(ReadRaw(), "[COMM]\r\nPORT=9\r\nBAUD=3\r\n");
    EXPECT_FALSE(fs::is_symlink(m_ini.Path()));
    std::ifstream a(victim), b(other);
    std::stringstream va, vb;
    va << a.rdbuf();
    vb << b.rdbuf();
    EXPECT_EQ(va.str(), "victim");
    EXPECT_EQ(vb.str(), "[COMM]\r\nPORT=9\r\n");
}

struct ClampCase {
    const char* name;
    const char* file;
    int poll;
    int timeout;
    float daq;
    // Retention expectations default to 0, so the older cases need not give them.
    int keepDays = 0;
    int keepSummaryDays = 0;
};

class ConfigClamps : public IniFixture, public testing::WithParamInterface<ClampCase> {};

TEST_P(ConfigClamps, LoadAppliesDefaultsAndClamps) {
    WriteRaw(GetParam().file);
    const ConfigValues cfg = LoadConfig(m_ini);
    EXPECT_EQ(cfg.pollInterval, GetParam().poll);
    EXPECT_EQ(cfg.busTimeout, GetParam().timeout);
    EXPECT_FLOAT_EQ(cfg.daqInterval, GetParam().daq);
    EXPECT_EQ(cfg.keepDays, GetParam().keepDays);
    EXPECT_EQ(cfg.keepSummaryDays, GetParam().keepSummaryDays);
}

// 90 and 730 are kept as given, while -5 and non-numeric text both come back as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigClamps,
    testing::Values(
        ClampCase{"Empty", "", 500, 50, 0.3f},
        ClampCase{"Low", "[MB]\nINTERVAL=100\nOVERTIME=20\n[DAQ]\nINTERVAL=0.1\n", 500, 50, 0.3f},
        ClampCase{"High", "[MB]\nINTERVAL=100000\nOVERTIME=1000\n[DAQ]\nINTERVAL=5000\n", 100000, 300,
                  1800.0f},
        ClampCase{"InRange", "[MB]\nINTERVAL=800\nOVERTIME=120\n[DAQ]\nINTERVAL=2.5\n", 800, 120, 2.5f},
        ClampCase{"NotANumber", "[DAQ]\nINTERVAL=fast\n", 500, 50, 0.3f},
        ClampCase{"NanText", "[DAQ]\nINTERVAL=nan\n", 500, 50, 0.3f},
        ClampCase{"Retention", "[DAQ]\nKEEP_DAYS=90\nKEEP_SUMMARY_DAYS=730\n", 500, 50, 0.3f, 90, 730},
        ClampCase{"NegativeRetentionKeepsAll", "[DAQ]\nKEEP_DAYS=-5\nKEEP_SUMMARY_DAYS=x\n", 500, 50, 0.3f, 0,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFixture, MissingConfigGivesThePortlessDefaults) {
    const ConfigValues cfg = LoadConfig(m_ini);
    EXPECT_EQ(cfg.port, 0);
    EXPECT_EQ(cfg.baud, 0);
    EXPECT_EQ(cfg.parity, 0);
    EXPECT_FALSE(cfg.rs485); // USB adapters switch direction themselves
    for (int id : cfg.ids) {
        EXPECT_EQ(id, 0);
    }
}

TEST_F(IniFixture, ConfigReadsPortListsAndAddresses) {
    WriteRaw("[COMM]\nPORT=25\nBAUD=2\nPARITY=2\nRS485=1\n[SENSOR]\nID1=1\nID3=247\nID6=12\n");
    const ConfigValues cfg = LoadConfig(m_ini);
    EXPECT_EQ(cfg.port, 25); // out of range stays, the list shows no selection
    EXPECT_EQ(cfg.baud, 2);
    EXPECT_EQ(cfg.parity, 2);
    // RS485=1 reads as true, against the false of a missing file.
    EXPECT_TRUE(cfg.rs485);
    EXPECT_EQ(cfg.ids, (std::array<int, 6>{1, 0, 247, 0, 0, 12}));
}

TEST_F(IniFixture, TrendIntervalIsStoredWithOneDecimal) {
    ASSERT_TRUE(m_ini.WriteString(ini::kDaq, ini::kInterval, FormatDaqInterval(1.26)));
    EXPECT_EQ(m_ini.ReadString(ini::kDaq, ini::kInterval, ""), "1.3");
    EXPECT_FLOAT_EQ(LoadConfig(m_ini).daqInterval, 1.3f);
}

TEST_F(IniFixture, TitleFromBrandingFileOrDefault) {
    // LoadTitle reports through a notices list, and neither the default title nor a written one
    // adds to it.
    SettingsNotices notices;
    EXPECT_EQ(LoadTitle(m_ini, notices), "三轴振动温度智能传感器 V3.0");
    ASSERT_TRUE(m_ini.WriteString("TITLE", "NAME", "一号机组"));
    EXPECT_EQ(LoadTitle(m_ini, notices), "一号机组");
    EXPECT_TRUE(notices.empty());
}

} // namespace
