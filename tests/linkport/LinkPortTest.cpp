// The serial library through its exports, against a pseudo-terminal whose other side the test
// plays: it reads the request and answers with chosen bytes and gaps.
#include "linkport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kBoundMs = 5000; // generous bound for anything the test waits on

Bytes Seq(std::size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(first + i);
    }
    return b;
}

// Chunks the library announced through its notification, for waiting without sleeping.
struct ChunkLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> chunks;
    bool readInCallback = false;
    bool closeInCallback = false;
    bool holdInCallback = false; // the notification blocks until released
    bool inCallback = false;
    Bytes readByCallback;

    void Reset() {
        std::lock_guard<std::mutex> g(m);
        chunks.clear();
        readInCallback = false;
        closeInCallback = false;
        holdInCallback = false;
        inCallback = false;
        readByCallback.clear();
    }
    void Release() {
        std::lock_guard<std::mutex> g(m);
        holdInCallback = false;
        cv.notify_all();
    }
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return chunks.size() >= n; });
    }
    std::vector<std::size_t> Sizes() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::size_t> s;
        for (const auto& c : chunks) {
            s.push_back(c.size());
        }
        return s;
    }
} g_log;

void OnChunk(const uint8_t* data, int length) {
    Bytes fromCallback;
    bool read;
    bool close;
    {
        std::unique_lock<std::mutex> lock(g_log.m);
        read = g_log.readInCallback;
        close = g_log.closeInCallback;
        g_log.inCallback = true;
        g_log.cv.notify_all();
        g_log.cv.wait_for(lock, std::chrono::milliseconds(kBoundMs), [] { return !g_log.holdInCallback; });
    }
    if (close) {
        CloseComm(); // cannot work from here: recorded, nothing else
    }
    if (read) {
        // The library holds its lock here; reading the chunk out must not deadlock.
        fromCallback.resize(64);
        fromCallback.resize(static_cast<std::size_t>(RxComm(fromCallback.data(), 64)));
    }
    std::lock_guard<std::mutex> g(g_log.m);
    g_log.chunks.emplace_back(data, data + length);
    if (read) {
        g_log.readByCallback = fromCallback;
    }
    g_log.cv.notify_all();
}

