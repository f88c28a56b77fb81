#include "serialport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string SystemText(int err) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not live in buf.
    return strerror_r(err, buf, sizeof buf);
}

std::string DevicePath(int portNo) {
    const std::string var = "LINKPORT_COM" + std::to_string(portNo);
    const char* mapped = std::getenv(var.c_str());
    if (mapped && *mapped) {
        return mapped;
    }
    return "/dev/ttyS" + std::to_string(portNo - 1);
}

bool BaudConstant(uint32_t baud, speed_t& out) {
    static const struct {
        uint32_t rate;
        speed_t code;
    } kRates[] = {{2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},  {38400, B38400},
                  {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}};
    for (const auto& r : kRates) {
        if (r.rate == baud) {
            out = r.code;
            return true;
        }
    }
    return false;
}

// Fills `tio` with the line settings; false for a value termios cannot express.
bool FillTermios(termios& tio, uint32_t baud, uint8_t byteSize, uint8_t stopBits, uint8_t parity) {
    speed_t speed;
    if (!BaudConstant(baud, speed) || byteSize < 5 || byteSize > 8 || stopBits > 2 || parity > 4) {
        return false;
    }
    // Raw bytes both ways, no flow control of either kind.
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IGNPAR);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[byteSize - 5];
    // termios has no one-and-a-half stop bits; two is the nearest it offers.
    if (stopBits != 0) {
        tio.c_cflag |= CSTOPB;
    }
    switch (parity) {
    case 1:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        tio.c_cflag |= PARENB;
        break;
    case 3:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break; // mark: parity bit always 1
    case 4:
        tio.c_cflag |= PARENB | CMSPAR;
        break; // space: parity bit always 0
    default:
        break;
    }
    if (parity != 0) {
        tio.c_iflag |= INPCK;
    } else {
        tio.c_iflag &= ~INPCK;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return true;
}

// A pseudo-terminal silently drops the parity bits and forces 8 data bits; glibc then reports
// EINVAL although the rest was applied. Accept that when the read-back agrees otherwise.
bool SameApartFromFraming(const termios& want, const termios& got) {
    const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR;
    return (want.c_cflag & ~framing) == (got.c_cflag & ~framing) &&
           (want.c_iflag & ~INPCK) == (got.c_iflag & ~INPCK) && want.c_oflag == got.c_oflag &&
           want.c_lflag == got.c_lflag && cfgetospeed(&want) == cfgetospeed(&got) &&
           cfgetispeed(&want) == cfgetispeed(&got);
}

// Milliseconds until `deadline` for poll(), which takes an int: a far deadline waits INT_MAX.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// A pseudo-terminal's slave side: its terminal lives as long as the master side is open.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned maj = major(st.st_rdev);
    // Unix98 slaves (/dev/pts/N) take majors 136 to 143; the old BSD ones (/dev/ttyp0) major 3.
    return (maj >= 136 && maj <= 143) || maj == 3;
}

// "<program>, 进程号 <pid>" of a process holding `path`: the owner of its flock in /proc/locks,
// else a process with it open (only ours and, for root, everyone's can be seen); "" when none is found.
std::string HolderOf(const std::string& path) {
    struct stat dev {};
    if (stat(path.c_str(), &dev) != 0) {
        return {};
    }
    const auto describe = [](long pid) {
        std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        return (comm.empty() ? std::string() : comm + ", ") + "进程号 " + std::to_string(pid);
    };
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:678 0 EOF": the file's device and inode in hex:hex:dec.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string index, kind, mode, access, id;
        long pid = 0;
        in >> index >> kind;
        if (kind == "->") {
            continue; // a waiter, not a holder
        }
        in >> mode >> access >> pid >> id;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (kind == "FLOCK" && std::sscanf(id.c_str(), "%x:%x:%llu", &maj, &min, &ino) == 3 &&
            maj == major(dev.st_dev) && min == minor(dev.st_dev) && ino == dev.st_ino && pid > 0) {
            return describe(pid);
        }
    }
    DIR* proc = opendir("/proc");
    if (!proc) {
        return {};
    }
    std::string found;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) {
            continue; // another user's process
        }
        while (const dirent* f = readdir(fds)) {
            struct stat st {};
            if (f->d_name[0] != '.' && stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) {
                found = describe(pid);
                break;
            }
        }
        closedir(fds);
        if (!found.empty()) {
            break;
        }
    }
    closedir(proc);
    return found;
}

