/*
 * Decides where the settings, the record database and exported files go, and seeds the first two
 * from files delivered with the program. ResolveAppPaths uses the program directory when it is
 * writable and is not the installed binary directory; otherwise it uses per-user XDG config and
 * data directories under "korvane". It then picks the desktop, or else home, for exports, creates
 * the per-user directories, and copies the delivered empty database and default settings only
 * where nothing by that name exists yet. Failures become one message, joined by newlines, and the
 * paths are returned even then.
 */
#include "AppPaths.h"
#include "SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

std::string HomeDir() {
    // An empty HOME is skipped, so the password entry decides; "/" is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/";
}

std::string StripTrailingSlash(std::string s) {
    // The size check keeps a lone root: "//" becomes "/", "/a/b//" becomes "/a/b".
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

// An XDG base directory: the variable's value when it is an absolute path, else the default
// under the home directory.
std::string XdgBaseDir(const char* value, const std::string& home, const char* fallback) {
    if (value && value[0] == '/') {
        return StripTrailingSlash(value);
    }
    return home + fallback;
}

std::string Reason(int err) {
    return std::error_code(err, std::generic_category()).message();
}

bool SameDirectory(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; directories we make are private to the user, as the XDG rules ask.
std::string MakeDirectories(const std::string& path) {
    // The search starts at index 1 so the root slash is not a component; "/a/b" tries "/a", then
    // "/a/b" once find returns npos and substr takes the rest.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // EEXIST is accepted for every component, so an existing non-directory in the path is only
        // caught by the check after the loop.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return "无法创建目录 " + part + ": " + Reason(errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    return IsDirectory(path) ? std::string() : "无法创建目录 " + path + ": " + Reason(ENOTDIR);
}

// Copies `from` to `to` unless `to` exists: `to` appears complete or not at all, and nothing
// that has the name (a file, a link) is ever replaced or written through.
std::string CopyIfAbsent(const std::string& from, const std::string& to, const std::string& what) {
    const std::string failed = "无法复制随程序提供的" + what + " " + from + " 到 " + to + ": ";
    struct stat st {};
    // lstat, not stat, so a dangling symbolic link still counts as present and is never followed.
    if (lstat(to.c_str(), &st) == 0) {
        return {};
    }
    // Any error other than a missing name, such as a denied search permission, is reported rather
    // than taken as absent.
    if (errno != ENOENT) {
        return failed + Reason(errno);
    }
    const FileContent delivered = ReadRegularFile(from);
    if (delivered.state != FileContent::State::Ok) {
        return failed + (delivered.state == FileContent::State::Missing ? Reason(ENOENT) : delivered.reason);
    }
    const FileResult placed = PlaceNewFile(to, delivered.data);
    return placed ? std::string() : failed + placed.reason;
}

} // namespace

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink does not terminate the string, so the returned length builds it; one byte is kept
    // free.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    // A program at "/korvane" has its slash at 0 and yields "/", while "/usr/bin/korvane" yields
    // "/usr/bin".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string UserDesktopDir() {
    // Only absolute paths count: a relative one has no defined base.
    if (const char* env = std::getenv("XDG_DESKTOP_DIR"); env && env[0] == '/') {
        return StripTrailingSlash(env);
    }
    const std::string home = HomeDir();
    const std::string configHome = XdgBaseDir(std::getenv("XDG_CONFIG_HOME"), home, "/.config");
    // If the file cannot be opened, getline fails at once and the home fallback below is used.
    std::ifstream dirs(configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        // The file is written as XDG_DESKTOP_DIR="$HOME/Desktop"; only $HOME is expanded.
        const std::string key = "XDG_DESKTOP_DIR=";
        const std::size_t at = line.find_first_not_of(" \t");
        // Leading blanks are allowed, but the key must match exactly, including the '='.
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(at + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            // substr(5) drops the five characters of "$HOME": "$HOME/Desktop" becomes home +
            // "/Desktop".
            value = home + value.substr(5);
        }
        // A value that is still relative is skipped, and a later matching line may still supply
        // one.
        if (!value.empty() && value.front() == '/') {
            return StripTrailingSlash(value);
        }
    }
    return StripTrailingSlash(home + "/Desktop");
}

