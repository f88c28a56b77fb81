// korvane-sensorsim: serves a simulated sensor bus on a pseudo-terminal or a real serial device.
#include "ModbusFrame.h"
#include "SimBus.h"
#include "SimOptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Only OnStopSignal sets this. Every loop checks it again after each ppoll returns, because a
// signal that ends a wait only interrupts ppoll and does not end the loop by itself.
volatile sig_atomic_t g_stop = 0;
// The signal mask inside waits: SIGINT and SIGTERM are let in only there, so a stop can never
// slip in between a check of g_stop and the wait.
sigset_t g_waitMask;

// Only records the request. Run and WaitOrStop do the stopping once their ppoll returns.
void OnStopSignal(int) {
    g_stop = 1;
}

// A deadline already passed gives a negative duration, which is clamped to zero so ppoll returns
// at once. For example, 1.5 s becomes {1, 500000000}.
timespec ToTimespec(Clock::duration d) {
    const auto ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Waits until `until` (for ever without it) or a stop signal; false when stopped.
bool WaitOrStop(std::optional<Clock::time_point> until) {
    // The remaining time is recomputed on every pass because ppoll can return early. With no fds,
    // ppoll only sleeps; without `until` it sleeps until a signal arrives.
    while (!g_stop) {
        timespec ts{};
        if (until) {
            if (Clock::now() >= *until) {
                return true;
            }
            ts = ToTimespec(*until - Clock::now());
        }
        ppoll(nullptr, 0, until ? &ts : nullptr, &g_waitMask);
    }
    return false;
}

// Maps numeric baud rates to termios speed constants. SpeedCode and SpeedRate both search it
// linearly.
const struct {
    uint32_t rate;
    speed_t code;
} kSpeeds[] = {{2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},  {38400, B38400},
               {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}};

speed_t SpeedCode(uint32_t rate) {
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            return s.code;
        }
    }
    // An unlisted rate falls back to 9600 instead of failing, so a sensor set to 1200 gets its
    // line configured at 9600.
    return B9600;
}

uint32_t SpeedRate(speed_t code) {
    for (const auto& s : kSpeeds) {
        if (s.code == code) {
            return s.rate;
        }
    }
    // An unlisted speed gives 0. SilenceGap raises that to 1 baud, which makes the gap 3.5 × 11 ×
    // 1000 ms, or 38.5 s.
    return 0;
}

// Sets up one stop bit, no hardware flow control and the requested parity. VMIN and VTIME of 0
// make read return at once with whatever is buffered, which the poll-driven ReadLine relies on.
bool SetRawLine(int fd, uint32_t baud, SimParity parity) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (parity != SimParity::None) {
        tio.c_cflag |= PARENB | (parity == SimParity::Odd ? PARODD : 0);
        // INPCK makes the driver check the parity of incoming bytes.
        tio.c_iflag |= INPCK;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, SpeedCode(baud));
    cfsetospeed(&tio, SpeedCode(baud));
    // A pty keeps no parity and then reports EINVAL for an otherwise applied change.
    return tcsetattr(fd, TCSANOW, &tio) == 0 || errno == EINVAL;
}

const char* ParityName(SimParity p) {
    switch (p) {
    case SimParity::None:
        return "none";
    case SimParity::Odd:
        return "odd";
    case SimParity::Even:
        return "even";
    }
    return "?";
}

// One chunk of reply bytes and the time to send it. m_out keeps these sorted by `due`.
struct Outgoing {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

// Only Run returns Unplugged, once the unplug deadline set by the first request passes. ServePty
// then makes a new pty.
enum class ServeEnd { Stopped, Unplugged, Failed };

class Server {
  public:
    // m_opts is held by reference, so the options must outlive the server. m_bus and m_start
    // persist across Run calls.
    Server(const SimOptions& opts, bool pty)
        : m_opts(opts), m_pty(pty), m_bus(opts.sensors), m_start(Clock::now()) {}