// Set on a reader thread to the port it reads for: calls from its notification that would
// wait for that very thread are refused.
thread_local const CSerialPort* t_readerOf = nullptr;

timespec ToTimespec(Clock::duration d) {
    if (d < Clock::duration::zero()) {
        d = Clock::duration::zero();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

} // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
    Close();
    Trace("Destroy CSerialPort Object\n", 0);
}

bool CSerialPort::OnReaderThread() const {
    return t_readerOf == this;
}

bool CSerialPort::Open(int nPortNo, RecvNotify notify) {
    return Open(nPortNo, nPortNo > 0 && nPortNo < 21 ? DevicePath(nPortNo) : std::string(), 0, notify);
}

bool CSerialPort::Open(int nPortNo, const std::string& device, int options, RecvNotify notify) {
    if (OnReaderThread()) {
        SetLastError("不能在串口自己的接收通知中重新打开串口");
        return false;
    }
    std::lock_guard<std::mutex> life(m_csLife);
    const char* debug = std::getenv("LINKPORT_DEBUG");
    m_bDebug = debug && *debug;
    {
        std::lock_guard<std::mutex> g(m_errLock);
        m_lastError.clear();
    }
    if (nPortNo <= 0 || nPortNo >= 21) {
        std::lock_guard<std::mutex> g(m_errLock);
        m_lastError = "COM" + std::to_string(nPortNo) + ": 串口号只能在1到20之间";
        return false;
    }
    if (device.empty()) {
        std::lock_guard<std::mutex> g(m_errLock);
        m_lastError = "COM" + std::to_string(nPortNo) + ": 没有指定串口设备";
        return false;
    }
    m_nPortNo = static_cast<uint32_t>(nPortNo);
    bool busy;
    {
        std::lock_guard<std::mutex> g(m_csSync);
        busy = m_bOpened || m_hThread;
    }
    if (busy) {
        CloseUnlocked();
    }
    const std::string& path = device;
    {
        std::lock_guard<std::mutex> g(m_errLock);
        m_devicePath = path;
    }

    const int shutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shutdownFd < 0) {
        ReportError("CreateEvent(m_hShutdownEvent)", errno);
        return false;
    }

    std::unique_lock<std::mutex> lock(m_csSync);
    m_pfnRecvNotify = notify;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    bool heldByOther = err == EBUSY; // another program made the terminal exclusive
    if (fd >= 0 && !isatty(fd)) {
        err = ENOTTY;
    }
    // Nobody else may share the line. The advisory lock keeps out every other user of the lock
    // (root included, the window and the service alike) and ends with the process however it
    // ends. TIOCEXCL also refuses programs that take no lock (root excepted), but it is a flag of
    // the terminal, not of our descriptor: on a pseudo-terminal whose other side stays open it
    // outlives a killed process and refuses every later open, ours too, so it is set only on a
    // device whose terminal goes away with its last opener.
    bool exclusive = false;
    if (!err && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno == EWOULDBLOCK ? EBUSY : errno;
        heldByOther = err == EBUSY;
    }
    if (!err && !IsPseudoTerminal(fd)) {
        if (ioctl(fd, TIOCEXCL) != 0) {
            err = errno;
        } else {
            exclusive = true;
        }
    }
    // RS-485 direction control by the driver: RTS on while sending, off after. A driver
    // without it (most USB adapters', a pty's) refuses, and the line would not work half-duplex.
    std::optional<serial_rs485> rs485Before;
    int rs485Err = 0;
    if (!err && (options & LINKPORT_RS485)) {
        serial_rs485 before{};
        serial_rs485 want{};
        want.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (ioctl(fd, TIOCGRS485, &before) != 0 || ioctl(fd, TIOCSRS485, &want) != 0) {
            rs485Err = errno;
        } else {
            rs485Before = before;
        }
    }
    if (err || rs485Err) {
        if (rs485Err && exclusive) {
            ioctl(fd, TIOCNXCL); // ours: everything before it succeeded
        }
        if (fd >= 0) {
            close(fd);
        }
        close(shutdownFd);
        lock.unlock();
        if (rs485Err) {
            ReportError("SetCommState()", rs485Err, "不能启用RS-485模式: ");
        } else if (heldByOther) {
            const std::string holder = HolderOf(path);
            const std::string what =
                "串口已被其他程序占用" + (holder.empty() ? "" : " (" + holder + ")") + ": ";
            ReportError("CreateFile()", err, what.c_str());
        } else {
            ReportError("CreateFile()", err);
        }
        return false;
    }
    m_hComm = fd;
    m_bExclusive = exclusive;
    m_hShutdownEvent = shutdownFd;
    // Bytes of an earlier line nobody took are no part of this one's replies.
    m_Arrived.clear();
    m_nTaken = m_nRxTotal;
    m_bLineDown = false;
    m_lostReason.clear();
    m_rs485Before = rs485Before;

    ApplySettings();
    // Driver queue sizes and the device time-outs have no termios counterpart: the reader
    // and the writer keep those time limits themselves.
    tcflush(m_hComm, TCIOFLUSH);

    auto reader = std::make_shared<Reader>();
    reader->fd = fd;
    reader->shutdownFd = shutdownFd;
    reader->exclusive = exclusive;
    try {
        reader->thread = std::thread(&CSerialPort::ReaderThread, this, reader);
    } catch (const std::system_error& e) {
        if (m_rs485Before) {
            ioctl(fd, TIOCSRS485, &*m_rs485Before);
            m_rs485Before.reset();
        }
        if (exclusive) {
            ioctl(fd, TIOCNXCL);
        }
        close(fd);
        close(shutdownFd);
        m_hComm = -1;
        m_hShutdownEvent = -1;
        lock.unlock();
        ReportError("CreateThread(Reader)", e.code().value());
        return false;
    }
    m_hThread = std::move(reader);
    m_lastSent = Clock::now();
    m_bOpened = true;
    lock.unlock();
    Trace("串口%d 打开.\n", nPortNo);
    return true;
}

