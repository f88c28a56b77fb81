#include "AppPaths.h"
#include "InstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempHome : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("korvane-home-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "config");
        setenv("HOME", m_dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST(AppPaths, HoldTheOldDefaultUntilStartUp) {
    EXPECT_EQ(AppDir, "C:\\");
    EXPECT_EQ(DesktopDir, "C:\\");
}

TEST_F(TempHome, DesktopFromUserDirsOrHomeDesktop) {
    EXPECT_EQ(UserDesktopDir(), (m_dir / "Desktop").string());
    std::ofstream(m_dir / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                          "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                          "XDG_DESKTOP_DIR=\"$HOME/桌面/\"\n";
    EXPECT_EQ(UserDesktopDir(), (m_dir / "桌面").string());
}

TEST_F(TempHome, AppDirIsTheExecutablesDirectory) {
    InitAppPaths();
    EXPECT_TRUE(fs::exists(fs::path(AppDir) / "app_core_test"));
    EXPECT_EQ(AppFile("Config.ini"), AppDir + "/Config.ini");
}

TEST_F(TempHome, SecondInstanceIsRefusedUntilTheFirstEnds) {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(first.Path(), (m_dir / "QuorvelExt.lock").string());

    // Another process sees the lock; the same holds for a second lock in this process.
    const pid_t child = fork();
    if (child == 0) {
        InstanceLock second;
        _exit(second.Acquire() == InstanceLock::Result::AlreadyRunning ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.Release();
    InstanceLock third;
    EXPECT_EQ(third.Acquire(), InstanceLock::Result::Acquired);
}

TEST_F(TempHome, UnusableLockDirectoryIsAFailureWithAReason) {
    setenv("XDG_RUNTIME_DIR", (m_dir / "missing").c_str(), 1);
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(), InstanceLock::Result::Failed);
    EXPECT_NE(lock.Error().find("missing"), std::string::npos);
}

} // namespace