    // Serves the line `fd` until a stop signal, a failure, or `unplugAfterMs` after the first
    // request. The sensors keep their state from one line to the next.
    ServeEnd Run(int fd, std::optional<int> unplugAfterMs) {
        // Per-line buffers and deadlines are reset, so nothing received or queued for an old pty
        // reaches the new one.
        m_fd = fd;
        m_rx.clear();
        m_out.clear();
        m_unplugAt.reset();
        m_unplugAfterMs = unplugAfterMs;
        while (!g_stop) {
            // Each pass waits for input or the nearest deadline, reads, checks for unplugging,
            // serves a frame that fell silent, then sends due replies.
            pollfd pfd{m_fd, POLLIN, 0};
            timespec ts{};
            const timespec* timeout = NextTimeout(ts);
            const int ready = ppoll(&pfd, 1, timeout, &g_waitMask);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                std::perror("korvane-sensorsim: ppoll");
                return ServeEnd::Failed;
            }
            if (pfd.revents & POLLIN) {
                if (!ReadLine()) {
                    return ServeEnd::Failed;
                }
            } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                std::fprintf(stderr, "korvane-sensorsim: the line went away\n");
                return ServeEnd::Failed;
            }
            // Checked before buffered bytes are served, so a request still in m_rx at unplug time
            // goes unanswered and is cleared by the next Run.
            if (m_unplugAt && Clock::now() >= *m_unplugAt) {
                return ServeEnd::Unplugged;
            }
            const Clock::time_point now = Clock::now();
            // At 9600 baud the gap is 38500 / 9600 ≈ 4.0 ms. Bytes whose length RequestLength
            // could not settle are served together after it.
            if (!m_rx.empty() && now >= m_lastRx + SilenceGap()) {
                // The line fell silent: whatever is buffered is one frame.
                Serve(m_rx);
                m_rx.clear();
            }
            SendDue(now);
        }
        return ServeEnd::Stopped;
    }

  private:
    // Modbus RTU ends a frame after 3.5 character times of silence (11 bits a character).
    Clock::duration SilenceGap() const {
        // The 2 ms floor applies above 19250 baud. At 115200 the formula gives 0.33 ms, which is
        // raised to 2 ms.
        const double ms = std::max(2.0, 3.5 * 11 * 1000.0 / std::max<uint32_t>(LineBaud(), 1));
        return std::chrono::microseconds(static_cast<long>(ms * 1000));
    }

    uint32_t LineBaud() const {
        if (!m_pty) {
            // Device mode uses the configured rate, else the first sensor's. front() requires at
            // least one sensor.
            return m_opts.lineBaud.value_or(m_opts.sensors.front().baud);
        }
        // The master side of a pty reports the settings its client gave the slave side.
        termios tio{};
        // Read on every call, so a client changing the rate mid-session counts from its next
        // frame.
        return tcgetattr(m_fd, &tio) == 0 ? SpeedRate(cfgetospeed(&tio)) : 0;
    }

    // Takes the earliest of the silence deadline, the first queued reply and the unplug time. The
    // front of m_out is the earliest reply because Queue keeps it sorted. nullptr makes ppoll
    // block until input or a signal.
    const timespec* NextTimeout(timespec& ts) const {
        std::optional<Clock::time_point> next;
        if (!m_rx.empty()) {
            next = m_lastRx + SilenceGap();
        }
        for (const std::optional<Clock::time_point>& t :
             {m_out.empty() ? std::nullopt : std::optional(m_out.front().due), m_unplugAt}) {
            if (t) {
                next = next ? std::min(*next, *t) : *t;
            }
        }
        if (!next) {
            return nullptr;
        }
        // A deadline already past becomes a zero timeout, so ppoll returns at once and the loop
        // acts on it.
        ts = ToTimespec(*next - Clock::now());
        return &ts;
    }

    bool ReadLine() {
        uint8_t buf[1024];
        // Both the pty master and the device are non-blocking, so EAGAIN after a spurious wakeup
        // just means nothing to read.
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return true;
            }
            std::perror("korvane-sensorsim: read");
            return false;
        }
        m_rx.insert(m_rx.end(), buf, buf + n);
        m_lastRx = Clock::now();
        // The unplug timer starts at the first bytes ever read on this line. Later requests don't
        // move it.
        if (m_unplugAfterMs && !m_unplugAt) {
            m_unplugAt = m_lastRx + std::chrono::milliseconds(*m_unplugAfterMs);
        }
        // Frames whose length the function code tells are served without waiting for silence.
        for (;;) {
            // A result of 0, or a length beyond what is buffered, stops the loop. The rest waits
            // in m_rx for more input or the silence gap. Several requests arriving in one read are
            // split and served in turn.
            const std::size_t len = RequestLength(m_rx.data(), m_rx.size());
            if (len == 0 || m_rx.size() < len) {
                break;
            }
            Serve(std::vector<uint8_t>(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(len)));
            m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(len));
        }
        return true;
    }

    void Serve(const std::vector<uint8_t>& frame) {
        const Clock::time_point now = Clock::now();
        // Measured from m_start, which survives replugs, so the sensors' clock keeps running
        // across ptys.
        const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
        const uint32_t baud = LineBaud();
        std::optional<SimParity> parity;
        if (!m_pty) {
            parity = m_opts.lineParity.value_or(m_opts.sensors.front().parity);
        }
        // A pty cannot tell the line's parity: the answering sensor's own framing counts.
        const SimSensor* sensor = frame.empty() ? nullptr : m_bus.Find(frame[0]);
        // Pacing needs to know whether each character carries a parity bit. Device mode uses the
        // line's parity. Pty mode uses the addressed sensor's parity, and an empty frame or
        // unknown address counts as having one.
        const bool parityBit =
            parity ? *parity != SimParity::None : !sensor || sensor->Parity() != SimParity::None;
        if (m_opts.verbose) {
            std::printf("<- %s(%u baud)\n", FormatHex(frame.data(), frame.size()).c_str(), baud);
        }
        std::vector<ReplyPart> parts = m_bus.Handle(frame.data(), frame.size(), baud, parity, nowMs);
        if (m_opts.pace) {
            // Each byte gets its own queue entry at the microsecond offset PaceReply gave it.
            for (const TimedByte& b : PaceReply(parts, baud, parityBit, m_opts.latencyMs)) {
                Queue(now + std::chrono::microseconds(b.atUs), {b.byte});
            }
        } else {
            // Part delays accumulate after the latency. With a 5 ms latency and parts delayed 0
            // and 20 ms, they are due at +5 and +25 ms.
            Clock::time_point due = now + std::chrono::milliseconds(m_opts.latencyMs);
            for (auto& part : parts) {
                due += std::chrono::milliseconds(part.delayMs);
                Queue(due, std::move(part.bytes));
            }
        }
        // Sends whatever is already due, for example a reply with no latency, without waiting for
        // the next loop pass.
        SendDue(now);
        std::fflush(stdout);
    }

    // In time order: a late reply and the next sensor's answer interleave as on a real bus.
    void Queue(Clock::time_point due, std::vector<uint8_t> bytes) {
        // upper_bound places a new entry after any with the same due time, so equal-time chunks
        // keep their queueing order.
        const auto at = std::upper_bound(m_out.begin(), m_out.end(), due,
                                         [](Clock::time_point t, const Outgoing& o) { return t < o.due; });
        m_out.insert(at, Outgoing{due, std::move(bytes)});
    }

    void SendDue(Clock::time_point now) {
        std::vector<uint8_t> bytes;
        // All due chunks are joined and go out in a single write.
        while (!m_out.empty() && m_out.front().due <= now) {
            bytes.insert(bytes.end(), m_out.front().bytes.begin(), m_out.front().bytes.end());
            m_out.pop_front();
        }
        if (bytes.empty()) {
            return;
        }
        if (m_opts.verbose) {
            std::printf("-> %s\n", FormatHex(bytes.data(), bytes.size()).c_str());
            std::fflush(stdout);
        }
        // Replies are short; a full output queue means nobody listens, so the rest is dropped.
        if (write(m_fd, bytes.data(), bytes.size()) < 0 && m_opts.verbose) {
            std::printf("   (not sent: %s)\n", std::strerror(errno));
        }
    }

    int m_fd = -1;
    const SimOptions& m_opts;
    bool m_pty;
    SimBus m_bus;
    Clock::time_point m_start;
    // m_rx holds the bytes of requests not yet served. m_lastRx is the time of the last read, used
    // only while m_rx is non-empty.
    std::vector<uint8_t> m_rx;
    Clock::time_point m_lastRx;
    std::deque<Outgoing> m_out;
    std::optional<int> m_unplugAfterMs;
    std::optional<Clock::time_point> m_unplugAt; // set by the first request
};