void CSerialPort::Close() {
    if (OnReaderThread()) {
        // The reader cannot wait for itself to end.
        SetLastError("不能在串口自己的接收通知中关闭串口，串口仍然打开");
        return;
    }
    std::lock_guard<std::mutex> life(m_csLife);
    CloseUnlocked();
}

void CSerialPort::CloseUnlocked() {
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard<std::mutex> g(m_csSync);
        m_bOpened = false;
        reader = std::move(m_hThread);
        m_hThread.reset();
        if (reader) {
            const uint64_t one = 1;
            // Cannot fail short of a bad descriptor: the counter is far from overflowing.
            if (write(reader->shutdownFd, &one, sizeof one) < 0) {
            }
        }
        m_cvRecv.notify_all(); // a sender waiting for a reply gives up now
    }
    bool stopped = true;
    if (reader) {
        // The reader watches the shutdown descriptor in every wait, so it ends at once unless
        // a notification callback is still running.
        std::unique_lock<std::mutex> lock(m_csSync);
        stopped =
            m_cvRecv.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs), [&] { return reader->done; });
        reader->orphaned = !stopped;
        lock.unlock();
        if (stopped) {
            reader->thread.join();
        } else {
            reader->thread.detach();
        }
    }
    {
        std::lock_guard<std::mutex> w(m_csWrite);
        std::lock_guard<std::mutex> g(m_csSync);
        // A reader Close gave up on still uses its descriptors; it closes them itself.
        if (stopped && m_hComm >= 0) {
            if (m_rs485Before) {
                ioctl(m_hComm, TIOCSRS485, &*m_rs485Before); // the driver as we found it
            }
            if (m_bExclusive) {
                ioctl(m_hComm, TIOCNXCL); // let the next opener in while another opener keeps the terminal
            }
            close(m_hComm);
        }
        m_bExclusive = false;
        m_rs485Before.reset();
        if (stopped && m_hShutdownEvent >= 0) {
            close(m_hShutdownEvent);
        }
        m_hComm = -1;
        m_hShutdownEvent = -1;
        m_bLineDown = false;
    }
    if (!stopped) {
        SetLastError("接收线程1000毫秒内未能停止(接收通知仍在运行)，通知返回后才释放串口");
    }
    Trace("串口%d 关闭.\n", static_cast<int>(m_nPortNo.load()));
}

