// Runs korvane-sensorsim for a test: a simulated sensor bus on a pseudo-terminal whose link
// lives in a fresh temporary directory. Stopped (SIGTERM, then waited for) by the destructor.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class SimulatorProcess {
  public:
    // Starts the simulator with `args` (e.g. {"--sensor", "1:9600", "--fault", "1:silent"}; no
    // --link, it is added) and waits up to 10 s for its link to appear.
    explicit SimulatorProcess(const std::vector<std::string>& args = {});
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // True once the link exists and the simulator runs; otherwise Error() says why.
    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    // The link to the pty the simulator serves (a device path for OpenComm).
    const std::string& Link() const { return m_link; }
    // What the simulator printed so far (stdout and stderr).
    std::string Output() const;

    // Points serial port n at the simulator: sets LINKPORT_COM<n> to Link() until destruction.
    void ExportAsPort(int n);

    // Stops the simulator now; the destructor does nothing more then.
    void Stop();

    // <dir of the running test program>/../bin/korvane-sensorsim.
    static std::string ProgramPath();

  private:
    std::string m_dir;
    std::string m_link;
    std::string m_logPath;
    std::string m_error;
    pid_t m_pid = -1;
    bool m_ready = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnv;
};