std::string ExportDirFor(const std::string& desktop) {
    return IsDirectory(desktop) ? desktop : StripTrailingSlash(HomeDir());
}

std::string DeliveredDir() {
    const std::string programDir = ExecutableDir();
    const std::string installed =
        std::filesystem::path(programDir + "/" + KORVANE_DELIVERED_FROM_BINDIR).lexically_normal().string();
    return IsDirectory(installed) ? StripTrailingSlash(installed) : programDir;
}

std::string DeliveredFile(const std::string& name) {
    return DeliveredDir() + "/" + name;
}

AppLocations ChooseAppLocations(const std::string& programDir, bool programDirWritable,
                                const std::string& home, const char* xdgConfigHome, const char* xdgDataHome) {
    if (programDirWritable) {
        return {programDir, programDir, false};
    }
    return {XdgBaseDir(xdgConfigHome, home, "/.config") + "/korvane",
            XdgBaseDir(xdgDataHome, home, "/.local/share") + "/korvane", true};
}

std::string InstalledProgramDir() {
    return KORVANE_INSTALL_BINDIR;
}

bool ProgramDirIsOurs(const std::string& programDir) {
    // A writable copy in the installed binary directory (a root run, say) still uses per-user
    // directories.
    return access(programDir.c_str(), W_OK) == 0 && !SameDirectory(programDir, InstalledProgramDir());
}

std::string PrepareAppLocations(const AppLocations& where, const std::string& deliveredDir) {
    if (where.perUser) {
        for (const std::string& dir : {where.settingsDir, where.recordDir}) {
            if (std::string problem = MakeDirectories(dir); !problem.empty()) {
                return problem;
            }
        }
    }
    // SameDirectory is false when either path cannot be stat'ed, so the copy is then tried and
    // reports its own error.
    if (SameDirectory(where.recordDir, deliveredDir)) {
        return {}; // the delivered database is this run's own (the build tree, an old portable copy)
    }
    return CopyIfAbsent(deliveredDir + "/" + kRecordDatabaseFile, where.recordDir + "/" + kRecordDatabaseFile,
                        "空数据库");
}

std::string PrepareDefaultSettings(const std::string& settingsDir, const std::string& deliveredDir) {
    const std::string delivered = deliveredDir + "/" + kSettingsFile;
    struct stat st {};
    // Only a definitely missing delivered file skips the copy; other lstat failures reach
    // CopyIfAbsent, which reports them.
    if (SameDirectory(settingsDir, deliveredDir) || (lstat(delivered.c_str(), &st) != 0 && errno == ENOENT)) {
        return {}; // the run's own file, or a copy delivered without one: the program's defaults hold
    }
    return CopyIfAbsent(delivered, settingsDir + "/" + kSettingsFile, "默认设置");
}

AppPaths ResolveAppPaths(std::string& problem) {
    const std::string programDir = ExecutableDir();
    const AppLocations where =
        ChooseAppLocations(programDir, ProgramDirIsOurs(programDir), HomeDir(),
                           std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_DATA_HOME"));
    AppPaths paths;
    paths.AppDir = where.settingsDir;
    paths.RecordDir = where.recordDir;
    const std::string desktop = UserDesktopDir();
    paths.DesktopDir = ExportDirFor(desktop);
    if (paths.DesktopDir != desktop) {
        // A server-style install often has no desktop; say where the files go instead.
        std::fprintf(stderr, "korvane: 桌面目录 %s 不存在，导出文件保存到 %s\n", desktop.c_str(),
                     paths.DesktopDir.c_str());
    }
    const std::string delivered = DeliveredDir();
    problem = PrepareAppLocations(where, delivered);
    if (const std::string settings = PrepareDefaultSettings(where.settingsDir, delivered);
        !settings.empty()) {
        // A settings problem is appended after any location problem on its own line.
        problem += (problem.empty() ? "" : "\n") + settings;
    }
    return paths;
}
