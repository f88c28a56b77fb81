/*
 * Checks the application's path setup and its single-instance lock inside a throwaway home
 * directory. TempHome points HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR at a per-process temporary
 * directory and clears XDG_DESKTOP_DIR, so UserDesktopDir, ExportDirFor, InitAppPaths and
 * InstanceLock see only what each test creates there. The lock tests fork a child to show that
 * another process is refused while the lock is held. A parameterised suite plants a link, a
 * directory, a FIFO or another owner's file where the lock belongs and checks that a separate
 * victim file keeps its bytes.
 */
#include "AppPaths.h"
#include "InstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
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
        // setenv changes the whole process environment, and TearDown does not restore it, so later
        // tests in the binary inherit these values.
        setenv("HOME", m_dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        // Cleared so that a desktop set in the calling shell cannot decide the results.
        unsetenv("XDG_DESKTOP_DIR");
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

// Reads the globals without calling InitAppPaths, so it holds only while no earlier test in the
// process has called InitAppPaths.
TEST(AppPaths, HoldTheOldDefaultUntilStartUp) {
    EXPECT_EQ(AppDir, "C:\\");
    EXPECT_EQ(DesktopDir, "C:\\");
}

// With neither the file nor the variable, the desktop is HOME/Desktop. Once user-dirs.dirs names
// "$HOME/桌面/", $HOME is expanded and the trailing slash dropped.
TEST_F(TempHome, DesktopFromUserDirsOrHomeDesktop) {
    EXPECT_EQ(UserDesktopDir(), (m_dir / "Desktop").string());
    std::ofstream(m_dir / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                          "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                          "XDG_DESKTOP_DIR=\"$HOME/桌面/\"\n";
    EXPECT_EQ(UserDesktopDir(), (m_dir / "桌面").string());
}

TEST_F(TempHome, DesktopFromTheEnvironmentFirst) {
    std::ofstream(m_dir / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
    // An absolute variable wins over the file, and its trailing slash is removed.
    setenv("XDG_DESKTOP_DIR", "/srv/exports/", 1);
    EXPECT_EQ(UserDesktopDir(), "/srv/exports");
    setenv("XDG_DESKTOP_DIR", "relative/desk", 1); // no defined base: the file decides
    EXPECT_EQ(UserDesktopDir(), (m_dir / "桌面").string());
}

// A missing desktop and a desktop name that is a regular file both send exports to HOME. Only an
// existing directory is returned as given.
TEST_F(TempHome, ExportsGoHomeWhenTheDesktopIsMissing) {
    const fs::path desktop = m_dir / "Desktop";
    EXPECT_EQ(ExportDirFor(desktop.string()), m_dir.string());
    std::ofstream(desktop) << "a file, not a directory";
    EXPECT_EQ(ExportDirFor(desktop.string()), m_dir.string());
    fs::remove(desktop);
    fs::create_directory(desktop);
    EXPECT_EQ(ExportDirFor(desktop.string()), desktop.string());

    // InitAppPaths applies the same rule to DesktopDir each time it runs, so removing the
    // directory and calling it again moves DesktopDir to HOME.
    InitAppPaths();
    EXPECT_EQ(DesktopDir, desktop.string());
    fs::remove(desktop);
    InitAppPaths();
    EXPECT_EQ(DesktopDir, m_dir.string());
}

TEST_F(TempHome, AppDirIsTheExecutablesDirectory) {
    InitAppPaths();
    // AppDir is the directory holding the running test binary, app_core_test. AppFile joins a name
    // to it with one slash.
    EXPECT_TRUE(fs::exists(fs::path(AppDir) / "app_core_test"));
    EXPECT_EQ(AppFile("Config.ini"), AppDir + "/Config.ini");
}

TEST_F(TempHome, SecondInstanceIsRefusedUntilTheFirstEnds) {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::Acquired);
    // With XDG_RUNTIME_DIR set, the lock file is QuorvelExt.lock directly inside it.
    EXPECT_EQ(first.Path(), (m_dir / "QuorvelExt.lock").string());

    // Another process sees the lock; the same holds for a second lock in this process.
    const pid_t child = fork();
    // The child takes its own InstanceLock and reports only through its exit code. _exit skips the
    // atexit handlers and gtest teardown the child inherited.
    if (child == 0) {
        InstanceLock second;
        _exit(second.Acquire() == InstanceLock::Result::AlreadyRunning ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // After Release, a fresh lock with the same name is acquired again.
    first.Release();
    InstanceLock third;
    EXPECT_EQ(third.Acquire(), InstanceLock::Result::Acquired);
}

// Without a runtime directory, the path falls back to /tmp with the user id in the name: for uid
// 1000 it would be /tmp/<name>-1000.lock.
TEST_F(TempHome, WithoutARuntimeDirectoryTheLockIsTheUsersOwn) {
    unsetenv("XDG_RUNTIME_DIR");
    // The pid in the name keeps concurrent runs apart, and the file is removed by hand because it
    // lies outside m_dir.
    const std::string name = "KorvaneLockTest" + std::to_string(getpid());
    InstanceLock lock(name);
    EXPECT_EQ(lock.Path(), "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock");
    EXPECT_EQ(lock.Acquire(), InstanceLock::Result::Acquired) << lock.Error();
    lock.Release();
    fs::remove(lock.Path());
}

// What another user may have put where the lock file belongs: never used, never written through.
struct PlantedLock {
    const char* name;
    // Creates the unwanted object at the lock path. The victim is a separate file whose content
    // must survive.
    void (*plant)(const fs::path& lock, const fs::path& victim);
    // Set when planting needs chown to another owner, which only root may do, so other users skip
    // the case.
    bool rootOnly;
};

class LockNotOurs : public TempHome, public testing::WithParamInterface<PlantedLock> {};

// Every plant must make Acquire fail with an error that starts with the lock path and a colon. The
// victim must still read "keep" at 4 bytes, so nothing was written through a link.
TEST_P(LockNotOurs, FailsWithTheFileAndTheReason) {
    if (GetParam().rootOnly && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const fs::path lock = m_dir / "QuorvelExt.lock";
    const fs::path victim = m_dir / "victim";
    std::ofstream(victim) << "keep";
    GetParam().plant(lock, victim);
    InstanceLock l;
    EXPECT_EQ(l.Acquire(), InstanceLock::Result::Failed);
    EXPECT_EQ(l.Error().rfind(lock.string() + ": ", 0), 0u) << l.Error();
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(fs::file_size(victim), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, LockNotOurs,
    testing::Values(PlantedLock{"Link", [](const fs::path& l, const fs::path& v) { fs::create_symlink(v, l); }, false},
                    PlantedLock{"Directory", [](const fs::path& l, const fs::path&) { fs::create_directory(l); }, false},
                    PlantedLock{"Fifo", [](const fs::path& l, const fs::path&) { mkfifo(l.c_str(), 0600); }, false},
                    PlantedLock{"OtherUsersFile",
                                [](const fs::path& l, const fs::path&) {
                                    // An empty regular file is created first so there is something
                                    // for chown to hand over.
                                    std::ofstream(l).close();
                                    // Checking chown's result keeps the case from passing when the
                                    // file still belongs to the test user.
                                    EXPECT_EQ(chown(l.c_str(), 65534, 65534), 0);
                                },
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// A runtime directory that does not exist makes Acquire fail, and the error text contains the
// missing path.
TEST_F(TempHome, UnusableLockDirectoryIsAFailureWithAReason) {
    setenv("XDG_RUNTIME_DIR", (m_dir / "missing").c_str(), 1);
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(), InstanceLock::Result::Failed);
    EXPECT_NE(lock.Error().find("missing"), std::string::npos);
}

} // namespace