// The far end of the line.
class PtyPeer {
  public:
    PtyPeer() {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) == 0) {
            m_path = ttyname(m_slave);
        }
    }
    ~PtyPeer() {
        if (m_writer.joinable()) {
            m_writer.join();
        }
        Unplug();
        if (m_slave >= 0) {
            close(m_slave);
        }
    }
    const std::string& Path() const { return m_path; }
    int Slave() const { return m_slave; }

    // Reads `n` request bytes (bounded wait).
    Bytes ReadRequest(std::size_t n = 8) {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                uint8_t buf[64];
                const ssize_t r = read(m_master, buf, std::min(sizeof buf, n - got.size()));
                if (r > 0) {
                    got.insert(got.end(), buf, buf + r);
                }
            }
        }
        return got;
    }

    struct Piece {
        int gapMs; // before this piece
        Bytes bytes;
        bool byteWise; // one write per byte, back to back
    };
    // On its own thread: read one request, then write the pieces with their gaps.
    void AnswerNext(std::vector<Piece> pieces) {
        m_writer = std::thread([this, pieces] {
            ReadRequest();
            for (const auto& p : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(p.gapMs)); // a gap on the wire
                if (p.byteWise) {
                    for (uint8_t b : p.bytes) {
                        Write(&b, 1);
                    }
                } else {
                    Write(p.bytes.data(), p.bytes.size());
                }
            }
        });
    }
    // On its own thread until Finish: every 8 request bytes get a 7-byte answer.
    void AnswerEveryRequest() {
        m_serving = true;
        m_writer = std::thread([this] {
            std::size_t pending = 0;
            while (m_serving) {
                pollfd p{m_master, POLLIN, 0};
                uint8_t buf[256];
                if (poll(&p, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t r = read(m_master, buf, sizeof buf);
                for (pending += r > 0 ? static_cast<std::size_t>(r) : 0; pending >= 8; pending -= 8) {
                    const Bytes reply = Seq(7);
                    Write(reply.data(), reply.size());
                }
            }
        });
    }
    void Finish() {
        m_serving = false;
        if (m_writer.joinable()) {
            m_writer.join();
        }
    }
    // Closing the far end is what the library sees when an adapter is pulled out.
    void Unplug() {
        if (m_master >= 0) {
            close(m_master);
            m_master = -1;
        }
    }
    termios Settings() const {
        termios t{};
        tcgetattr(m_master, &t);
        return t;
    }

  private:
    void Write(const uint8_t* data, std::size_t n) {
        if (write(m_master, data, n) != static_cast<ssize_t>(n)) {
            ADD_FAILURE() << "peer write failed";
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::thread m_writer;
    std::atomic<bool> m_serving{false};
};

std::string LastError() {
    char buf[512];
    CommLastError(buf, sizeof buf);
    return buf;
}

int Tx(uint8_t first, uint32_t timeoutMs) {
    const Bytes req{first, 3, 0, 1, 0, 1, 0xD5, 0xCA};
    return TxComm(req.data(), static_cast<int>(req.size()), timeoutMs);
}

Bytes Rx(int capacity) {
    Bytes b(static_cast<std::size_t>(std::max(capacity, 1)));
    b.resize(static_cast<std::size_t>(RxComm(b.data(), capacity)));
    return b;
}

class LinkPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(peer.Path().empty());
        setenv("LINKPORT_COM1", peer.Path().c_str(), 1);
        g_log.Reset();
        ASSERT_NE(OpenComm(1, OnChunk), 0) << LastError();
        SetComm(9600, 8, 0, 2);
        Rx(4096); // whatever an earlier test left in the receive buffer
    }
    void TearDown() override {
        peer.Finish();
        CloseComm();
        unsetenv("LINKPORT_COM1");
        unsetenv("LINKPORT_COM2");
    }

    PtyPeer peer;
};

// ---- one transaction, by table ---------------------------------------------------------

constexpr int kAnyPositive = -2;

struct TxCase {
    const char* name;
    uint8_t first;                     // first request byte; 0 is a broadcast
    std::vector<PtyPeer::Piece> reply; // what the far end sends back
    uint32_t timeoutMs;
    int capacity;
    std::vector<std::size_t> chunks; // chunk sizes the reader stores, awaited before RxComm
    int tx;                          // TxComm result
    Bytes rx;                        // what RxComm copies
    int rxAgain;                     // a second RxComm with room for everything
};

class LinkPortTx : public LinkPortTest, public ::testing::WithParamInterface<TxCase> {};

TEST_P(LinkPortTx, Transaction) {
    const TxCase& c = GetParam();
    peer.AnswerNext(c.reply);
    const int tx = Tx(c.first, c.timeoutMs);
    if (c.tx == kAnyPositive) {
        EXPECT_GT(tx, 0);
    } else {
        EXPECT_EQ(tx, c.tx);
    }
    ASSERT_TRUE(g_log.WaitFor(c.chunks.size()));
    EXPECT_EQ(g_log.Sizes(), c.chunks);
    EXPECT_EQ(Rx(c.capacity), c.rx);
    EXPECT_EQ(static_cast<int>(Rx(4096).size()), c.rxAgain);
}

const Bytes k600 = Seq(600);

// The bytes in pieces of `pieceSize` with `gapMs` before each (`firstGapMs` before the
// first): a slow line, silent for less than 20 ms within the reply.
std::vector<PtyPeer::Piece> Trickle(const Bytes& bytes, int gapMs, int firstGapMs = 0,
                                    std::size_t pieceSize = 1) {
    std::vector<PtyPeer::Piece> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + pieceSize));
        pieces.push_back({pieces.empty() ? firstGapMs : gapMs,
                          Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), end), false});
    }
    return pieces;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkPortTx,
    ::testing::Values(
        TxCase{"reply_in_one_write", 1, {{0, Seq(9), false}}, 300, 21, {9}, 9, Seq(9), 0},
        TxCase{"bytes_without_gaps_join", 1, {{0, Seq(49), true}}, 300, 49, {49}, 49, Seq(49), 0},
        TxCase{"capacity_cuts_and_discards", 1, {{0, Seq(9), false}}, 300, 7, {9}, 9, Seq(7), 0},
        TxCase{"capacity_zero_keeps_chunk", 1, {{0, Seq(9), false}}, 300, 0, {9}, 9, {}, 9},
        TxCase{"gap_splits_second_replaces",
               1,
               {{0, Seq(5), false}, {200, Seq(4, 100), false}},
               300,
               21,
               {5, 4},
               5,
               Seq(4, 100),
               0},
        TxCase{"chunk_ends_at_512_bytes",
               1,
               {{0, k600, false}},
               1000,
               600,
               {512, 88},
               kAnyPositive,
               Bytes(k600.begin() + 512, k600.end()),
               0},
        // 49 bytes in seven pieces over about 30 ms after 540 ms of silence, across the moment
        // an idle read begun at the open would end: still one chunk. Few, short gaps leave a
        // loaded machine 15 ms of slack per gap before it splits the reply itself.
        TxCase{"slow_reply_is_one_chunk", 1, Trickle(Seq(49), 5, 540, 7), 2000, 49, {49}, 49, Seq(49), 0},
        TxCase{"time_out", 1, {}, 50, 21, {}, -1, {}, 0},
        TxCase{"broadcast_does_not_wait", 0, {{0, Seq(8), false}}, 1000, 21, {8}, 0, Seq(8), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- other behaviour -------------------------------------------------------------------

TEST_F(LinkPortTest, UnbrokenStreamIsCut562MsAfterItsFirstByte) {
    peer.AnswerNext(Trickle(Seq(150), 6)); // about 900 ms without a 20 ms silence
    Tx(1, 2000);
    // A loaded machine may add a split of its own by pausing the writer; wait for every byte.
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (std::size_t n = 1; total < 150 && g_log.WaitFor(n); ++n) {
        sizes = g_log.Sizes();
        total = 0;
        for (std::size_t size : sizes) {
            total += size;
        }
    }
    EXPECT_EQ(total, 150u);
    EXPECT_GE(sizes.size(), 2u); // never one chunk of 900 ms
    EXPECT_LT(sizes.front(), 150u);
}

TEST_F(LinkPortTest, LateReplyIsReadByTheNextRxComm) {
    {
        std::lock_guard<std::mutex> g(g_log.m);
        g_log.holdInCallback = true;
    }
    peer.AnswerNext({{400, Seq(7, 50), false}}); // far past the 30 ms wait, also on a loaded machine
    EXPECT_EQ(Tx(1, 30), -1);
    {
        std::unique_lock<std::mutex> lock(g_log.m);
        ASSERT_TRUE(
            g_log.cv.wait_for(lock, std::chrono::milliseconds(kBoundMs), [] { return g_log.inCallback; }));
    }
    peer.Finish();
    // The next request goes out while the late reply's notification still runs: that reply
    // was stored before the request and is no answer to it.
    peer.AnswerNext({}); // the next request gets no answer at all
    auto next = std::async(std::launch::async, [] { return Tx(2, 300); });
    peer.Finish(); // the request is on the line
    g_log.Release();
    EXPECT_EQ(next.get(), -1);
    EXPECT_EQ(Rx(7), Seq(7, 50));
}

// A reader that knows its reply's length takes bytes before the chunk rule's 20 ms of silence;
// whatever it took is not handed out again as (part of) a chunk, and what it left is.
TEST_F(LinkPortTest, ReadCommTakesBytesAsTheyArriveAndRxCommNotAgain) {
    peer.AnswerNext({{0, Seq(5), false}, {150, Seq(4, 100), false}});
    const Bytes req{1, 3, 0, 1, 0, 1, 0xD5, 0xCA};
    ASSERT_EQ(SendComm(req.data(), static_cast<int>(req.size())), 8);
    Bytes got(64);
    got.resize(static_cast<std::size_t>(std::max(ReadComm(got.data(), 64, kBoundMs), 0)));
    EXPECT_EQ(got, Seq(5));
    ASSERT_TRUE(g_log.WaitFor(1)); // the notification still sees every chunk
    EXPECT_EQ(Rx(64), Bytes{});

    got.resize(2);
    ASSERT_EQ(ReadComm(got.data(), 2, kBoundMs), 2);
    EXPECT_EQ(got, Seq(2, 100));
    ASSERT_TRUE(g_log.WaitFor(2));
    EXPECT_EQ(Rx(64), Seq(2, 102)); // the chunk's part nobody took
    EXPECT_EQ(ReadComm(got.data(), 2, 0), 0);
    EXPECT_EQ(g_log.Sizes(), (std::vector<std::size_t>{5, 4}));
    CloseComm();
    EXPECT_EQ(ReadComm(got.data(), 2, kBoundMs), -1);
}

TEST_F(LinkPortTest, NotificationMayReadTheChunkOut) {
    {
        std::lock_guard<std::mutex> g(g_log.m);
        g_log.readInCallback = true;
    }
    peer.AnswerNext({{0, Seq(9), false}});
    Tx(1, 300); // its result follows whatever the callback left in the buffer
    ASSERT_TRUE(g_log.WaitFor(1));
    std::lock_guard<std::mutex> g(g_log.m);
    EXPECT_EQ(g_log.readByCallback, Seq(9));
}

TEST_F(LinkPortTest, WaitCommTakesTheNextChunkUntilTheRequestsTimeOut) {
    peer.AnswerNext({{0, Seq(5), false}, {60, Seq(9, 20), false}}); // not the reply, then the reply
    ASSERT_EQ(Tx(1, 2000), 5);
    EXPECT_EQ(WaitComm(0), 5); // a held chunk counts at once
    EXPECT_EQ(Rx(21), Seq(5));
    EXPECT_EQ(WaitComm(2000), 9);
    EXPECT_EQ(Rx(21), Seq(9, 20));
    EXPECT_EQ(WaitComm(100), -1); // nothing more within 100 ms of the request
    CloseComm();
    EXPECT_EQ(WaitComm(2000), -1);
}

TEST_F(LinkPortTest, NotificationCannotCloseItsOwnPort) {
    {
        std::lock_guard<std::mutex> g(g_log.m);
        g_log.closeInCallback = true;
    }
    peer.AnswerNext({{0, Seq(9), false}});
    Tx(1, 300);
    ASSERT_TRUE(g_log.WaitFor(1));
    EXPECT_NE(LastError().find("不能在串口自己的接收通知中关闭串口"), std::string::npos) << LastError();
    peer.Finish();
    peer.AnswerNext({{0, Seq(7), false}});
    EXPECT_EQ(Tx(1, 300), 7); // still open
}

TEST_F(LinkPortTest, CloseGivesUpOnABlockedNotificationAndTheDeviceFollowsLater) {
    {
        std::lock_guard<std::mutex> g(g_log.m);
        g_log.holdInCallback = true;
    }
    peer.AnswerNext({{0, Seq(9), false}});
    Tx(1, 50);
    {
        std::unique_lock<std::mutex> lock(g_log.m);
        ASSERT_TRUE(
            g_log.cv.wait_for(lock, std::chrono::milliseconds(kBoundMs), [] { return g_log.inCallback; }));
    }
    CloseComm(); // returns although the reader is still inside the notification
    EXPECT_NE(LastError().find("1000毫秒内未能停止"), std::string::npos) << LastError();
    g_log.Release();
    // Once the notification returns, the reader ends and lets go of the device.
    bool reopened = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!reopened && std::chrono::steady_clock::now() < deadline) {
        reopened = OpenComm(1, OnChunk) != 0;
        if (!reopened) {
            poll(nullptr, 0, 10);
        }
    }
    EXPECT_TRUE(reopened) << LastError();
}

TEST_F(LinkPortTest, LongestRequestKeepsItsWriteBudget) {
    // INT_MAX bytes of untouched zero pages: the budget of INT_MAX x 1 + 50 ms must not wrap.
    void* big = mmap(nullptr, INT_MAX, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    auto sending = std::async(std::launch::async,
                              [big] { return TxComm(static_cast<const uint8_t*>(big), INT_MAX, 10); });
    // The write goes on for as long as the far end takes bytes, until the port is closed.
    EXPECT_EQ(peer.ReadRequest(256 * 1024).size(), 256u * 1024);
    CloseComm();
    EXPECT_EQ(sending.get(), -1);
    munmap(big, INT_MAX);
}

// One thread polls, one closes and reopens the port, one changes settings and reads errors:
// no race, no deadlock, and the port works afterwards.
TEST_F(LinkPortTest, ExportsFromSeveralThreadsAtOnce) {
    peer.AnswerEveryRequest();
    std::atomic<bool> done{false};
    auto polling = std::async(std::launch::async, [&] {
        while (!done) {
            const int tx = Tx(1, 30);
            EXPECT_TRUE(tx == -1 || tx > 0) << tx;
            EXPECT_LE(Rx(21).size(), 21u);
            WaitComm(5);
        }
    });
    auto settings = std::async(std::launch::async, [&] {
        while (!done) {
            SetComm(19200, 8, 0, 2);
            SetComm(9600, 8, 0, 2);
            LastError();
        }
    });
    auto reopening = std::async(std::launch::async, [&] {
        for (int i = 0; i < 60; ++i) {
            CloseComm();
            EXPECT_NE(OpenComm(1, i % 2 ? OnChunk : nullptr), 0) << LastError();
        }
        done = true;
    });
    const auto bound = std::chrono::seconds(120);
    ASSERT_EQ(reopening.wait_for(bound), std::future_status::ready) << "deadlock";
    ASSERT_EQ(polling.wait_for(bound), std::future_status::ready) << "deadlock";
    ASSERT_EQ(settings.wait_for(bound), std::future_status::ready) << "deadlock";
    SetComm(9600, 8, 0, 2);
    // The answer to the storm's last request may still be on its way and share a chunk with the
    // next one: the port works once a transaction gets exactly its own reply.
    bool clean = false;
    for (int attempt = 0; attempt < 5 && !clean; ++attempt) {
        Rx(4096);
        clean = Tx(1, 1000) == 7 && Rx(7) == Seq(7);
    }
    EXPECT_TRUE(clean);
}

TEST_F(LinkPortTest, SettingsApplyAtOnceOrAtTheNextOpen) {
    for (uint32_t baud : {2400u, 57600u, 460800u}) {
        SetComm(baud, 8, 0, 2);
        const termios t = peer.Settings();
        EXPECT_EQ(cfgetospeed(&t), baud == 2400 ? B2400 : baud == 57600 ? B57600 : B460800);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
    }
    SetComm(1234, 8, 0, 2); // no such rate: reported, the line keeps its settings
    EXPECT_NE(LastError().find("Invalid argument"), std::string::npos) << LastError();
    termios kept = peer.Settings();
    EXPECT_EQ(cfgetospeed(&kept), B460800);

    CloseComm();
    SetComm(38400, 8, 2, 0); // closed: only stored
    kept = peer.Settings();
    EXPECT_EQ(cfgetospeed(&kept), B460800);
    ASSERT_NE(OpenComm(1, OnChunk), 0);
    const termios t = peer.Settings();
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
}

// True when someone else holds the line: the open is refused (TIOCEXCL) or the lock is taken.
bool HeldByOther(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == EBUSY;
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

TEST_F(LinkPortTest, PortIsExclusiveAndASecondOpenClosesTheFirst) {
    EXPECT_TRUE(HeldByOther(peer.Path()));
    PtyPeer second;
    setenv("LINKPORT_COM2", second.Path().c_str(), 1);
    ASSERT_NE(OpenComm(2, OnChunk), 0) << LastError();
    EXPECT_FALSE(HeldByOther(peer.Path())) << "the first port was not released";
    EXPECT_TRUE(HeldByOther(second.Path()));

    second.AnswerNext({{0, Seq(7), false}});
    EXPECT_EQ(Tx(1, 300), 7);
    EXPECT_EQ(Rx(7), Seq(7));
    second.Finish();
}

TEST_F(LinkPortTest, ClosingKeepsTheHeldChunkAndMayBeRepeated) {
    peer.AnswerNext({{0, Seq(9), false}});
    ASSERT_EQ(Tx(1, 300), 9);
    CloseComm();
    CloseComm();
    EXPECT_EQ(Tx(1, 50), -1);
    EXPECT_EQ(Rx(21), Seq(9));
    EXPECT_EQ(Rx(21), Bytes{});
}

std::string LineLostReason() {
    char buf[256] = "unchanged";
    return CommLineLost(buf, sizeof buf) ? buf : "";
}

TEST_F(LinkPortTest, UnpluggedLineFailsUntilReopened) {
    EXPECT_EQ(LineLostReason(), "");
    peer.Unplug();
    EXPECT_EQ(Tx(1, 200), -1);
    EXPECT_NE(LastError().find("Input/output error"), std::string::npos) << LastError();
    // Said by the status without another request: the reader saw the hang-up.
    EXPECT_EQ(LineLostReason(), "Input/output error");
    CloseComm();
    EXPECT_EQ(LineLostReason(), ""); // closed: nothing is lost any more

    PtyPeer back; // the adapter is plugged in again, under the name the program keeps for it
    ASSERT_NE(OpenCommDevice(1, back.Path().c_str(), 0, OnChunk), 0) << LastError();
    EXPECT_EQ(LineLostReason(), "");
    back.AnswerNext({{0, Seq(7), false}});
    EXPECT_EQ(Tx(1, 300), 7);
    EXPECT_EQ(Rx(7), Seq(7));
    back.Finish();
}

// A hang-up while nobody sends is seen by the reader alone.
TEST_F(LinkPortTest, LostLineIsReportedWithoutARequest) {
    peer.Unplug();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (LineLostReason().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(LineLostReason(), "Input/output error");
    EXPECT_EQ(WaitComm(5000), -1); // returns at once: nothing can come any more
}

TEST_F(LinkPortTest, WriteThatCannotCompleteIsBounded) {
    // Output suspended on the line: the request cannot leave, the write gives up on its own.
    ASSERT_EQ(tcflow(peer.Slave(), TCOOFF), 0);
    EXPECT_EQ(Tx(1, 20), -1);
    EXPECT_NE(LastError().find("timed out"), std::string::npos) << LastError();
    ASSERT_EQ(tcflow(peer.Slave(), TCOON), 0);
}

// A holder killed outright leaves the line free: its lock ends with it, and the terminal is not
// left exclusive (a pty's terminal outlives the process while the other side stays open).
TEST(LinkPortKilledHolder, LeavesTheLineFreeAndIsNamedWhileItLives) {
    PtyPeer line;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const char opened = OpenCommDevice(1, line.Path().c_str(), 0, nullptr) ? '1' : '0';
        if (write(ready[1], &opened, 1) == 1) {
            pause();
        }
        _exit(1);
    }
    close(ready[1]);
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    close(ready[0]);
    ASSERT_EQ(opened, '1');
    EXPECT_EQ(OpenCommDevice(1, line.Path().c_str(), 0, nullptr), 0);
    EXPECT_NE(
        LastError().find("串口已被其他程序占用 (linkport_test, 进程号 " + std::to_string(child) + "): "),
        std::string::npos)
        << LastError();

    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    int exclusive = -1;
    ASSERT_EQ(ioctl(line.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_NE(OpenCommDevice(1, line.Path().c_str(), 0, nullptr), 0) << LastError();
    CloseComm();
}

// ---- failed opens ----------------------------------------------------------------------

constexpr int kByNumber = -1; // OpenComm with the device as $LINKPORT_COM<n>

struct OpenFailure {
    const char* name;
    int port;
    std::string device; // "" leaves the port unmapped; "<busy>" is a pty someone else holds
    const char* reason;
    int options = kByNumber; // else OpenCommDevice with these options ("<pty>": a free pty)
};

class LinkPortOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(LinkPortOpenFailure, ReturnsZeroWithAReason) {
    const OpenFailure& c = GetParam();
    PtyPeer held;
    int holder = -1;
    std::string device = c.device;
    if (device == "<busy>") {
        device = held.Path();
        holder = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    } else if (device == "<pty>") {
        device = held.Path();
    }
    const std::string var = "LINKPORT_COM" + std::to_string(c.port);
    if (c.options != kByNumber) {
        EXPECT_EQ(OpenCommDevice(c.port, device.c_str(), c.options, nullptr), 0);
    } else {
        if (!device.empty()) {
            setenv(var.c_str(), device.c_str(), 1);
        }
        EXPECT_EQ(OpenComm(c.port, nullptr), 0);
    }
    EXPECT_NE(LastError().find(c.reason), std::string::npos) << LastError();
    EXPECT_EQ(Tx(1, 10), -1);
    unsetenv(var.c_str());
    if (holder >= 0) {
        close(holder);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkPortOpenFailure,
    ::testing::Values(
        OpenFailure{"port_zero", 0, "", "COM0: 串口号只能在1到20之间"},
        OpenFailure{"port_21", 21, "", "COM21: 串口号只能在1到20之间"},
        OpenFailure{"missing_device", 3, "/nonexistent/ttyX", "/nonexistent/ttyX: No such file"},
        OpenFailure{"not_a_tty", 3, "/dev/null", "/dev/null: Inappropriate ioctl"},
        OpenFailure{"busy", 3, "<busy>", "串口已被其他程序占用 (linkport_test, 进程号 "},
        OpenFailure{"no_device_named", 4, "", "COM4: 没有指定串口设备", 0},
        OpenFailure{"missing_by_path", 4, "/nonexistent/ttyUSB9", "/nonexistent/ttyUSB9: No such file", 0},
        // A pty has no RS-485 mode, as a USB adapter's driver has none.
        OpenFailure{"rs485_refused", 4, "<pty>", ": 不能启用RS-485模式: Inappropriate ioctl",
                    LINKPORT_RS485}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
