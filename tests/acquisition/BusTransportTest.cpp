// One transaction through the serial library against a far end on a pseudo-terminal: the read
// ends when its frame is complete, whatever gaps it has and whatever foreign bytes lie beside it,
// and a reply that comes after the wait is caught by the guard and never reaches the next read.
#include "BusTransport.h"
#include "FrameBytes.h"
#include "LinkPortTransport.h"
#include "linkport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Piece {
    int gapMs; // silence before these bytes
    Bytes bytes;
};

// The far end: reads one request, then writes its pieces with their gaps.
class Peer {
  public:
    Peer() {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) == 0) {
            m_path = ttyname(m_slave);
        }
    }
    ~Peer() {
        Join();
        close(m_master);
        close(m_slave);
    }
    const std::string& Path() const { return m_path; }
    void AnswerNext(std::vector<Piece> pieces) {
        Join();
        m_thread = std::thread([this, pieces = std::move(pieces)] {
            std::size_t got = 0;
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (got < kRequestSize && Clock::now() < deadline) {
                pollfd p{m_master, POLLIN, 0};
                uint8_t buf[kRequestSize];
                if (poll(&p, 1, 100) > 0) {
                    const ssize_t r = read(m_master, buf, kRequestSize - got);
                    got += r > 0 ? static_cast<std::size_t>(r) : 0;
                }
            }
            for (const Piece& piece : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(piece.gapMs));
                if (write(m_master, piece.bytes.data(), piece.bytes.size()) < 0) {
                    ADD_FAILURE() << "peer write failed";
                }
            }
        });
    }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

  private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::thread m_thread;
};

const ModbusRequest kSteady = BuildReadRequest(4, 0, 22);
const Bytes kOwn = [] {
    Bytes body{4, 3, 44};
    for (uint8_t i = 0; i < 44; ++i) {
        body.push_back(i);
    }
    return WithCrc(body);
}();
const Bytes kOther = WithCrc({3, 3, 4, 0, 35, 0, 250}); // sensor 3's late highest order
const Bytes kException = WithCrc({4, 0x83, 2});
const Bytes kBadCrc = [] {
    Bytes b = kOwn;
    b.back() ^= 0xFF;
    return b;
}();

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

class TransactOnLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(peer.Path().empty());
        ASSERT_NE(OpenCommDevice(1, peer.Path().c_str(), 0, nullptr), 0);
        bus.ConfigureLine(9600, 2);
    }
    void TearDown() override {
        peer.Join();
        CloseComm();
    }
    Peer peer;
    LinkPortTransport bus;
};

struct FrameCase {
    const char* name;
    std::vector<Piece> pieces;
    uint32_t timeoutMs;
    ReplyStatus status;
    bool exception;
    Bytes reply;
    std::size_t received;
};

class FrameEndsTheRead : public TransactOnLine, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameEndsTheRead, Cases) {
    const FrameCase& c = GetParam();
    peer.AnswerNext(c.pieces);
    const auto start = Clock::now();
    const Transaction t = Transact(bus, kSteady, c.timeoutMs);
    const auto took = Clock::now() - start;
    EXPECT_EQ(t.status, c.status) << ReplyStatusName(t.status);
    EXPECT_EQ(t.exception, c.exception);
    EXPECT_EQ(t.reply, c.reply);
    EXPECT_EQ(t.received, c.received);
    // The time-out is long: a read that waited for it took longer. Bytes beside the frame add
    // the guard's quiet half of it.
    EXPECT_LT(took, std::chrono::milliseconds(c.timeoutMs * 3 / 4));
    EXPECT_TRUE(t.late.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameEndsTheRead,
    ::testing::Values(
        FrameCase{"whole_frame", {{0, kOwn}}, 4000, ReplyStatus::Ok, false, kOwn, 49},
        FrameCase{"exception", {{0, kException}}, 4000, ReplyStatus::WrongLength, true, kException, 5},
        // Gaps longer than the library's 20 ms chunk rule split the frame into three chunks.
        FrameCase{"split_in_three_with_gaps",
                  {{0, Slice(kOwn, 0, 10)}, {60, Slice(kOwn, 10, 30)}, {60, Slice(kOwn, 30, 49)}},
                  4000,
                  ReplyStatus::Ok,
                  false,
                  kOwn,
                  49},
        FrameCase{"trailing_foreign_bytes",
                  {{0, Cat({kOwn, {0xAA, 0x55}})}},
                  4000,
                  ReplyStatus::Ok,
                  false,
                  kOwn,
                  51},
        FrameCase{"leading_foreign_bytes_in_one_chunk",
                  {{0, Cat({kOther, kOwn})}},
                  4000,
                  ReplyStatus::Ok,
                  false,
                  kOwn,
                  58}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::vector<Piece> pieces;
    ReplyStatus status;
    Bytes late; // what the guard caught
};

class FailedReadIsGuarded : public TransactOnLine, public ::testing::WithParamInterface<FailureCase> {};

// After the failed read the next one gets its own clean reply: nothing of the first reaches it.
TEST_P(FailedReadIsGuarded, Cases) {
    const FailureCase& c = GetParam();
    peer.AnswerNext(c.pieces);
    const Transaction t = Transact(bus, kSteady, 400);
    EXPECT_EQ(t.status, c.status) << ReplyStatusName(t.status);
    EXPECT_EQ(t.late, c.late);
    peer.AnswerNext({{0, kOwn}});
    const Transaction next = Transact(bus, kSteady, 2000);
    EXPECT_TRUE(next.ok()) << ReplyStatusName(next.status);
    EXPECT_EQ(next.received, 49u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReadIsGuarded,
    ::testing::Values(FailureCase{"silence", {}, ReplyStatus::NoReply, {}},
                      // 100 ms after the 400 ms wait, well inside the guard's 200 ms of quiet.
                      FailureCase{"late_own_reply", {{500, kOwn}}, ReplyStatus::NoReply, kOwn},
                      FailureCase{"bad_crc_then_more",
                                  {{0, kBadCrc}, {500, {0x01, 0x02}}},
                                  ReplyStatus::BadCrc,
                                  {0x01, 0x02}},
                      FailureCase{"short_reply", {{0, Slice(kOwn, 0, 20)}}, ReplyStatus::WrongLength, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