void CSerialPort::Configure(uint32_t baud, uint8_t byteSize, uint8_t stopBits, uint8_t parity) {
    std::lock_guard<std::mutex> g(m_csSync);
    m_dwBaudRate = baud;
    m_byByteSize = byteSize;
    m_byStopBits = stopBits;
    m_byParity = parity;
    if (m_hComm >= 0) {
        ApplySettings();
    }
}

// Writes the stored line settings to the open device; failures are reported, the port stays open.
// Runs under m_csSync.
bool CSerialPort::ApplySettings() {
    termios tio{};
    if (tcgetattr(m_hComm, &tio) != 0) {
        ReportError("GetCommState()", errno);
        return false;
    }
    termios want = tio;
    if (!FillTermios(want, m_dwBaudRate, m_byByteSize, m_byStopBits, m_byParity)) {
        ReportError("SetCommState()", EINVAL);
        return false;
    }
    if (tcsetattr(m_hComm, TCSANOW, &want) != 0) {
        const int err = errno;
        termios got{};
        if (err != EINVAL || tcgetattr(m_hComm, &got) != 0 || !SameApartFromFraming(want, got)) {
            ReportError("SetCommState()", err);
            return false;
        }
    }
    // DTR and RTS held inactive; devices without modem lines (a pty) refuse the request.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(m_hComm, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        ReportError("SetCommState()", errno);
    }
    return true;
}

void CSerialPort::ReaderThread(CSerialPort* port, std::shared_ptr<Reader> reader) {
    t_readerOf = port;
    port->ReaderLoop(*reader);
    std::lock_guard<std::mutex> w(port->m_csWrite);
    std::lock_guard<std::mutex> g(port->m_csSync);
    reader->done = true;
    if (reader->orphaned) {
        if (reader->exclusive) {
            ioctl(reader->fd, TIOCNXCL);
        }
        close(reader->fd);
        close(reader->shutdownFd);
    }
    port->m_cvRecv.notify_all();
}

