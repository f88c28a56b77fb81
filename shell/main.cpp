// korvane: the monitor program. Takes no arguments of its own besides --help, --version and
// --backup FILE.
#include "AppPaths.h"
#include "Backup.h"
#include "KorvaneApp.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: korvane [--help | --version | --backup FILE]\n"
    "\n"
    "Monitor for up to six tri-axial vibration and temperature sensors answering Modbus RTU\n"
    "on one RS-485 bus. The window's interface is in Chinese.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "  --backup FILE  a consistent copy of DataRecord.mdb in FILE, also while the\n"
    "              window records (a plain copy of a file being written is not one)\n"
    "\n"
    "Files: beside the program when its directory is writable; otherwise Config.ini,\n"
    "Chart.ini and vela_Info.ini in $XDG_CONFIG_HOME/korvane (~/.config/korvane) and\n"
    "DataRecord.mdb in $XDG_DATA_HOME/korvane (~/.local/share/korvane).\n"
    "Port COMn is the device named by $LINKPORT_COMn, else /dev/ttyS<n-1>.\n"
    "See korvane(1).\n";

// The database this user's window records into, copied while it may be recording.
int RunBackup(const char* dest) {
    std::string problem;
    const AppPaths paths = ResolveAppPaths(problem);
    return RunBackupCommand("korvane", paths.RecordDir + "/" + kRecordDatabaseFile, dest);
}

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--backup") == 0) {
            if (i + 1 >= argc) {
                std::fputs("korvane: --backup needs the file to write\n", stderr);
                return 2;
            }
            return RunBackup(argv[i + 1]);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("korvane %s\n", KORVANE_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in INI files, exports and chart labels keep a
    // decimal point whatever the desktop language.
    std::setlocale(LC_NUMERIC, "C");
    InstallUnattendedPrompts();
    CKorvaneApp theApp;
    return theApp.Run();
}
