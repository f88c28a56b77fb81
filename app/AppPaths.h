// The program's directory and the user's desktop, set once at start-up.
#pragma once

#include <string>

// Both read "C:\" until start-up sets them, as the program always did.
extern std::string AppDir;
extern std::string DesktopDir;

// Directory of the running executable (from /proc/self/exe), without a trailing slash.
std::string ExecutableDir();
// The user's desktop directory: $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else ~/Desktop.
// Not created when missing.
std::string UserDesktopDir();
// Where exports go: `desktop` when it is a directory, else the home directory.
std::string ExportDirFor(const std::string& desktop);
// Sets AppDir and DesktopDir (logging on standard error when the desktop is missing).
void InitAppPaths();
// AppDir + "/" + name.
std::string AppFile(const std::string& name);