void CSerialPort::ReaderLoop(const Reader& reader) {
    const int fd = reader.fd;
    const int shutdownFd = reader.shutdownFd;
    uint8_t buf[kReadSize];
    int failure = 0; // errno of what ended the reads
    while (!failure) {
        // One read: collect bytes until the chunk rule completes it.
        // The read's total window is counted from its first byte. A window counted from the
        // start of an idle read restarts every 562 ms and cuts any reply that happens to
        // straddle its end (about one reply in ten at 9600 baud); a read without bytes is
        // started again anyway, so waiting for the first byte without a limit changes nothing else.
        int count = 0;
        Clock::time_point totalDeadline{};
        Clock::time_point lastByte{};
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {shutdownFd, POLLIN, 0}};
            timespec wait{};
            if (count > 0) {
                const Clock::time_point deadline =
                    std::min(totalDeadline, lastByte + std::chrono::milliseconds(kIntervalMs));
                wait = ToTimespec(deadline - Clock::now());
            }
            const int ready = ppoll(fds, 2, count > 0 ? &wait : nullptr, nullptr);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failure = errno;
                ReportError("WaitForMultipleObjects(ReaderThread)", failure);
                break;
            }
            if (fds[1].revents) {
                return;
            }
            if (ready == 0) {
                break; // silence after the last byte, or the chunk's total time is up
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(fd, buf + count, static_cast<size_t>(kReadSize - count));
                if (n > 0) {
                    {
                        std::lock_guard<std::mutex> g(m_csSync);
                        AppendArrived(buf + count, static_cast<std::size_t>(n));
                    }
                    m_cvRecv.notify_all();
                    lastByte = Clock::now();
                    if (count == 0) {
                        totalDeadline = lastByte + std::chrono::milliseconds(kReadTotalMs);
                    }
                    count += static_cast<int>(n);
                    if (count == kReadSize) {
                        break;
                    }
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                // 0 bytes from a readable tty means it was hung up.
                failure = n == 0 ? EIO : errno;
            } else {
                failure = (fds[0].revents & POLLNVAL) ? EBADF : EIO;
            }
            ReportError("ReadFile (ReaderThread)", failure);
            break;
        }
        if (count > 0) {
            StoreChunk(buf, count);
        }
    }
    MarkLineDown(failure);
    // The device is gone (unplugged adapter, closed pty peer): watching it again would spin, so
    // only the shutdown is awaited until the port is closed.
    pollfd stop = {shutdownFd, POLLIN, 0};
    while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

void CSerialPort::StoreChunk(const uint8_t* data, int count) {
    RecvNotify notify;
    uint64_t seq;
    {
        // Counted with the store: a sender that starts while the notification below still
        // runs must not take this chunk for the answer to its own request.
        std::lock_guard<std::mutex> g(m_csSync);
        // The chunk's bytes a frame reader already took are not handed out again.
        const uint64_t start = m_nRxTotal >= static_cast<uint64_t>(count) ? m_nRxTotal - count : 0;
        const uint64_t taken = std::min<uint64_t>(m_nTaken > start ? m_nTaken - start : 0, count);
        m_RecvBuf.assign(data + taken, data + count);
        m_nChunkEnd = m_nRxTotal;
        seq = m_RecvBuf.empty() ? 0 : ++m_nChunkSeq;
        notify = m_pfnRecvNotify;
    }
    // Outside the lock: a slow notification must not hold up the senders or Close, and it
    // may read the chunk out itself. The sender still wakes only after it has seen the chunk.
    if (notify) {
        notify(data, count);
    }
    if (seq == 0) {
        return; // all of it was taken as it arrived: no chunk for a sender to wake on
    }
    std::lock_guard<std::mutex> g(m_csSync);
    m_nNotifiedSeq = seq;
    m_cvRecv.notify_all();
}

void CSerialPort::AppendArrived(const uint8_t* data, std::size_t count) {
    m_Arrived.insert(m_Arrived.end(), data, data + count);
    m_nRxTotal += count;
    if (m_Arrived.size() > kStreamKeep) {
        const std::size_t drop = m_Arrived.size() - kStreamKeep;
        m_Arrived.erase(m_Arrived.begin(), m_Arrived.begin() + static_cast<std::ptrdiff_t>(drop));
        m_nTaken += drop;
    }
}

