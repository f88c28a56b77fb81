/*
 * Finds the executable's directory and the user's desktop on Linux and keeps them in the globals
 * AppDir and DesktopDir, which AppFile builds paths from, so InitAppPaths has to run first. The
 * desktop is taken from $XDG_DESKTOP_DIR, then from user-dirs.dirs, then ~/Desktop; exports use
 * the home directory when that path is not a directory.
 */
#include "AppPaths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string AppDir = "C:\\";
std::string DesktopDir = "C:\\";

namespace {

// Uses $HOME when it is set and non-empty, else the password entry of the real user, else "/".
std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/";
}

std::string StripTrailingSlash(std::string s) {
    // A lone "/" is kept, so "/a//" becomes "/a" and "/" stays "/".
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

} // namespace

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink does not terminate the text; n is its length. Any failure gives ".".
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    // An executable in the root, such as "/prog", gives "/" rather than an empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string UserDesktopDir() {
    // Only absolute paths count: a relative one has no defined base.
    if (const char* env = std::getenv("XDG_DESKTOP_DIR"); env && env[0] == '/') {
        return StripTrailingSlash(env);
    }
    const std::string home = HomeDir();
    std::string configHome;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        configHome = x;
    } else {
        configHome = home + "/.config";
    }
    std::ifstream dirs(configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        // The file is written as XDG_DESKTOP_DIR="$HOME/Desktop"; only $HOME is expanded.
        const std::string key = "XDG_DESKTOP_DIR=";
        // Leading blanks are allowed before the key; a line commented out with "#" does not match.
        const std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(at + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Only a leading "$HOME" is expanded: with home "/home/u", "$HOME/Desktop" becomes
        // "/home/u/Desktop", while "${HOME}" stays as it is.
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        // A value that is still relative after expansion is skipped, and later lines are searched.
        if (!value.empty() && value.front() == '/') {
            return StripTrailingSlash(value);
        }
    }
    return StripTrailingSlash(home + "/Desktop");
}

std::string ExportDirFor(const std::string& desktop) {
    struct stat st {};
    // stat follows links, so a link to a directory counts as a desktop.
    if (stat(desktop.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return desktop;
    }
    return StripTrailingSlash(HomeDir());
}

void InitAppPaths() {
    AppDir = ExecutableDir();
    const std::string desktop = UserDesktopDir();
    DesktopDir = ExportDirFor(desktop);
    if (DesktopDir != desktop) {
        // A server-style install often has no desktop; say where the files go instead.
        std::fprintf(stderr, "korvane: 桌面目录 %s 不存在，导出文件保存到 %s\n", desktop.c_str(),
                     DesktopDir.c_str());
    }
}

std::string AppFile(const std::string& name) { return AppDir + "/" + name; }
