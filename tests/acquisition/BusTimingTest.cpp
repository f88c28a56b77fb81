// The bus's time arithmetic: the least time-out per line speed with its hint, and the guard.
#include "BusTiming.h"

#include <gtest/gtest.h>

namespace {

struct HintCase {
    uint32_t baud;
    bool parity;
    int least; // ms: 49 bytes on the wire, rounded up, plus 20
};

class TimeoutHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(TimeoutHint, NamesTheLeastThatWorks) {
    const HintCase& c = GetParam();
    const LineSpeed line{c.baud, c.parity};
    EXPECT_EQ(LeastBusTimeoutMs(line), c.least);
    EXPECT_EQ(BusTimeoutHint(c.least, line), "");
    EXPECT_EQ(BusTimeoutHint(c.least - 1, line), "应答超时时间过短: " + std::to_string(c.baud) +
                                                     " 波特率下最长应答需要 " + std::to_string(c.least) +
                                                     " ms");
}

// 11 bits a character with parity, 10 without.
INSTANTIATE_TEST_SUITE_P(Rates, TimeoutHint,
                         ::testing::Values(HintCase{2400, true, 245}, HintCase{2400, false, 225},
                                           HintCase{4800, true, 133}, HintCase{9600, true, 77},
                                           HintCase{9600, false, 72}, HintCase{19200, true, 49},
                                           HintCase{38400, true, 35}, HintCase{115200, true, 25}));

TEST(TimeoutHint, DeliveredRangeWorksFrom19200AndFailsAt9600WithTheLeast) {
    // The smallest time-out the settings take (50 ms) is enough from 19200 baud up only.
    EXPECT_NE(BusTimeoutHint(50, {9600, true}), "");
    EXPECT_EQ(BusTimeoutHint(50, {19200, true}), "");
    EXPECT_EQ(BusTimeoutHint(300, {2400, true}), "");
}

struct GuardCase {
    uint32_t timeoutMs;
    LineSpeed line;
    std::size_t replyBytes;
    uint32_t quietMs;
    uint32_t boundMs;
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, FromTheTimeOutAndTheLineSpeed) {
    const GuardCase& c = GetParam();
    const LineGuard g = GuardAfterFailure(c.timeoutMs, c.line, c.replyBytes);
    EXPECT_EQ(g.quietMs, c.quietMs);
    EXPECT_EQ(g.boundMs, c.boundMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, Guard,
                         ::testing::Values(GuardCase{300, {9600, true}, 49, 150, 357},
                                           GuardCase{200, {9600, true}, 7, 100, 209},
                                           // 3.5 characters at 2400 baud outlast half of 20 ms.
                                           GuardCase{20, {2400, true}, 9, 17, 76},
                                           GuardCase{300, {}, 49, 150, 300}));

} // namespace