void PrintSensors(const SimOptions& opts) {
    // The reply-timing line appears only when pacing or a latency is set.
    if (opts.pace || opts.latencyMs > 0) {
        std::printf("  replies %s, %d ms latency\n", opts.pace ? "paced at the line's rate" : "in one piece",
                    opts.latencyMs);
    }
    for (const auto& s : opts.sensors) {
        std::printf("  sensor %u: %u baud, %s parity", s.address, s.baud, ParityName(s.parity));
        if (!s.faults.empty()) {
            std::printf(", %zu fault(s)", s.faults.size());
        }
        std::printf("\n");
    }
}

// Removes the link only while it still points at our pty.
void RemoveLink(const std::string& link, const std::string& target) {
    char buf[512];
    // readlink does not NUL-terminate, so the string is built from n. A link repointed elsewhere,
    // for example by another run, is left alone.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) {
        unlink(link.c_str());
    }
}

// A pty with the link to it; the slave stays open here so that the master never sees a
// hang-up between clients, and starts raw so that nothing is echoed before a client sets it.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string target;
    void Close() {
        close(slave);
        close(master);
        slave = master = -1;
    }
};

// The slave is made raw, at the first sensor's rate and without parity, before the link exists. A
// client opening the link therefore never meets a cooked, echoing line.
bool MakePty(const SimOptions& opts, Pty& pty) {
    if (openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("korvane-sensorsim: openpty");
        return false;
    }
    SetRawLine(pty.slave, opts.sensors.front().baud, SimParity::None);
    // The master is non-blocking so that a read after a spurious wakeup cannot stall the serve
    // loop.
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    pty.target = ttyname(pty.slave);
    struct stat st {};
    // lstat examines the link itself, so a dangling link is found too. A regular file or directory
    // at that path is refused.
    if (lstat(opts.link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "korvane-sensorsim: %s exists and is not a symbolic link\n",
                         opts.link.c_str());
            pty.Close();
            return false;
        }
        unlink(opts.link.c_str()); // a link left behind by an earlier run
    }
    if (symlink(pty.target.c_str(), opts.link.c_str()) != 0) {
        std::fprintf(stderr, "korvane-sensorsim: %s: %s\n", opts.link.c_str(), std::strerror(errno));
        pty.Close();
        return false;
    }
    std::printf("korvane-sensorsim: serving %s (%s)\n", opts.link.c_str(), pty.target.c_str());
    std::fflush(stdout);
    return true;
}

