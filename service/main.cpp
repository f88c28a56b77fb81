// korvaned: the acquisition session as a service, without a window.
#include "Backup.h"
#include "KorvaneService.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Printed to standard output for --help and after the error message on standard error for an
// unknown argument.
constexpr const char* kUsage =
    "Usage: korvaned [--config FILE] [--data DIR] [--log-frames] [--backup FILE] [--help | --version]\n"
    "\n"
    "Polls up to six tri-axial vibration and temperature sensors on one RS-485 bus, records\n"
    "every row into DataRecord.mdb and judges vibration zones, without a window.\n"
    "\n"
    "  --config FILE   the settings (default $CONFIGURATION_DIRECTORY/Config.ini,\n"
    "                  else /etc/korvane/Config.ini)\n"
    "  --data DIR      where DataRecord.mdb is kept (default $STATE_DIRECTORY,\n"
    "                  else /var/lib/korvane)\n"
    "  --log-frames    write every request and reply to the log as well\n"
    "  --backup FILE   a consistent copy of DIR/DataRecord.mdb in FILE, also while the\n"
    "                  service records, then exit\n"
    "  --help          this text\n"
    "  --version       the program's version\n"
    "\n"
    "Logs to standard error with journald's priority prefixes. SIGTERM or SIGINT stops it\n"
    "after writing what waits; SIGHUP reads the configuration again.\n"
    "See korvaned(8).\n";

// The first directory of a systemd directory variable (it may list several, ':'-separated).
std::string FirstDir(const char* value) {
    // An unset or empty variable gives an empty string, which the callers take as the cue to use
    // their built-in default.
    if (!value || !*value) {
        return {};
    }
    const std::string all(value);
    // Without a ':' find gives npos and the whole value is kept; "/a:/b" gives "/a".
    return all.substr(0, all.find(':'));
}

} // namespace

int main(int argc, char** argv) {
    ServiceOptions options;
    std::string backup;
    // Arguments are read in order, so --help or --version exits at once even after other options.
    // --config, --data or --backup as the last argument has no value and falls through to the
    // unknown-argument error with exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("korvaned %s\n", KORVANE_VERSION);
            return 0;
        }
        if (arg == "--log-frames") {
            options.logFrames = true;
        } else if ((arg == "--config" || arg == "--data") && i + 1 < argc) {
            (arg == "--config" ? options.configFile : options.dataDir) = argv[++i];
        } else if (arg == "--backup" && i + 1 < argc) {
            backup = argv[++i];
        } else {
            std::fprintf(stderr, "korvaned: 未知参数 %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // The defaults apply only when the option was not given, so an explicit path always wins over
    // the environment.
    if (options.configFile.empty()) {
        const std::string dir = FirstDir(std::getenv("CONFIGURATION_DIRECTORY"));
        options.configFile = (dir.empty() ? std::string("/etc/korvane") : dir) + "/Config.ini";
    }
    if (options.dataDir.empty()) {
        const std::string dir = FirstDir(std::getenv("STATE_DIRECTORY"));
        options.dataDir = dir.empty() ? std::string("/var/lib/korvane") : dir;
    }

    // The backup runs before any signal setup and without the service, but after the defaults, so
    // --data also chooses which database is copied.
    if (!backup.empty()) {
        // A copy of the service's database while it may be recording.
        return RunBackupCommand("korvaned", options.dataDir + "/DataRecord.mdb", backup);
    }

    // Blocked before any thread starts, so that every thread leaves them to the signalfd.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&handled, s);
    }
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // Non-blocking, so the read loop in the handler ends with a failed read once every pending
    // signal is taken.
    const int sigfd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigfd < 0) {
        std::fprintf(stderr, "<3>korvaned: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    QCoreApplication app(argc, argv);
    // Set after QCoreApplication, which takes the locale from the environment, so numbers are read
    // and written with a '.' decimal point whatever the system locale.
    std::setlocale(LC_NUMERIC, "C");
    KorvaneService service(options);
    QSocketNotifier notifier(sigfd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &service, [&service, sigfd] {
        signalfd_siginfo info{};
        // Several signals can wait behind one activation; each is handled in turn. Anything but
        // SIGHUP is SIGTERM or SIGINT, which stops the service.
        while (read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP) {
                service.Reload();
            } else {
                service.Stop();
            }
        }
    });
    // A failed start exits with its code before the event loop runs; otherwise the loop runs until
    // Stop ends it with 0.
    if (const int code = service.Start(); code != 0) {
        return code;
    }
    return app.exec();
}
