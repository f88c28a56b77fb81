/*
 * Exercises startup path resolution, first-start file preparation and the single-instance lock,
 * each against a throwaway home directory. TempHome points HOME, XDG_CONFIG_HOME and
 * XDG_RUNTIME_DIR into a fresh directory and clears XDG_DESKTOP_DIR, so each fixture built on it
 * starts from the same environment. PerUserFiles adds a delivered tree with a small database file
 * and a per-user location under that home. The parameterized suites run ChooseAppLocations,
 * PrepareDefaultSettings and the lock's directory choice over case tables, where each row carries
 * its inputs and its expected result. Tests that change permissions or the environment rely on
 * SetUp running before each test and TearDown deleting the whole directory afterwards.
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

// Fixture giving each test its own home; the directory name carries the process id, so test
// processes running at the same time do not share it.
class TempHome : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("korvane-home-" + std::to_string(getpid()));
        // Clears anything left under the same name by an earlier process that had the same pid, so
        // every test starts from an empty home.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "config");
        // The overwrite flag 1 replaces values inherited from the shell; the runtime directory is
        // the home itself, so the lock file lands directly in m_dir.
        setenv("HOME", m_dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        // With XDG_DESKTOP_DIR unset, the user-dirs file or the $HOME/Desktop fallback decides,
        // which the desktop tests depend on.
        unsetenv("XDG_DESKTOP_DIR");
    }
    // Tests that remove write permission restore owner_all before returning, so remove_all here
    // can descend and delete.
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

// A default-constructed AppPaths holds "C:\\" in both fields; only ResolveAppPaths puts real paths
// in them.
TEST(AppPaths, HoldTheOldDefaultUntilStartUp) {
    const AppPaths unresolved;
    EXPECT_EQ(unresolved.AppDir, "C:\\");
    EXPECT_EQ(unresolved.DesktopDir, "C:\\");
}

TEST_F(TempHome, DesktopFromUserDirsOrHomeDesktop) {
    // With no user-dirs.dirs yet the desktop is $HOME/Desktop; once the file exists, its
    // XDG_DESKTOP_DIR entry wins, with $HOME expanded and the trailing slash dropped: "$HOME/桌面/"
    // becomes m_dir/桌面.
    EXPECT_EQ(UserDesktopDir(), (m_dir / "Desktop").string());
    // The temporary ofstream flushes and closes at the end of the statement, so the file is
    // complete before UserDesktopDir reads it; the comment line and the download entry must be
    // skipped.
    std::ofstream(m_dir / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                          "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                          "XDG_DESKTOP_DIR=\"$HOME/桌面/\"\n";
    EXPECT_EQ(UserDesktopDir(), (m_dir / "桌面").string());
}

TEST_F(TempHome, DesktopFromTheEnvironmentFirst) {
    std::ofstream(m_dir / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
    // An absolute XDG_DESKTOP_DIR beats the file, with its trailing slash removed: "/srv/exports/"
    // gives "/srv/exports".
    setenv("XDG_DESKTOP_DIR", "/srv/exports/", 1);
    EXPECT_EQ(UserDesktopDir(), "/srv/exports");
    setenv("XDG_DESKTOP_DIR", "relative/desk", 1); // no defined base: the file decides
    EXPECT_EQ(UserDesktopDir(), (m_dir / "桌面").string());
}

// ExportDirFor returns the desktop only when it is an existing directory; a missing path or a
// regular file at that name falls back to the home.
TEST_F(TempHome, ExportsGoHomeWhenTheDesktopIsMissing) {
    const fs::path desktop = m_dir / "Desktop";
    EXPECT_EQ(ExportDirFor(desktop.string()), m_dir.string());
    std::ofstream(desktop) << "a file, not a directory";
    EXPECT_EQ(ExportDirFor(desktop.string()), m_dir.string());
    fs::remove(desktop);
    fs::create_directory(desktop);
    EXPECT_EQ(ExportDirFor(desktop.string()), desktop.string());

    // Seeded with "unset" so the test proves ResolveAppPaths clears the text to "" on success
    // instead of leaving it alone.
    std::string problem = "unset";
    EXPECT_EQ(ResolveAppPaths(problem).DesktopDir, desktop.string());
    EXPECT_EQ(problem, "");
    fs::remove(desktop);
    problem = "unset";
    // With the desktop removed, ResolveAppPaths falls back to the home just as ExportDirFor does.
    EXPECT_EQ(ResolveAppPaths(problem).DesktopDir, m_dir.string());
    EXPECT_EQ(problem, "");
}

TEST_F(TempHome, AppDirIsTheExecutablesDirectory) {
    std::string problem = "unset";
    const AppPaths paths = ResolveAppPaths(problem);
    EXPECT_EQ(problem, "");
    // AppDir is checked by finding the test binary base_test in it; AppFile joins a name to AppDir
    // with one slash.
    EXPECT_TRUE(fs::exists(fs::path(paths.AppDir) / "base_test"));
    EXPECT_EQ(paths.AppFile("Config.ini"), paths.AppDir + "/Config.ini");
}

// One row of the ChooseAppLocations table: writability and the two XDG values passed in, and the
// locations expected back.
struct LocationCase {
    const char* name;
    bool writable;
    const char* xdgConfig;
    const char* xdgData;
    AppLocations expected;
};

class ChooseLocations : public testing::TestWithParam<LocationCase> {};

TEST_P(ChooseLocations, BesideAWritableProgramElsePerUser) {
    const LocationCase& c = GetParam();
    // The program directory and the home are fixed, so rows differ only in writability and the XDG
    // values.
    const AppLocations got = ChooseAppLocations("/opt/k/bin", c.writable, "/home/u", c.xdgConfig, c.xdgData);
    EXPECT_EQ(got.settingsDir, c.expected.settingsDir);
    EXPECT_EQ(got.recordDir, c.expected.recordDir);
    EXPECT_EQ(got.perUser, c.expected.perUser);
}

// Beside the program both directories are the program directory and perUser is false; the per-user
// defaults are the home's .config/korvane and .local/share/korvane.
const AppLocations kBeside{"/opt/k/bin", "/opt/k/bin", false};
const AppLocations kXdgDefaults{"/home/u/.config/korvane", "/home/u/.local/share/korvane", true};

// A writable program directory wins even when XDG values are set; otherwise each XDG value gets
// "korvane" appended ("/x/cfg/" gives "/x/cfg/korvane" with no doubled slash), and null, empty or
// relative values give the defaults. The last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    AppPaths, ChooseLocations,
    testing::Values(
        LocationCase{"WritableProgramDir", true, "/x/cfg", "/x/data", kBeside},
        LocationCase{"XdgDefaults", false, nullptr, nullptr, kXdgDefaults},
        LocationCase{
            "XdgFromEnvironment", false, "/x/cfg/", "/x/data", {"/x/cfg/korvane", "/x/data/korvane", true}},
        // Empty or relative values are invalid by the XDG rules: the defaults hold.
        LocationCase{"XdgEmptyOrRelative", false, "", "rel/data", kXdgDefaults}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

// A delivered tree (share/korvane with the empty database) and a per-user home beside it.
class PerUserFiles : public TempHome {
  protected:
    // The per-user directories lie under m_dir/home, which does not exist yet, so
    // PrepareAppLocations has to create the whole chain.
    void SetUp() override {
        TempHome::SetUp();
        m_delivered = m_dir / "share" / "korvane";
        fs::create_directories(m_delivered);
        std::ofstream(m_delivered / "DataRecord.mdb", std::ios::binary) << kEmptyDb;
        m_where = {(m_dir / "home/.config/korvane").string(), (m_dir / "home/.local/share/korvane").string(),
                   true};
    }
    fs::path RecordFile() const { return fs::path(m_where.recordDir) / "DataRecord.mdb"; }
    // Reads the whole file as bytes so comparisons are exact; a file that cannot be opened reads
    // as an empty string.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Only compared byte for byte, never opened as a database.
    static constexpr const char* kEmptyDb = "SQLite format 3 (delivered, empty)";
    fs::path m_delivered;
    AppLocations m_where;
};

TEST_F(PerUserFiles, FirstStartMakesPrivateDirectoriesAndCopiesTheEmptyDatabase) {
    // An empty returned string means success.
    ASSERT_EQ(PrepareAppLocations(m_where, m_delivered.string()), "");
    for (const std::string& dir : {m_where.settingsDir, m_where.recordDir}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
        // Masking with 0777 drops the file-type bits; exactly 0700 means neither group nor others
        // get any access.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_EQ(Read(RecordFile()), Read(m_delivered / "DataRecord.mdb"));
    // Only the database itself: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_where.recordDir), fs::directory_iterator()), 1);
}

TEST_F(PerUserFiles, LaterStartsKeepWhatIsThere) {
    ASSERT_EQ(PrepareAppLocations(m_where, m_delivered.string()), "");
    // Once a record file exists, a later call leaves its contents alone; the copy is made only
    // when nothing is at that name.
    std::ofstream(RecordFile(), std::ios::binary) << "recorded rows";
    EXPECT_EQ(PrepareAppLocations(m_where, m_delivered.string()), "");
    EXPECT_EQ(Read(RecordFile()), "recorded rows");

    // A dangling link planted at the database's name is neither replaced nor written through.
    fs::remove(RecordFile());
    const fs::path target = m_dir / "elsewhere";
    // A dangling link: the call still succeeds, the link stays a link and its target is never
    // created, so nothing is written through it.
    fs::create_symlink(target, RecordFile());
    EXPECT_EQ(PrepareAppLocations(m_where, m_delivered.string()), "");
    EXPECT_TRUE(fs::is_symlink(RecordFile()));
    EXPECT_FALSE(fs::exists(target));
}

// A missing delivered database gives a message holding its path and the system's error text, and
// no record file is made.
TEST_F(PerUserFiles, FailuresNameThePathAndTheReason) {
    fs::remove(m_delivered / "DataRecord.mdb");
    std::string problem = PrepareAppLocations(m_where, m_delivered.string());
    EXPECT_NE(problem.find((m_delivered / "DataRecord.mdb").string()), std::string::npos) << problem;
    EXPECT_NE(problem.find("No such file"), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(RecordFile()));

    // A file where the data directory's parent should be.
    fs::remove_all(m_dir / "home");
    fs::create_directories(m_dir / "home/.local");
    // A regular file at home/.local/share makes creating the data directory fail; rfind at
    // position 0 is a starts-with test on the message prefix and that path.
    std::ofstream(m_dir / "home/.local/share") << "";
    problem = PrepareAppLocations(m_where, m_delivered.string());
    EXPECT_EQ(problem.rfind("无法创建目录 " + (m_dir / "home/.local/share").string(), 0), 0u) << problem;
}

TEST_F(PerUserFiles, ProgramDirBesideItsDeliveredFilesGetsItsOwnCopy) {
    // A writable installed tree (scripts/demo): files beside bin/korvane, the database from share/.
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    // A writable program directory holds both settings and records, so the delivered database is
    // copied into bin.
    const AppLocations beside = ChooseAppLocations(bin.string(), true, m_dir.string(), nullptr, nullptr);
    ASSERT_EQ(PrepareAppLocations(beside, m_delivered.string()), "");
    EXPECT_EQ(Read(bin / "DataRecord.mdb"), Read(m_delivered / "DataRecord.mdb"));
    // The build tree: the delivered database is the run's own and nothing is copied.
    fs::remove(m_delivered / "DataRecord.mdb");
    // When the program directory is the delivered directory itself, nothing is copied; with the
    // delivered file removed, success with no file created shows no copy was tried.
    const AppLocations build =
        ChooseAppLocations(m_delivered.string(), true, m_dir.string(), nullptr, nullptr);
    EXPECT_EQ(PrepareAppLocations(build, m_delivered.string()), "");
    EXPECT_FALSE(fs::exists(m_delivered / "DataRecord.mdb"));
}

// The delivered default "Config.ini": copied whole into a settings directory that has none,
// never over or through what is there, and nothing at all when none is delivered.
struct SettingsCase {
    const char* name;
    const char* delivered; // the delivered file's text; nullptr: none; "/": a directory in its place
    const char* present;   // already at the user's "Config.ini"; nullptr: nothing; "->": a dangling link
    const char* expected;  // the user's file afterwards; nullptr: none (or the link left alone)
    const char* problem;   // in the returned text; "" when none is expected
};

// Reuses the PerUserFiles setup and takes one SettingsCase row per instance.
class DefaultSettings : public PerUserFiles, public testing::WithParamInterface<SettingsCase> {};

TEST_P(DefaultSettings, CopiedOnlyWhereNoneIs) {
    const SettingsCase& c = GetParam();
    const fs::path delivered = m_delivered / "Config.ini";
    // A directory at the delivered name cannot be read as a file.
    if (c.delivered && std::string(c.delivered) == "/") {
        fs::create_directory(delivered);
    } else if (c.delivered) {
        std::ofstream(delivered, std::ios::binary) << c.delivered;
    }
    // Run first so the settings directory exists before a file or link is planted in it.
    ASSERT_EQ(PrepareAppLocations(m_where, m_delivered.string()), "");
    const fs::path mine = fs::path(m_where.settingsDir) / "Config.ini";
    if (c.present && std::string(c.present) == "->") {
        fs::create_symlink(m_dir / "elsewhere", mine);
    } else if (c.present) {
        std::ofstream(mine, std::ios::binary) << c.present;
    }

    const std::string problem = PrepareDefaultSettings(m_where.settingsDir, m_delivered.string());
    // Rows expecting no problem carry "", so the first character tells the two kinds apart; a
    // reported problem must name the delivered path too.
    if (*c.problem) {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_NE(problem.find(delivered.string()), std::string::npos) << problem;
    } else {
        EXPECT_EQ(problem, "");
    }
    if (c.expected) {
        EXPECT_EQ(Read(mine), c.expected);
    } else {
        // Nothing made; a planted link is left as it is, its target never made.
        EXPECT_EQ(fs::is_symlink(mine), c.present != nullptr);
        // symlink_status looks at the link itself, so a planted dangling link still counts as
        // present while nothing else does.
        EXPECT_EQ(fs::exists(fs::symlink_status(mine)), c.present != nullptr);
    }
    // In no row is the link's target created.
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere"));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_where.settingsDir), fs::directory_iterator()),
              c.expected || c.present ? 1 : 0);
}

// The CRLF bytes must arrive unchanged; a present file is kept even when empty; no delivered file
// means no copy and no problem; a directory in its place is reported.
INSTANTIATE_TEST_SUITE_P(
    AppPaths, DefaultSettings,
    testing::Values(SettingsCase{"FirstStart", "[COMM]\r\nBAUD=2\r\n", nullptr, "[COMM]\r\nBAUD=2\r\n", ""},
                    SettingsCase{"UsersOwnKept", "[COMM]\r\nBAUD=2\r\n", "[COMM]\r\nBAUD=5\r\n",
                                 "[COMM]\r\nBAUD=5\r\n", ""},
                    SettingsCase{"EmptyUsersOwnKept", "[COMM]\r\nBAUD=2\r\n", "", "", ""},
                    SettingsCase{"LinkNotFollowed", "[COMM]\r\nBAUD=2\r\n", "->", nullptr, ""},
                    SettingsCase{"NoneDelivered", nullptr, nullptr, nullptr, ""},
                    SettingsCase{"UnreadableDelivered", "/", nullptr, nullptr, "默认设置"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST_F(TempHome, ReadOnlyOrInstalledProgramDirIsNotOurs) {
    // A fresh writable directory counts as ours; the installed program directory never does,
    // whoever runs the test.
    EXPECT_TRUE(ProgramDirIsOurs(m_dir.string()));
    // Whoever runs it, root included, an installed program keeps its files per user.
    if (fs::is_directory(InstalledProgramDir())) {
        EXPECT_FALSE(ProgramDirIsOurs(InstalledProgramDir()));
    }
    // Root is not stopped by mode bits, so the read-only check would not hold.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only directories";
    }
    // Owner read and execute only, so the directory is not writable; write access is restored
    // before TearDown.
    fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(ProgramDirIsOurs(m_dir.string()));
    fs::permissions(m_dir, fs::perms::owner_all);
}

TEST_F(TempHome, SecondInstanceIsRefusedUntilTheFirstEnds) {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::Acquired);
    // The lock file sits in XDG_RUNTIME_DIR, here m_dir.
    EXPECT_EQ(first.Path(), (m_dir / "QuorvelExt.lock").string());

    // Another process sees the lock; the same holds for a second lock in this process.
    const pid_t child = fork();
    // The child reports through its exit code, 0 only for AlreadyRunning; _exit skips the test
    // framework's exit handlers and flushing the parent's copied buffers.
    if (child == 0) {
        InstanceLock second;
        _exit(second.Acquire() == InstanceLock::Result::AlreadyRunning ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS is meaningful only after WIFEXITED, hence the order.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Once the first lock is released, a new one is acquired again.
    first.Release();
    InstanceLock third;
    EXPECT_EQ(third.Acquire(), InstanceLock::Result::Acquired);
}

// Where the lock lives: the session's runtime directory when it is private, else the user's
// state directory, made private; never a directory others can write (planting a file there
// kept the program from starting).
struct LockDirCase {
    const char* name;
    const char* runtime; // relative to the test's home; nullptr: unset; "/tmp": the shared one
    const char* state;   // $XDG_STATE_HOME the same way
    const char* expected;
};

class LockDirectory : public TempHome, public testing::WithParamInterface<LockDirCase> {};

TEST_P(LockDirectory, IsTheUsersOwn) {
    // nullptr unsets the variable; "" means m_dir itself; values starting with '/' or '.' are used
    // as they are, so "./state" stays relative; anything else goes under m_dir, e.g. "state" gives
    // m_dir/state.
    const auto set = [this](const char* var, const char* value) {
        if (!value) {
            unsetenv(var);
        } else {
            const std::string path = !*value                              ? m_dir.string()
                                     : value[0] == '/' || value[0] == '.' ? value
                                                                          : (m_dir / value).string();
            setenv(var, path.c_str(), 1);
        }
    };
    set("XDG_RUNTIME_DIR", GetParam().runtime);
    set("XDG_STATE_HOME", GetParam().state);
    InstanceLock lock;
    // Path is known before Acquire; expected "" puts the lock directly in m_dir.
    EXPECT_EQ(lock.Path(), (m_dir / GetParam().expected / "QuorvelExt.lock").string());
    ASSERT_EQ(lock.Acquire(), InstanceLock::Result::Acquired) << lock.Error();
    // After acquiring, the lock's directory has no group or others write bit.
    EXPECT_EQ(fs::status(fs::path(lock.Path()).parent_path()).permissions() &
                  (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
}

// The private runtime directory is used; a set state home gets "korvane" appended; an unset or
// relative one gives .local/state/korvane; shared /tmp and a missing runtime directory both fall
// through to the state location.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockDirectory,
    testing::Values(LockDirCase{"Runtime", "", nullptr, ""},
                    LockDirCase{"StateHome", nullptr, "state", "state/korvane"},
                    LockDirCase{"DefaultState", nullptr, nullptr, ".local/state/korvane"},
                    LockDirCase{"RelativeStateIgnored", nullptr, "./state", ".local/state/korvane"},
                    LockDirCase{"SharedRuntimeNotUsed", "/tmp", nullptr, ".local/state/korvane"},
                    LockDirCase{"MissingRuntime", "missing", "state", "state/korvane"}),
    [](const auto& info) { return std::string(info.param.name); });

// What another user may have put where the lock file belongs: never used, never written through.
struct PlantedLock {
    const char* name;
    // Creates something at the lock's path; victim is an existing file it may point at.
    void (*plant)(const fs::path& lock, const fs::path& victim);
    bool rootOnly;
};

class LockNotOurs : public TempHome, public testing::WithParamInterface<PlantedLock> {};

TEST_P(LockNotOurs, FailsWithTheFileAndTheReason) {
    // Rows marked rootOnly run only as root.
    if (GetParam().rootOnly && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const fs::path lock = m_dir / "QuorvelExt.lock";
    const fs::path victim = m_dir / "victim";
    std::ofstream(victim) << "keep";
    GetParam().plant(lock, victim);
    InstanceLock l;
    EXPECT_EQ(l.Acquire(), InstanceLock::Result::Failed);
    // Failure text starts with the lock path and ": ".
    EXPECT_EQ(l.Error().rfind(lock.string() + ": ", 0), 0u) << l.Error();
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
    // Text and size both unchanged, so nothing was written or appended through the planted entry.
    EXPECT_EQ(fs::file_size(victim), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, LockNotOurs,
    testing::Values(
        PlantedLock{"Link", [](const fs::path& l, const fs::path& v) { fs::create_symlink(v, l); }, false},
        PlantedLock{"Directory", [](const fs::path& l, const fs::path&) { fs::create_directory(l); }, false},
        PlantedLock{"Fifo", [](const fs::path& l, const fs::path&) { mkfifo(l.c_str(), 0600); }, false},
        PlantedLock{"OtherUsersFile",
                    [](const fs::path& l, const fs::path&) {
                        std::ofstream(l).close();
                        // Only root can hand the file to another uid and gid; an EXPECT inside the
                        // lambda still reports against the running test.
                        EXPECT_EQ(chown(l.c_str(), 65534, 65534), 0);
                    },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TempHome, UnusableLockDirectoryIsAFailureWithAReason) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
    fs::create_directories(m_dir / "state" / "korvane");
    // Mode 0777 lets any user plant a file, so Acquire refuses the directory with a fixed message
    // after its path.
    fs::permissions(m_dir / "state" / "korvane", fs::perms::all); // anybody may plant a file
    InstanceLock shared;
    EXPECT_EQ(shared.Acquire(), InstanceLock::Result::Failed);
    EXPECT_EQ(shared.Error(), (m_dir / "state" / "korvane").string() + ": 不是只有当前用户可写的目录");

    std::ofstream(m_dir / "file") << "x";
    setenv("XDG_STATE_HOME", (m_dir / "file").c_str(), 1);
    InstanceLock blocked;
    EXPECT_EQ(blocked.Acquire(), InstanceLock::Result::Failed);
    // With XDG_STATE_HOME a regular file, the korvane directory under it cannot exist, and the
    // message carries the system's "Not a directory" text.
    EXPECT_EQ(blocked.Error(), (m_dir / "file" / "korvane").string() + ": Not a directory");
}

} // namespace
