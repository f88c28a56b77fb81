// The program's directory and the user's desktop, set once at start-up.
#pragma once

#include <string>

// Both read "C:\" until start-up sets them, as the program always did.
extern std::string AppDir;
extern std::string DesktopDir;

// Directory of the running executable (from /proc/self/exe), without a trailing slash.
std::string ExecutableDir();
// XDG desktop directory: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs
// (or ~/.config/user-dirs.dirs), else ~/Desktop. Not created when missing.
std::string UserDesktopDir();
// Sets AppDir and DesktopDir.
void InitAppPaths();
// AppDir + "/" + name.
std::string AppFile(const std::string& name);
