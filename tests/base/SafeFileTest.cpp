/*
 * Tests that WriteNewFile creates a fresh file without writing into, or through, whatever already
 * holds the wanted name. Each parameter case plants something in a per-process temporary
 * directory: a file, a link, a dangling link or a numbered neighbour. The test then checks the
 * name the write chose and the new file's contents. It also checks that the planted "victim" file
 * and any link target are left as they were. A last test checks what a write that cannot be made
 * reports.
 */
#include "SafeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so the comparisons see its bytes unchanged.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What may already stand at the name an export asks for, and the name it gets instead.
struct Taken {
    const char* name;
    const char* wanted;
    void (*plant)(const fs::path& dir);
    const char* made;
};

void PrintTo(const Taken& t, std::ostream* os) {
    *os << t.name;
}

class NewFileName : public testing::TestWithParam<Taken> {
  protected:
    void SetUp() override {
        // The process id keeps concurrent runs from sharing a directory, and removing it first
        // clears anything an aborted earlier run left behind.
        m_dir = fs::temp_directory_path() / ("korvane-newfile-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Every case checks this file's content afterwards, so a write that followed a link to it
        // would show.
        std::ofstream(m_dir / "victim") << "victim";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(NewFileName, NeverAnExistingFileOrALink) {
    GetParam().plant(m_dir);
    const FileResult r = WriteNewFile((m_dir / GetParam().wanted).string(), "new");
    ASSERT_TRUE(r) << r.reason;
    EXPECT_EQ(r.path, (m_dir / GetParam().made).string());
    EXPECT_EQ(Slurp(r.path), "new");
    EXPECT_EQ(Slurp(m_dir / "victim"), "victim");
    // Only the File case meets this condition, because it alone leaves a plain file at the name;
    // that copy must still hold the victim text.
    if (r.path != (m_dir / GetParam().wanted).string() &&
        fs::is_regular_file(fs::symlink_status(m_dir / GetParam().wanted))) {
        EXPECT_EQ(Slurp(m_dir / GetParam().wanted), "victim"); // the file that held the name is untouched
    }
    EXPECT_FALSE(fs::exists(m_dir / "created-through-link"));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, NewFileName,
    testing::Values(
        Taken{"Free", "log.txt", [](const fs::path&) {}, "log.txt"},
        Taken{"File", "log.txt", [](const fs::path& d) { fs::copy_file(d / "victim", d / "log.txt"); },
              "log(2).txt"},
        Taken{"Link", "log.txt", [](const fs::path& d) { fs::create_symlink(d / "victim", d / "log.txt"); },
              "log(2).txt"},
        // O_CREAT alone would follow a dangling link and make its target.
        Taken{"DanglingLink", "log.txt",
              [](const fs::path& d) { fs::create_symlink(d / "created-through-link", d / "log.txt"); },
              "log(2).txt"},
        Taken{"LinkAndNumbered", "chart.png",
              [](const fs::path& d) {
                  fs::create_symlink(d / "victim", d / "chart.png");
                  // With chart(2).png already taken as well, the numbering goes on to (3).
                  std::ofstream(d / "chart(2).png") << "earlier";
              },
              "chart(3).png"},
        Taken{"NoExtension", "log", [](const fs::path& d) { fs::create_symlink(d / "victim", d / "log"); },
              "log(2)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory does not exist, so the write fails; the result still names the path asked for, and
// the reason is the system's text for a missing entry.
TEST(NewFile, AFileThatCannotBeMadeNamesTheWantedPath) {
    const std::string path = "/nonexistent/Desktop/log.txt";
    const FileResult r = WriteNewFile(path, "x");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.reason, "No such file or directory");
}

} // namespace
