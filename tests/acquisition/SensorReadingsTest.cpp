// Each sensor's reading state through sequences of poll outcomes, address changes, a port
// reopen and a lost line.
#include "SensorReadings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kSensor = 2;
constexpr ReplyStatus kOk = ReplyStatus::Ok;
constexpr ReplyStatus kNone = ReplyStatus::NoReply;

// Events applied to sensor 3 (index 2), one letter each:
//   A  all three reads pass          F  all three fail (no reply)
//   S  only the steady read passes   x  steady fails with a bad CRC, the others pass
//   C  its address changes           =  the addresses are followed again, unchanged
//   R  the port is opened again      L  the line is lost
class Events {
  public:
    explicit Events(SensorReadings& r) : m_r(r) { m_r.FollowAddresses(m_addresses); }
    void Play(const std::string& events) {
        for (char e : events) {
            switch (e) {
            case 'A':
                m_r.Update(kSensor, {kOk, kOk, kOk});
                break;
            case 'F':
                m_r.Update(kSensor, {kNone, kNone, kNone});
                break;
            case 'S':
                m_r.Update(kSensor, {kOk, kNone, ReplyStatus::WrongLength});
                break;
            case 'x':
                m_r.Update(kSensor, {ReplyStatus::BadCrc, kOk, kOk});
                break;
            case 'C':
                m_addresses[kSensor] += 10, m_r.FollowAddresses(m_addresses);
                break;
            case '=':
                m_r.FollowAddresses(m_addresses);
                break;
            case 'R':
                m_r.Restart();
                break;
            case 'L':
                m_r.MarkAllOffline();
                break;
            default:
                FAIL() << "unknown event " << e;
            }
        }
    }

  private:
    SensorReadings& m_r;
    SensorAddresses m_addresses{1, 2, 3, 4, 5, 6};
};

struct Transition {
    const char* name;
    const char* events;
    ReadingState steady;
    bool spectrumValid;
    bool orderValid;
    bool silent; // the last two steady reads failed, answered before or not
};

class ReadingTransitions : public ::testing::TestWithParam<Transition> {};

TEST_P(ReadingTransitions, EndsInItsState) {
    const Transition& c = GetParam();
    SensorReadings r;
    Events(r).Play(c.events);
    EXPECT_EQ(r.State(kSensor), c.steady);
    EXPECT_EQ(r.Online(kSensor), c.steady == ReadingState::Online);
    EXPECT_EQ(r.BlockValid(kSensor, PollBlockKind::Steady), c.steady == ReadingState::Online);
    EXPECT_EQ(r.BlockValid(kSensor, PollBlockKind::Spectrum), c.spectrumValid);
    EXPECT_EQ(r.BlockValid(kSensor, PollBlockKind::MaxOrder), c.orderValid);
    EXPECT_EQ(r.Silent(kSensor), c.silent);
    // The other sensors never answered, whatever happened to this one.
    EXPECT_EQ(r.State(kSensor + 1), ReadingState::NeverAnswered);
}

constexpr auto kNever = ReadingState::NeverAnswered;
constexpr auto kOnline = ReadingState::Online;
constexpr auto kOffline = ReadingState::Offline;

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReadingTransitions,
    ::testing::Values(Transition{"fresh", "", kNever, false, false, false},
                      Transition{"answers", "A", kOnline, true, true, false},
                      Transition{"one_failure_keeps_it_online", "AF", kOnline, true, true, false},
                      Transition{"two_failures_in_a_row", "AFF", kOffline, false, false, true},
                      Transition{"answers_again", "AFFA", kOnline, true, true, false},
                      Transition{"an_answer_between_failures", "AFAF", kOnline, true, true, false},
                      Transition{"one_failure_before_any_answer", "F", kNever, false, false, false},
                      Transition{"failures_before_any_answer", "FFF", kNever, false, false, true},
                      Transition{"a_bad_reply_is_a_failure", "Axx", kOffline, true, true, true},
                      Transition{"blocks_count_on_their_own", "ASS", kOnline, false, false, false},
                      Transition{"a_block_that_never_passed", "SSS", kOnline, false, false, false},
                      Transition{"address_changed", "AC", kNever, false, false, false},
                      Transition{"answers_at_the_new_address", "ACA", kOnline, true, true, false},
                      Transition{"same_addresses_again", "A=", kOnline, true, true, false},
                      Transition{"port_reopened", "AFFR", kNever, false, false, false},
                      Transition{"line_lost_while_online", "AL", kOffline, false, false, true},
                      Transition{"answers_after_the_line_came_back", "ALA", kOnline, true, true, false},
                      Transition{"line_lost_before_any_answer", "L", kNever, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The epoch tells a poll made before a change from one made after it.
TEST(ReadingEpoch, ChangesWhenReadingsStartOverOrAreLost) {
    SensorReadings r;
    Events events(r);
    const struct {
        const char* event;
        bool changes;
    } steps[] = {{"A", false}, {"F", false}, {"=", false}, {"C", true}, {"R", true}, {"L", true}};
    for (const auto& s : steps) {
        const uint32_t before = r.Epoch(kSensor);
        events.Play(s.event);
        EXPECT_EQ(r.Current(kSensor, before), !s.changes) << s.event;
    }
}

} // namespace