bool CSerialPort::WriteGeneric(const uint8_t* data, int count) {
    std::lock_guard<std::mutex> w(m_csWrite);
    int fd;
    int shutdownFd;
    {
        std::lock_guard<std::mutex> g(m_csSync);
        if (!m_bOpened || m_hComm < 0) {
            return false;
        }
        fd = m_hComm;
        shutdownFd = m_hShutdownEvent;
    }
    // In 64 bits: a length near INT_MAX would overflow the budget in int.
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::milliseconds(static_cast<int64_t>(count) * kWritePerByteMs + kWriteConstantMs);
    int sent = 0;
    while (sent < count) {
        const ssize_t n = write(fd, data + sent, static_cast<size_t>(count - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            const int err = errno;
            ReportError("WriteFile (WriterGeneric)", err);
            if (err == EIO || err == ENXIO || err == ENODEV) {
                MarkLineDown(err); // the reader may not have seen it yet
            }
            return false;
        }
        // The output queue is full: wait for room, for the shutdown, or for the write time-out.
        const int left = RemainingMs(deadline);
        if (left == 0) {
            break;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {shutdownFd, POLLIN, 0}};
        const int ready = poll(fds, 2, left);
        if (ready < 0 && errno != EINTR) {
            ReportError("WaitForMultipleObjects(WriterGeneric)", errno);
            return false;
        }
        if (ready > 0 && fds[1].revents) {
            tcflush(fd, TCOFLUSH);
            return false;
        }
        if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            ReportError("WriteFile (WriterGeneric)", EIO);
            MarkLineDown(EIO);
            return false;
        }
    }
    if (sent < count) {
        tcflush(fd, TCOFLUSH);
        ReportError("Not send All(WriteGeneric)", ETIMEDOUT);
        return false;
    }
    // The reply wait starts once the request has left the line: write() only queued it, and
    // at 2400 baud an 8-byte request takes 37 ms of the wait otherwise.
    while (tcdrain(fd) != 0) {
        if (errno != EINTR) {
            ReportError("GetOverlappedResult(WriteGeneric)", errno);
            return false;
        }
    }
    std::lock_guard<std::mutex> g(m_csSync);
    m_lastSent = Clock::now();
    return true;
}

int CSerialPort::WaitReceive(uint32_t timeoutMs, uint64_t seenSeq) {
    std::unique_lock<std::mutex> lock(m_csSync);
    if (!m_bOpened) {
        return 0;
    }
    const bool arrived = m_cvRecv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_nNotifiedSeq > seenSeq || m_bLineDown || !m_bOpened;
    });
    return arrived && m_nNotifiedSeq > seenSeq ? static_cast<int>(m_RecvBuf.size()) : 0;
}

int CSerialPort::SendAndWait(const uint8_t* data, int count, uint32_t timeoutMs) {
    if (OnReaderThread()) {
        SetLastError("不能在串口自己的接收通知中发送并等待应答");
        return -1;
    }
    if (!data || count <= 0) {
        return -1;
    }
    uint64_t seq;
    {
        std::lock_guard<std::mutex> g(m_csSync);
        if (!m_bOpened) {
            return -1;
        }
        seq = m_nChunkSeq;
    }
    const bool broadcast = data[0] == 0;
    // Nothing complete went out (closed meanwhile, line gone, write timed out): no answer can come.
    if (!WriteGeneric(data, count)) {
        return -1;
    }
    if (broadcast) {
        return 0; // a broadcast gets no answer
    }
    const int n = WaitReceive(timeoutMs, seq);
    return n > 0 ? n : -1;
}

int CSerialPort::WaitNext(uint32_t timeoutMs) {
    if (OnReaderThread()) {
        SetLastError("不能在串口自己的接收通知中等待应答");
        return -1;
    }
    std::unique_lock<std::mutex> lock(m_csSync);
    if (!m_bOpened) {
        return -1;
    }
    const Clock::time_point deadline = m_lastSent + std::chrono::milliseconds(timeoutMs);
    m_cvRecv.wait_until(lock, deadline, [&] { return !m_RecvBuf.empty() || m_bLineDown || !m_bOpened; });
    return m_bOpened && !m_RecvBuf.empty() ? static_cast<int>(m_RecvBuf.size()) : -1;
}