// Each pass makes a fresh pty and link and serves until stop, failure or unplug. After an unplug
// it waits replugAfterMs, or until a signal without it, then loops with the same server so the
// sensors keep their state.
int ServePty(const SimOptions& opts) {
    Server server(opts, true);
    // Cleared after the first unplug, so later ptys are never unplugged.
    std::optional<int> unplugAfterMs = opts.unplugAfterMs; // once
    for (bool first = true;; first = false) {
        Pty pty;
        if (!MakePty(opts, pty)) {
            return 1;
        }
        if (first) {
            PrintSensors(opts);
            std::fflush(stdout);
        }
        const ServeEnd end = server.Run(pty.master, unplugAfterMs);
        // The link is removed before the pty closes, so a client never finds the name pointing at
        // a dead pty.
        RemoveLink(opts.link, pty.target);
        pty.Close();
        if (end != ServeEnd::Unplugged) {
            return end == ServeEnd::Stopped ? 0 : 1;
        }
        unplugAfterMs.reset();
        std::printf("korvane-sensorsim: unplugged %s\n", opts.link.c_str());
        std::fflush(stdout);
        std::optional<Clock::time_point> back;
        if (opts.replugAfterMs) {
            back = Clock::now() + std::chrono::milliseconds(*opts.replugAfterMs);
        }
        // A stop during the wait ends the program with exit code 0 and no link left in place.
        if (!WaitOrStop(back)) {
            return 0;
        }
    }
}

// Device mode never unplugs. It exits with 1 on an open, setup or serve failure, and with 0 on a
// stop.
int ServeDevice(const SimOptions& opts) {
    const int fd = open(opts.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "korvane-sensorsim: %s: %s\n", opts.device.c_str(), std::strerror(errno));
        return 1;
    }
    // These are the same defaults LineBaud and Serve use, so the printed, configured and judged
    // line settings agree.
    const uint32_t baud = opts.lineBaud.value_or(opts.sensors.front().baud);
    const SimParity parity = opts.lineParity.value_or(opts.sensors.front().parity);
    if (!SetRawLine(fd, baud, parity)) {
        std::fprintf(stderr, "korvane-sensorsim: %s: %s\n", opts.device.c_str(), std::strerror(errno));
        close(fd);
        return 1;
    }
    std::printf("korvane-sensorsim: serving %s at %u baud, %s parity\n", opts.device.c_str(), baud,
                ParityName(parity));
    PrintSensors(opts);
    std::fflush(stdout);
    Server server(opts, false);
    const ServeEnd end = server.Run(fd, std::nullopt);
    close(fd);
    return end == ServeEnd::Failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    SimOptions opts;
    std::string error;
    // A bad command line exits with 2 and prints the usage text.
    if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), opts, error)) {
        std::fprintf(stderr, "korvane-sensorsim: %s\n\n%s", error.c_str(), SimUsage());
        return 2;
    }
    if (opts.help) {
        std::fputs(SimUsage(), stdout);
        return 0;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // The previous mask, the one in force before this call, goes into g_waitMask. From here on
    // SIGINT and SIGTERM are delivered only inside ppoll calls that install it.
    sigprocmask(SIG_BLOCK, &blocked, &g_waitMask);
    // An empty link selects device mode.
    return opts.link.empty() ? ServeDevice(opts) : ServePty(opts);
}
