// One transaction against a scripted line: stale bytes are dropped before the request, and a
// chunk that fails the reply check does not end the wait for the real reply.
#include "BusTransport.h"
#include "FrameBytes.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Chunks as the library would hold them: `stale` before the request, `onSend` while the
// request waits, then one of `later` per further wait.
class ChunkBus : public BusTransport {
  public:
    ChunkBus(Bytes stale, Bytes onSend, std::deque<Bytes> later)
        : m_held(std::move(stale)), m_onSend(std::move(onSend)), m_later(std::move(later)) {}

    int Send(const uint8_t*, int, uint32_t) override {
        if (!m_onSend.empty()) {
            m_held = m_onSend;
        }
        return m_held.empty() ? -1 : static_cast<int>(m_held.size());
    }
    int Receive(uint8_t* buffer, int capacity) override {
        const int n = std::min(capacity, static_cast<int>(m_held.size()));
        std::copy_n(m_held.begin(), n, buffer);
        m_held.clear();
        return n;
    }
    int WaitMore(uint32_t) override {
        ++waits;
        if (m_later.empty()) {
            return -1;
        }
        m_held = m_later.front();
        m_later.pop_front();
        return static_cast<int>(m_held.size());
    }
    void DiscardStale() override { m_held.clear(); }

    int waits = 0;

  private:
    Bytes m_held;
    Bytes m_onSend;
    std::deque<Bytes> m_later;
};

const ModbusRequest kProbe = BuildReadRequest(3, 1, 1);
const Bytes kOwn = WithCrc({3, 3, 2, 0, 42});
const Bytes kOther = WithCrc({4, 3, 2, 0, 17}); // the previous sensor's late answer
const Bytes kException = WithCrc({3, 0x83, 4});

struct TransactCase {
    const char* name;
    Bytes stale;
    Bytes onSend;
    std::deque<Bytes> later;
    ReplyStatus status;
    Bytes reply;
    std::vector<ReplyStatus> rejected;
    int waits; // further waits after the first chunk
};

class TransactTest : public ::testing::TestWithParam<TransactCase> {};

TEST_P(TransactTest, JudgesEveryChunkUntilAReplyOrTheTimeOut) {
    const TransactCase& c = GetParam();
    ChunkBus bus(c.stale, c.onSend, c.later);
    const Transaction t = Transact(bus, kProbe, 200, 7);
    EXPECT_EQ(t.status, c.status) << ReplyStatusName(t.status);
    EXPECT_EQ(t.reply, c.reply);
    std::vector<ReplyStatus> rejected;
    for (const ReplyChunk& r : t.rejected) {
        rejected.push_back(r.status);
    }
    EXPECT_EQ(rejected, c.rejected);
    EXPECT_EQ(bus.waits, c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransactTest,
    ::testing::Values(TransactCase{"reply", {}, kOwn, {}, ReplyStatus::Ok, kOwn, {}, 0},
                      TransactCase{"silence", {}, {}, {}, ReplyStatus::NoReply, {}, {}, 0},
                      TransactCase{
                          "stale_bytes_are_dropped", kOther, {}, {}, ReplyStatus::NoReply, {}, {}, 0},
                      TransactCase{"late_answer_then_own_reply",
                                   {},
                                   kOther,
                                   {kOwn},
                                   ReplyStatus::Ok,
                                   kOwn,
                                   {ReplyStatus::WrongAddress},
                                   1},
                      TransactCase{"exception_waits_on_then_stands",
                                   {},
                                   kException,
                                   {},
                                   ReplyStatus::WrongLength,
                                   kException,
                                   {},
                                   1},
                      TransactCase{"two_wrong_chunks_last_stands",
                                   {},
                                   {1, 2, 3},
                                   {kOther},
                                   ReplyStatus::WrongAddress,
                                   kOther,
                                   {ReplyStatus::WrongLength},
                                   2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