int CSerialPort::ReadReceived(uint8_t* dest, int capacity) {
    std::lock_guard<std::mutex> g(m_csSync);
    if (!dest || capacity <= 0) {
        return 0;
    }
    const int n = std::min(capacity, static_cast<int>(m_RecvBuf.size()));
    if (n > 0) {
        std::memcpy(dest, m_RecvBuf.data(), static_cast<size_t>(n));
        m_RecvBuf.clear();
        // The chunk's bytes are taken from the arrival stream too.
        if (m_nChunkEnd > m_nTaken) {
            const uint64_t drop = std::min<uint64_t>(m_nChunkEnd - m_nTaken, m_Arrived.size());
            m_Arrived.erase(m_Arrived.begin(), m_Arrived.begin() + static_cast<std::ptrdiff_t>(drop));
            m_nTaken = m_nChunkEnd;
        }
    }
    return n;
}

int CSerialPort::Send(const uint8_t* data, int count) {
    if (OnReaderThread()) {
        SetLastError("不能在串口自己的接收通知中发送");
        return -1;
    }
    if (!data || count <= 0) {
        return -1;
    }
    return WriteGeneric(data, count) ? count : -1;
}

int CSerialPort::ReadArrived(uint8_t* dest, int capacity, uint32_t timeoutMs) {
    if (OnReaderThread() && timeoutMs > 0) {
        SetLastError("不能在串口自己的接收通知中等待应答");
        return -1;
    }
    if (!dest || capacity <= 0) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(m_csSync);
    m_cvRecv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return !m_Arrived.empty() || m_bLineDown || !m_bOpened; });
    if (m_Arrived.empty()) {
        return m_bOpened && !m_bLineDown ? 0 : -1;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(capacity), m_Arrived.size());
    std::memcpy(dest, m_Arrived.data(), n);
    m_Arrived.erase(m_Arrived.begin(), m_Arrived.begin() + static_cast<std::ptrdiff_t>(n));
    m_nTaken += n;
    // What is left of a stored chunk after this is what RxComm may still hand out.
    const uint64_t chunkStart = m_nChunkEnd - std::min<uint64_t>(m_nChunkEnd, m_RecvBuf.size());
    if (m_nTaken > chunkStart) {
        const uint64_t drop = std::min<uint64_t>(m_nTaken - chunkStart, m_RecvBuf.size());
        m_RecvBuf.erase(m_RecvBuf.begin(), m_RecvBuf.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    return static_cast<int>(n);
}

void CSerialPort::MarkLineDown(int err) {
    {
        std::lock_guard<std::mutex> g(m_csSync);
        if (!m_bLineDown) {
            m_bLineDown = true;
            m_lostReason = SystemText(err);
        }
    }
    m_cvRecv.notify_all();
}

bool CSerialPort::LineLost(std::string& reason) const {
    std::lock_guard<std::mutex> g(m_csSync);
    if (!m_bOpened || !m_bLineDown) {
        return false;
    }
    reason = m_lostReason;
    return true;
}

std::string CSerialPort::LastError() const {
    std::lock_guard<std::mutex> g(m_errLock);
    return m_lastError;
}

void CSerialPort::SetLastError(const std::string& reason) {
    std::lock_guard<std::mutex> g(m_errLock);
    m_lastError = m_devicePath.empty() ? reason : m_devicePath + ": " + reason;
}

void CSerialPort::ReportError(const char* callName, int err, const char* what) {
    const std::string reason = SystemText(err);
    SetLastError(what + reason);
    if (m_bDebug) {
        std::fprintf(stderr, "警告:  %s 中发生以下错误: \n%s\n端口: %d\n", callName, reason.c_str(),
                     static_cast<int>(m_nPortNo.load()));
    }
}

void CSerialPort::Trace(const char* format, int portNo) const {
    if (m_bDebug) {
        std::fprintf(stderr, format, portNo);
    }
}
