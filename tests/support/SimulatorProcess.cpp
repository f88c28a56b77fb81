/*
 * Starts korvane-sensorsim as a child process, with its stdout and stderr going to a log file in a
 * fresh temporary directory, and waits until the pty link it was told to create appears there.
 * Start-up failures leave Ready() false and a message in the error, which includes the log once
 * the child ran. Stop sends SIGTERM and turns to SIGKILL when that is not enough. The destructor
 * stops the child, restores every environment variable ExportAsPort changed, and removes the link,
 * the log and the directory.
 */
#include "SimulatorProcess.h"
#include "ChildExit.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto kStartBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(5);

} // namespace

std::string SimulatorProcess::ProgramPath() {
    char self[4096];
    // Falls back to the bare name when /proc/self/exe cannot be read; otherwise the last path
    // component is cut off, so /x/tests/t gives /x/tests/../bin/korvane-sensorsim.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "korvane-sensorsim";
    }
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    return dir + "/../bin/korvane-sensorsim";
}

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/korvane-sim-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m_error = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    m_dir = tmpl;
    m_link = m_dir + "/ttySIM";
    m_logPath = m_dir + "/sim.log";
    const std::string program = ProgramPath();
    if (access(program.c_str(), X_OK) != 0) {
        m_error = program + ": " + std::strerror(errno);
        return;
    }
    std::vector<std::string> argv{program, "--link", m_link};
    argv.insert(argv.end(), args.begin(), args.end());
    // The char pointers point into argv's strings, which must stay alive and unchanged until
    // execv.
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    // O_CLOEXEC keeps the log out of the exec'd program except through dup2, whose copies do not
    // carry the flag.
    const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(program.c_str(), cargv.data());
        _exit(127);
    }
    if (log >= 0) {
        close(log);
    }
    if (m_pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    struct stat st {};
    // The child is reaped here if it ends before creating the link, and m_pid is cleared so that
    // Stop does not signal that pid later.
    while (lstat(m_link.c_str(), &st) != 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "korvane-sensorsim ended at start: " + Output();
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_error = "korvane-sensorsim did not create its link in time: " + Output();
            return;
        }
        poll(nullptr, 0, 5);
    }
    m_ready = true;
}

SimulatorProcess::~SimulatorProcess() {
    Stop();
    // Restored newest first, so a variable exported twice ends with the value it had before the
    // first export.
    for (auto it = m_savedEnv.rbegin(); it != m_savedEnv.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    if (!m_dir.empty()) {
        unlink(m_link.c_str());
        unlink(m_logPath.c_str());
        rmdir(m_dir.c_str());
    }
}

void SimulatorProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Up to kStopBound (5 s) for a clean exit, then SIGKILL and a blocking wait so no zombie
        // is left.
        if (!WaitForChildExit(m_pid, kStopBound)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    m_ready = false;
}

std::string SimulatorProcess::Output() const {
    std::ifstream in(m_logPath);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SimulatorProcess::ExportAsPort(int n) {
    const std::string name = "LINKPORT_COM" + std::to_string(n);
    const char* old = std::getenv(name.c_str());
    m_savedEnv.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), m_link.c_str(), 1);
}
