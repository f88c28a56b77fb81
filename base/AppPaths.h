// Where a run keeps its files and puts its exports, resolved once at start-up.
#pragma once

#include <string>

// Made once at start-up (ResolveAppPaths) and handed to whoever reads or writes files. All three
// read "C:\" until resolved, as the program always did.
struct AppPaths {
    std::string AppDir = "C:\\";     // this run's settings files ("Config.ini", "Chart.ini", "vela_Info.ini")
    std::string DesktopDir = "C:\\"; // where exports go
    // Where this run's record database is; AppDir itself, or the per-user data directory when
    // the settings are kept per user.
    std::string RecordDir = "C:\\";

    // AppDir + "/" + name.
    std::string AppFile(const std::string& name) const { return AppDir + "/" + name; }
};
constexpr const char* kRecordDatabaseFile = "DataRecord.mdb";
constexpr const char* kSettingsFile = "Config.ini";

// Directory of the running executable (from /proc/self/exe), without a trailing slash.
std::string ExecutableDir();
// The user's desktop directory: $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else ~/Desktop.
// Not created when missing.
std::string UserDesktopDir();
// Where exports go: `desktop` when it is a directory, else the home directory.
std::string ExportDirFor(const std::string& desktop);

// The files delivered with the program and never written by it (the skin, the logo, the
// empty record database, the default settings): share/korvane of an installed tree, else the program's
// directory.
std::string DeliveredDir();
std::string DeliveredFile(const std::string& name);

// Where a run keeps its files. A program directory the user can write (a portable copy, the
// build tree) keeps them beside the program; otherwise they live per user, in
// $XDG_CONFIG_HOME/korvane and $XDG_DATA_HOME/korvane.
struct AppLocations {
    std::string settingsDir;
    std::string recordDir;
    bool perUser = false;
};
// xdgConfigHome and xdgDataHome are the environment's values (null when unset); relative
// ones are ignored, as the XDG rules say.
AppLocations ChooseAppLocations(const std::string& programDir, bool programDirWritable,
                                const std::string& home, const char* xdgConfigHome, const char* xdgDataHome);
// True when this run may keep its files beside the program: the directory is writable and is
// not the directory the program was installed to (where root could write, but must not).
bool ProgramDirIsOurs(const std::string& programDir);
// The directory the build installs the program to.
std::string InstalledProgramDir();
// Makes the per-user directories and, when `recordDir` has no "DataRecord.mdb" yet, copies
// the delivered empty one there. Returns what went wrong, in words for the user; empty when
// all is ready.
std::string PrepareAppLocations(const AppLocations& where, const std::string& deliveredDir);
// Copies the delivered default "Config.ini" into `settingsDir` (made by PrepareAppLocations) when
// it has none, so that a first start can talk to a sensor. A copy delivered without one, or whose
// settings lie beside it, keeps the program's old defaults. Returns what went wrong, in words.
std::string PrepareDefaultSettings(const std::string& settingsDir, const std::string& deliveredDir);

// This run's directories (logging on standard error when the desktop is missing), with the
// per-user files prepared; `problem` gets PrepareAppLocations' text.
AppPaths ResolveAppPaths(std::string& problem);
